// The four entry points: checks on the calling thread, copies of the host's
// strings, one job for the main queue, and nothing reported back.
#include <string>

#include "GlassOverlay.h"
#include "LiquidGlassRuntime.h"
#include "platform/dispatch/dispatch.h"
#include "platform/foundation/foundation.h"
#include "platform/osinfo/osinfo.h"

namespace GlassOverlay {

namespace {

// When this fails, each entry point returns at once and queues nothing.
bool versionSupported() {
  return osinfo::isOperatingSystemAtLeast({26, 0, 0});
}

}  // namespace

// An older system is refused before the class is looked up. Only this function makes the lookup;
// the other entry points go by the version alone.
bool corvanLiquidGlassIsAvailable() {
  if (!versionSupported()) return false;
  return osinfo::classExists("NSGlassEffectView");
}

bool corvanLiquidGlassUpdate(const char* id, double x, double y, double width, double height,
                             double radius, const char* label, double tintRed, double tintGreen,
                             double tintBlue, double tintAlpha, bool expanded, bool dark,
                             bool animated) {
  // A null label is refused, but an empty one is accepted and gives a lens without text. The null
  // tests have to come before the strings are decoded.
  if (!versionSupported() || !id || !label) return false;
  LensState lens;
  lens.id = foundation::decodeUTF8Replacing(id);
  lens.label = foundation::decodeUTF8Replacing(label);
  // Written so that NaN fails too.
  if (lens.id.empty() || !(width > 0) || !(height > 0)) return false;
  lens.x = x;
  lens.y = y;
  lens.width = width;
  lens.height = height;
  lens.radius = radius;
  lens.tintRed = tintRed;
  lens.tintGreen = tintGreen;
  lens.tintBlue = tintBlue;
  lens.tintAlpha = tintAlpha;
  lens.expanded = expanded;
  lens.dark = dark;
  // Computed while lens still holds its id, since lens is moved into the job below, and on the
  // calling thread, so that the main queue is spared the normalising.
  std::string canonicalId = canonicalLensId(lens.id);
  dispatch::mainQueue()->async(
      [lens = std::move(lens), canonicalId = std::move(canonicalId), animated]() mutable {
        // The job is mutable so that it can move its captured strings on instead of copying them;
        // that works because a queued job runs once.
        LiquidGlassRuntime::updateJob(std::move(lens), std::move(canonicalId), animated);
      });
  return true;
}

// True says only that the removal was queued: an id that no lens has gets the same answer, and an
// empty id is not refused here.
bool corvanLiquidGlassRemove(const char* id) {
  if (!versionSupported() || !id) return false;
  std::string canonicalId = canonicalLensId(foundation::decodeUTF8Replacing(id));
  dispatch::mainQueue()->async(
      [canonicalId = std::move(canonicalId)] { LiquidGlassRuntime::removeJob(canonicalId); });
  return true;
}

void corvanLiquidGlassRemoveAll() {
  if (!versionSupported()) return;
  dispatch::mainQueue()->async([] { LiquidGlassRuntime::removeAllJob(); });
}

}  // namespace GlassOverlay

extern "C" {

// The C functions only forward, so the checks stay in one place and hold for C and C++ callers
// alike.
bool corvan_liquid_glass_is_available(void) {
  return GlassOverlay::corvanLiquidGlassIsAvailable();
}

bool corvan_liquid_glass_update(const char* id, double x, double y, double width, double height,
                                double radius, const char* label, double tintRed, double tintGreen,
                                double tintBlue, double tintAlpha, bool expanded, bool dark,
                                bool animated) {
  return GlassOverlay::corvanLiquidGlassUpdate(id, x, y, width, height, radius, label, tintRed,
                                               tintGreen, tintBlue, tintAlpha, expanded, dark,
                                               animated);
}

bool corvan_liquid_glass_remove(const char* id) {
  return GlassOverlay::corvanLiquidGlassRemove(id);
}

void corvan_liquid_glass_remove_all(void) {
  GlassOverlay::corvanLiquidGlassRemoveAll();
}
}
