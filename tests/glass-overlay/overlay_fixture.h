// A host for the overlay: a visible main window, the main queue drained by the
// test's thread, and the library's state cleared between tests.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "LiquidGlassRuntime.h"
#include "corvan_liquid_glass.h"
#include "platform/appkit/appkit.h"
#include "platform/dispatch/dispatch.h"
#include "platform/osinfo/osinfo.h"
#include "platform/ui/animation.h"

namespace overlay_test {

struct UpdateArgs {
  const char* id = "lens";
  double x = 10, y = 20, width = 100, height = 40, radius = 20;
  const char* label = "Label";
  double tintRed = 1, tintGreen = 0, tintBlue = 0, tintAlpha = 1;
  bool expanded = false, dark = false, animated = false;
};

inline bool update(const UpdateArgs& a) {
  return corvan_liquid_glass_update(a.id, a.x, a.y, a.width, a.height, a.radius, a.label, a.tintRed,
                                    a.tintGreen, a.tintBlue, a.tintAlpha, a.expanded, a.dark,
                                    a.animated);
}

inline const std::vector<GlassOverlay::LensState>& lenses() {
  return GlassOverlay::LiquidGlassRuntime::store().lenses();
}

inline const GlassOverlay::LensState* findLens(const std::string& id) {
  for (const auto& lens : lenses()) {
    if (lens.id == id) return &lens;
  }
  return nullptr;
}

class OverlayTest : public ::testing::Test {
 protected:
  void SetUp() override {
    osinfo::setOperatingSystemVersion({26, 0, 0});
    osinfo::registerClass("NSGlassEffectView");
    appkit::View::setRefusesLayers(false);
    ui::AnimationClock::setTime(0);
    window = appkit::Window::create({{0, 0}, {400, 300}}, "main");
    auto& app = appkit::Application::shared();
    app.reset();
    app.setWindows({window});
    app.setMainWindow(window);
  }
  void TearDown() override {
    runJobs();
    GlassOverlay::LiquidGlassRuntime::removeAllJob();
    runJobs();
    appkit::Application::shared().reset();
  }
  // A drain runs one batch; the jobs that batch queues run in the next ones.
  static void runJobs() {
    while (dispatch::drainMainQueue() > 0) {
    }
  }

  appkit::WindowPtr window;
};

}  // namespace overlay_test
