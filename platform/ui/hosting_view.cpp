#include "platform/ui/hosting_view.h"

#include <optional>
#include <string_view>
#include <unordered_map>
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

  // The changes that the next evaluation shows, each with the transaction it
  // was made in: one that named its row, or one that may have changed any row.
  struct Change {
    std::optional<Animation> animation;
    double time = 0;
  };
  bool evaluationQueued = false;
  std::optional<Change> wholeChange;
  std::unordered_map<std::string, Change> rowChanges;

  // A row on its way from `from` to the values of its current tree, leaving
  // `from` with `velocity` (empty: at rest).
  struct RowAnimation {
    std::vector<double> from;
    std::vector<double> velocity;
    double start = 0;
    Animation animation;
  };
  std::unordered_map<std::string, RowAnimation> animations;

  const RowAnimation* running(const ui::View& row, double now) const {
    auto it = animations.find(row.key);
    if (it == animations.end() || it->second.animation.isSettled(now - it->second.start)) {
      return nullptr;
    }
    return &it->second;
  }

  // Sets the row's values to where its animation has carried them at `now`.
  void present(ui::View& row, double now) const {
    const RowAnimation* anim = running(row, now);
    if (!anim) return;
    const double elapsed = now - anim->start;
    const double remaining = anim->animation.remaining(elapsed);
    const double carried = anim->velocity.empty() ? 0 : anim->animation.carried(elapsed);
    std::size_t index = 0;
    forEachAnimatableValue(row, [&](double& target) {
      const double from = anim->from[index];
      const double velocity = anim->velocity.empty() ? 0 : anim->velocity[index];
      ++index;
      target += (from - target) * remaining + velocity * carried;
    });
  }

  // How fast each of the row's values moves at `now`, per second.
  std::vector<double> velocities(ui::View row, double now) const {
    std::vector<double> out;
    const RowAnimation* anim = running(row, now);
    if (!anim) return out;
    const double elapsed = now - anim->start;
    const double rate = anim->animation.remainingRate(elapsed);
    const double carriedRate = anim->velocity.empty() ? 0 : anim->animation.carriedRate(elapsed);
    std::size_t index = 0;
    forEachAnimatableValue(row, [&](double& target) {
      const double velocity = anim->velocity.empty() ? 0 : anim->velocity[index];
      out.push_back((anim->from[index] - target) * rate + velocity * carriedRate);
      ++index;
    });
    return out;
  }

  const Change* changeOf(const std::string& key) const {
    if (auto it = rowChanges.find(key); it != rowChanges.end()) return &it->second;
    return wholeChange ? &*wholeChange : nullptr;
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
    s.subscriptions.push_back(object->objectWillChange().sinkRows(
        [this](const std::string* row) { objectWillChange(row); }));
  }
  ++s.evaluations;

  std::unordered_map<std::string_view, const ui::View*> oldRows;
  if (const auto* rows = findRows(s.tree)) {
    oldRows.reserve(rows->children.size());
    for (const auto& row : rows->children) oldRows.emplace(row.key, &row);
  }
  std::unordered_map<std::string, State::RowAnimation> animations;
  if (auto* rows = findRows(next)) {
    for (const auto& row : rows->children) {
      const State::Change* change = s.changeOf(row.key);
      auto keep = [&] {
        if (auto it = s.animations.find(row.key); it != s.animations.end()) {
          animations.insert(*it);
        }
      };
      if (!change) {
        keep();
        continue;
      }
      auto target = valuesOf(row);
      auto old = oldRows.find(row.key);
      if (old == oldRows.end()) {
        // A row that enters fades in, the default transition.
        if (change->animation) {
          target[0] = 0;
          animations[row.key] = {std::move(target), {}, change->time, *change->animation};
        }
        continue;
      }
      ui::View from = *old->second;
      if (valuesOf(from) == target) {
        keep();
        continue;
      }
      // Animated from where the row stood, moving as it moved, when the change was made.
      if (!change->animation) continue;
      auto velocity = s.velocities(from, change->time);
      s.present(from, change->time);
      auto start = valuesOf(from);
      if (start.size() != target.size()) continue;
      animations[row.key] = {std::move(start), std::move(velocity), change->time,
                             *change->animation};
    }
  }
  s.animations = std::move(animations);
  s.tree = std::move(next);
  s.wholeChange.reset();
  s.rowChanges.clear();
}

void HostingViewBase::objectWillChange(const std::string* row) {
  auto& s = *state_;
  const State::Change change{Transaction::current().animation, AnimationClock::now()};
  if (row) {
    s.rowChanges[*row] = change;
  } else {
    s.rowChanges.clear();
    s.wholeChange = change;
  }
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
  for (const auto& entry : state_->animations) {
    const auto& anim = entry.second;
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
