// The overlay runtime: the one lens store, the one overlay view, and the jobs
// that the C interface queues for the main thread.
#pragma once

#include <memory>
#include <string>

#include "LensStore.h"
#include "LiquidGlassSurface.h"
#include "platform/ui/hosting_view.h"

namespace GlassOverlay {

// Hosts the surface over the content view and takes no part in hit testing, so
// that clicks, drags and scrolls reach the host's views beneath.
class PassThroughHostingView : public ui::HostingView<LiquidGlassSurface> {
 public:
  using ui::HostingView<LiquidGlassSurface>::HostingView;
  std::shared_ptr<appkit::View> hitTest(appkit::Point) override { return nullptr; }
};

class LiquidGlassRuntime {
 public:
  LiquidGlassRuntime() = delete;

  static LensStore& store();
  // The overlay view last installed, or null.
  static const std::shared_ptr<PassThroughHostingView>& host();

  // The jobs, run on the main thread. The canonical ids come with the jobs,
  // computed once when the C interface copied the host's strings.
  static void updateJob(LensState lens, std::string canonicalId, bool animated);
  static void removeJob(const std::string& canonicalId);
  static void removeAllJob();

 private:
  static void removeHostIfEmpty();
  static std::shared_ptr<LensStore> sharedStore();
  static std::shared_ptr<PassThroughHostingView> host_;
};

}  // namespace GlassOverlay
