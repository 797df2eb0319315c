// The view tree of the in-process window model: frames in the superview's flipped
// coordinates, ordered subviews (last is frontmost), autoresizing and hit testing.
#include <algorithm>
#include <atomic>

#include "platform/appkit/appkit.h"

namespace appkit {

// A parent owns its children through subviews while the links upward are weak, so the tree has no
// ownership cycle and a view may outlive its parent.
struct View::State {
  Rect frame;
  std::vector<ViewPtr> subviews;
  std::weak_ptr<View> superview;
  // Set on a window's content view only; other views find their window through it.
  std::weak_ptr<Window> window;
  unsigned autoresizingMask = kViewNotSizable;
  bool wantsLayer = false;
  std::shared_ptr<Layer> layer;
};

namespace {

// One switch for all views, read only when a layer is about to be made; setting it takes no layer
// from a view that already has one.
std::atomic<bool> layersRefused{false};

// Half-open on both axes: a rectangle at x = 5 with width 10 holds 5 but not 15, so views that
// share an edge never both claim it and an empty one holds no point.
bool contains(const Rect& r, Point p) {
  return p.x >= r.origin.x && p.x < r.origin.x + r.size.width && p.y >= r.origin.y &&
         p.y < r.origin.y + r.size.height;
}

// Shares the change of the superview's extent along one axis among the parts
// (leading margin, size, trailing margin) that the mask makes flexible, in
// proportion to their current extents, or evenly when all of them are zero.
void resizeAxis(double& origin, double& size, double oldSuperSize, double delta, bool lowFlexible,
                bool sizeFlexible, bool highFlexible) {
  if (!lowFlexible && !sizeFlexible && !highFlexible) return;
  const double low = origin;
  // With origin 20, size 60, oldSuperSize 100 and delta 40, high is 20. If the leading margin and
  // the size are flexible, total is 80, so origin grows by 40 * 20 / 80 = 10 and size by 30; the
  // trailing margin stays 140 - 30 - 90 = 20.
  const double high = oldSuperSize - origin - size;
  double total = 0;
  int count = 0;
  if (lowFlexible) total += low, ++count;
  if (sizeFlexible) total += size, ++count;
  if (highFlexible) total += high, ++count;
  // count is at least 1 here because of the early return. The even split also covers a negative
  // total, which arises when the view overhangs its superview.
  auto share = [&](double part) { return total > 0 ? delta * part / total : delta / count; };
  const double lowShare = lowFlexible ? share(low) : 0;
  const double sizeShare = sizeFlexible ? share(size) : 0;
  origin += lowShare;
  // The trailing margin is not stored; its share simply remains as space. The clamp keeps a
  // shrinking superview from giving a negative size.
  size = std::max(0.0, size + sizeShare);
}

}  // namespace

View::View() : state_(std::make_unique<State>()) {}

View::View(Rect frame) : View() {
  state_->frame = frame;
}

View::~View() = default;

Rect View::frame() const {
  return state_->frame;
}

void View::setFrame(Rect frame) {
  const Size oldSize = state_->frame.size;
  // Stored before the subviews are resized, because that step reads the new size from the state. A
  // pure move leaves them alone, as their frames are relative to this view.
  state_->frame = frame;
  if (!(oldSize == frame.size)) resizeSubviewsWithOldSize(oldSize);
}

Rect View::bounds() const {
  return Rect{{0, 0}, state_->frame.size};
}

const std::vector<ViewPtr>& View::subviews() const {
  return state_->subviews;
}

ViewPtr View::superview() const {
  return state_->superview.lock();
}

WindowPtr View::window() const {
  // Climbs to the root, whose window link alone counts; the result is null when the root is no
  // window's content view.
  const View* view = this;
  while (auto parent = view->superview()) view = parent.get();
  return view->state_->window.lock();
}

void View::setContentViewOf(const std::shared_ptr<Window>& window) {
  state_->window = window;
}

void View::addSubview(ViewPtr view) {
  addSubview(std::move(view), WindowOrderingMode::above, {});
}

void View::addSubview(ViewPtr view, WindowOrderingMode place, const ViewPtr& relativeTo) {
  if (!view || view.get() == this) return;
  // Must come before the anchor search: if the view is already in this list, the removal would
  // invalidate the iterator. It also makes adding a child again a move, not a duplicate.
  view->removeFromSuperview();
  auto& list = state_->subviews;
  // A null or foreign anchor becomes list.end(), meaning all subviews: below then inserts at the
  // back, any other place at the front. In the list A, B, C, placing D below B gives A, D, B, C
  // and above B gives A, B, D, C.
  auto anchor = relativeTo ? std::find(list.begin(), list.end(), relativeTo) : list.end();
  if (place == WindowOrderingMode::below) {
    list.insert(anchor == list.end() ? list.begin() : anchor, view);
  } else {
    list.insert(anchor == list.end() ? list.end() : anchor + 1, view);
  }
  view->state_->superview = weak_from_this();
}

void View::removeFromSuperview() {
  auto parent = superview();
  if (!parent) return;
  // The parent's list may hold the last reference; without this one the erase could destroy the
  // view before its superview link is reset.
  auto keepAlive = shared_from_this();
  auto& list = parent->state_->subviews;
  list.erase(std::remove(list.begin(), list.end(), keepAlive), list.end());
  state_->superview.reset();
}

unsigned View::autoresizingMask() const {
  return state_->autoresizingMask;
}

void View::setAutoresizingMask(unsigned mask) {
  state_->autoresizingMask = mask;
}

bool View::wantsLayer() const {
  return state_->wantsLayer;
}

void View::setWantsLayer(bool wants) {
  state_->wantsLayer = wants;
  if (!wants) {
    state_->layer.reset();
  } else if (!state_->layer && !layersRefused.load()) {
    state_->layer = std::make_shared<Layer>();
  }
}

std::shared_ptr<Layer> View::layer() const {
  return state_->layer;
}

void View::setRefusesLayers(bool refuses) {
  layersRefused.store(refuses);
}

ViewPtr View::hitTest(Point pointInSuperview) {
  if (!contains(state_->frame, pointInSuperview)) return nullptr;
  // Children expect points in this view's coordinates: (30, 25) with the origin at (10, 20)
  // becomes (20, 5).
  const Point local{pointInSuperview.x - state_->frame.origin.x,
                    pointInSuperview.y - state_->frame.origin.y};
  // Copied, so that a subclass's hit test may change the tree.
  const auto subviews = state_->subviews;
  // Backwards, since the last subview is frontmost. A child that returns null lets the one behind
  // it be asked, and this view answers when none does.
  for (auto it = subviews.rbegin(); it != subviews.rend(); ++it) {
    if (auto hit = (*it)->hitTest(local)) return hit;
  }
  return shared_from_this();
}

void View::resizeSubviewsWithOldSize(Size oldSize) {
  const Size newSize = state_->frame.size;
  const auto subviews = state_->subviews;
  for (const auto& sub : subviews) {
    const unsigned mask = sub->autoresizingMask();
    Rect f = sub->frame();
    resizeAxis(f.origin.x, f.size.width, oldSize.width, newSize.width - oldSize.width,
               mask & kViewMinXMargin, mask & kViewWidthSizable, mask & kViewMaxXMargin);
    resizeAxis(f.origin.y, f.size.height, oldSize.height, newSize.height - oldSize.height,
               mask & kViewMinYMargin, mask & kViewHeightSizable, mask & kViewMaxYMargin);
    // Carries the change down the tree, but only below a subview whose own size changed.
    sub->setFrame(f);
  }
}

}  // namespace appkit
