/*
 * Applies the queued changes to one shared LensStore and keeps one clear view over a window's
 * content while there are lenses to show. An update first puts the view into the chosen window's
 * content view, then changes the store, which the view observes; a removal changes the store and
 * takes the view down once the list is empty. Store and view are used without locks, so the jobs
 * must run on the main thread.
 */
#include "LiquidGlassRuntime.h"

#include "platform/appkit/appkit.h"

namespace GlassOverlay {

std::shared_ptr<PassThroughHostingView> LiquidGlassRuntime::host_;

namespace {

// The first of the three rules that yields a window wins.
appkit::WindowPtr overlayWindow() {
  auto& app = appkit::Application::shared();
  if (auto main = app.mainWindow(); main && main->isVisible()) return main;
  if (auto key = app.keyWindow(); key && key->isVisible()) return key;
  for (const auto& window : app.windows()) {
    if (window && window->isVisible() && window->contentView()) return window;
  }
  return nullptr;
}

}  // namespace

std::shared_ptr<LensStore> LiquidGlassRuntime::sharedStore() {
  // Never destroyed: jobs may still run while the process exits.
  static auto* store = new std::shared_ptr<LensStore>(std::make_shared<LensStore>());
  return *store;
}

LensStore& LiquidGlassRuntime::store() {
  return *sharedStore();
}

const std::shared_ptr<PassThroughHostingView>& LiquidGlassRuntime::host() {
  return host_;
}

void LiquidGlassRuntime::updateJob(LensState lens, std::string canonicalId, bool animated) {
  const auto window = overlayWindow();
  // Without a window the update is dropped before the store is touched.
  if (!window) return;
  const auto content = window->contentView();
  if (!content) return;

  // When another window is chosen, or the window has a new content view, the view is replaced. The
  // new one observes the same store, so the lenses stored so far appear there too.
  if (!host_ || host_->superview() != content) {
    if (host_) host_->removeFromSuperview();
    auto view = std::make_shared<PassThroughHostingView>(
        LiquidGlassSurface{ui::ObservedObject<LensStore>(sharedStore())});
    view->setFrame(content->bounds());
    view->setAutoresizingMask(appkit::kViewWidthSizable | appkit::kViewHeightSizable);
    view->setWantsLayer(true);
    if (auto layer = view->layer()) layer->backgroundColor = appkit::Color::clearColor();
    // With a null sibling, above places the view over all the other subviews.
    content->addSubview(view, appkit::WindowOrderingMode::above, nullptr);
    host_ = std::move(view);
  }
  store().update(std::move(lens), std::move(canonicalId), animated);
}

void LiquidGlassRuntime::removeJob(const std::string& canonicalId) {
  store().removeCanonical(canonicalId);
  removeHostIfEmpty();
}

void LiquidGlassRuntime::removeAllJob() {
  store().removeAll();
  removeHostIfEmpty();
}

// Does nothing while a lens is left. After a teardown the next update builds a new view.
void LiquidGlassRuntime::removeHostIfEmpty() {
  if (!store().lenses().empty()) return;
  if (host_) host_->removeFromSuperview();
  host_.reset();
}

}  // namespace GlassOverlay
