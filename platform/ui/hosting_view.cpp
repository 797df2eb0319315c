#include "platform/ui/hosting_view.h"

#include <optional>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/dispatch/dispatch.h"
#include "platform/ui/animation.h"
#include "platform/ui/observable.h"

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
  // The rows that rowChanges names, in the order of their first change.
  std::vector<std::string> changedRows;

  // Builds one row by its key, when the root can; and where each row of the
  // tree stands.
  RowSource rowSource;
  std::unordered_map<std::string, std::size_t> rowIndex;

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

  // The animation that `row` runs after a change from `old` (null: the row
  // enters), if any.
  std::optional<RowAnimation> animationAfter(const ui::View* old, const ui::View& row,
                                             const Change& change) const {
    auto target = valuesOf(row);
    if (!old) {
      // A row that enters fades in, the default transition.
      if (!change.animation) return std::nullopt;
      target[0] = 0;
      return RowAnimation{std::move(target), {}, change.time, *change.animation};
    }
    if (valuesOf(*old) == target) {
      if (auto it = animations.find(row.key); it != animations.end()) return it->second;
      return std::nullopt;
    }
    // Animated from where the row stood, moving as it moved, when the change was made.
    if (!change.animation) return std::nullopt;
    ui::View from = *old;
    auto velocity = velocities(from, change.time);
    present(from, change.time);
    auto start = valuesOf(from);
    if (start.size() != target.size()) return std::nullopt;
    return RowAnimation{std::move(start), std::move(velocity), change.time, *change.animation};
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

void HostingViewBase::setRowSource(RowSource source) {
  state_->rowSource = std::move(source);
}

void HostingViewBase::evaluateBody() {
  auto& s = *state_;
  if (!evaluateChangedRows()) evaluateWholeBody();
  s.wholeChange.reset();
  s.rowChanges.clear();
  s.changedRows.clear();
}

void HostingViewBase::evaluateWholeBody() {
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
  s.rowIndex.clear();
  if (auto* rows = findRows(next)) {
    for (std::size_t i = 0; i < rows->children.size(); ++i) {
      const auto& row = rows->children[i];
      s.rowIndex[row.key] = i;
      if (const State::Change* change = s.changeOf(row.key)) {
        const auto old = oldRows.find(row.key);
        if (auto animation =
                s.animationAfter(old == oldRows.end() ? nullptr : old->second, row, *change)) {
          animations[row.key] = std::move(*animation);
        }
      } else if (auto it = s.animations.find(row.key); it != s.animations.end()) {
        animations.insert(*it);
      }
    }
  }
  s.animations = std::move(animations);
  s.tree = std::move(next);
}

// Rebuilds only the rows that the changes named, in place, when every change
// named its row and each row is where the root says it is (replaced in place,
// appended at the end, or gone); otherwise the whole body is evaluated.
bool HostingViewBase::evaluateChangedRows() {
  auto& s = *state_;
  auto* rows = findRows(s.tree);
  if (!rows || !s.rowSource || s.wholeChange) return false;
  auto& children = rows->children;
  for (const auto& key : s.changedRows) {
    const State::Change& change = s.rowChanges.at(key);
    auto found = s.rowSource(key);
    const auto old = s.rowIndex.find(key);
    const bool known = old != s.rowIndex.end();
    if (found && (known ? found->index != old->second : found->index != children.size())) {
      return false;
    }
    if (!found && !known) continue;
    if (!found) {
      const std::size_t at = old->second;
      children.erase(children.begin() + static_cast<std::ptrdiff_t>(at));
      s.rowIndex.erase(old);
      s.animations.erase(key);
      for (std::size_t i = at; i < children.size(); ++i) s.rowIndex[children[i].key] = i;
      continue;
    }
    const ui::View* previous = known ? &children[old->second] : nullptr;
    if (auto animation = s.animationAfter(previous, found->row, change)) {
      s.animations[key] = std::move(*animation);
    } else {
      s.animations.erase(key);
    }
    if (known) {
      children[old->second] = std::move(found->row);
    } else {
      s.rowIndex.emplace(key, children.size());
      children.push_back(std::move(found->row));
    }
  }
  ++s.evaluations;
  return true;
}

void HostingViewBase::objectWillChange(const std::string* row) {
  auto& s = *state_;
  const State::Change change{Transaction::current().animation, AnimationClock::now()};
  if (row) {
    if (s.rowChanges.insert_or_assign(*row, change).second) s.changedRows.push_back(*row);
  } else {
    s.rowChanges.clear();
    s.changedRows.clear();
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

}  // namespace ui
