#include "platform/ui/hosting_view.h"

#include <map>
#include <optional>
#include <vector>

#include "platform/dispatch/dispatch.h"
#include "platform/ui/animation.h"
#include "platform/ui/observable.h"
#include "platform/ui/renderer.h"

namespace ui {

namespace {

// Rows are what ForEach keys; they are animated one by one.
ui::View* findRows(ui::View& view) {
  if (view.kind == ui::View::Kind::forEach) return &view;
  for (auto& child : view.children) {
    if (auto* rows = findRows(child)) return rows;
  }
  return nullptr;
}

std::vector<double> valuesOf(ui::View view) {
  std::vector<double> values;
  forEachAnimatableValue(view, [&](double& v) { values.push_back(v); });
  return values;
}

}  // namespace

struct HostingViewBase::State {
  std::function<ui::View()> body;
  ui::View tree;
  std::vector<Cancellable> subscriptions;
  std::size_t evaluations = 0;

  // The change that the next evaluation shows.
  bool evaluationQueued = false;
  std::optional<Animation> changeAnimation;
  double changeTime = 0;

  struct RowAnimation {
    std::vector<double> from;
    double start = 0;
    Animation animation;
  };
  std::map<std::string, RowAnimation> animations;

  // Sets the row's values to where its animation has carried them at `now`.
  void present(ui::View& row, double now) const {
    auto it = animations.find(row.key);
    if (it == animations.end()) return;
    const auto& anim = it->second;
    const double elapsed = now - anim.start;
    if (anim.animation.isSettled(elapsed)) return;
    const double remaining = anim.animation.remaining(elapsed);
    std::size_t index = 0;
    forEachAnimatableValue(row, [&](double& target) {
      const double from = anim.from[index++];
      target += (from - target) * remaining;
    });
  }
};

HostingViewBase::HostingViewBase(std::function<ui::View()> body)
    : state_(std::make_unique<State>()) {
  state_->body = std::move(body);
}

HostingViewBase::~HostingViewBase() = default;

void HostingViewBase::evaluateBody() {
  auto& s = *state_;
  ui::View next;
  std::vector<std::shared_ptr<const ObservableObject>> observed;
  {
    DependencyRecorder recorder;
    next = s.body();
    observed = recorder.objects();
  }
  s.subscriptions.clear();
  for (const auto& object : observed) {
    s.subscriptions.push_back(object->objectWillChange().sink([this] { objectWillChange(); }));
  }
  ++s.evaluations;

  // Where each row was going, and where it stood when the change was made.
  std::map<std::string, std::pair<std::vector<double>, std::vector<double>>> before;
  if (auto* oldRows = findRows(s.tree)) {
    for (auto row : oldRows->children) {
      auto target = valuesOf(row);
      s.present(row, s.changeTime);
      before[row.key] = {std::move(target), valuesOf(row)};
    }
  }
  std::map<std::string, State::RowAnimation> animations;
  if (auto* rows = findRows(next)) {
    for (const auto& row : rows->children) {
      auto target = valuesOf(row);
      auto old = before.find(row.key);
      const bool changed = old == before.end() || old->second.first != target;
      if (!changed) {
        if (auto running = s.animations.find(row.key); running != s.animations.end()) {
          animations[row.key] = running->second;
        }
      } else if (s.changeAnimation && old == before.end()) {
        // A row that enters fades in, the default transition.
        target[0] = 0;
        animations[row.key] = {std::move(target), s.changeTime, *s.changeAnimation};
      } else if (s.changeAnimation && old->second.second.size() == target.size()) {
        animations[row.key] = {old->second.second, s.changeTime, *s.changeAnimation};
      }
    }
  }
  s.animations = std::move(animations);
  s.tree = std::move(next);
}

void HostingViewBase::objectWillChange() {
  auto& s = *state_;
  s.changeAnimation = Transaction::current().animation;
  s.changeTime = AnimationClock::now();
  if (s.evaluationQueued) return;
  s.evaluationQueued = true;
  std::weak_ptr<appkit::View> weak = weak_from_this();
  dispatch::mainQueue()->async([weak] {
    auto self = std::static_pointer_cast<HostingViewBase>(weak.lock());
    if (!self) return;
    self->state_->evaluationQueued = false;
    self->evaluateBody();
  });
}

const ui::View& HostingViewBase::evaluatedTree() const {
  return state_->tree;
}

ui::View HostingViewBase::presentedTree() const {
  ui::View tree = state_->tree;
  if (auto* rows = findRows(tree)) {
    const double now = AnimationClock::now();
    for (auto& row : rows->children) state_->present(row, now);
  }
  return tree;
}

bool HostingViewBase::isAnimating() const {
  const double now = AnimationClock::now();
  for (const auto& [key, anim] : state_->animations) {
    if (!anim.animation.isSettled(now - anim.start)) return true;
  }
  return false;
}

std::size_t HostingViewBase::evaluationCount() const {
  return state_->evaluations;
}

void HostingViewBase::draw(void* cairoContext) const {
  const auto size = bounds().size;
  drawViewTree(cairoContext, presentedTree(), size.width, size.height);
}

}  // namespace ui
