// NSHostingView: an AppKit view that hosts a root view's tree, evaluates the
// root's body again on a later main-queue turn after each change of an object the
// body read, animates what the change altered within the change's transaction,
// and draws the tree as it stands at the animation clock's time.
#pragma once

#include <concepts>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "platform/appkit/appkit.h"
#include "platform/ui/view.h"

namespace ui {

// One ForEach row, built by its key, and where it stands among the rows.
struct RowLookup {
  std::size_t index = 0;
  ui::View row;
};
// Builds the row with the key, or none when the root has no such row.
using RowSource = std::function<std::optional<RowLookup>(const std::string& key)>;

class HostingViewBase : public appkit::View {
 public:
  ~HostingViewBase() override;
  // The tree the root's body gave at its latest evaluation.
  const ui::View& evaluatedTree() const;
  // The tree as shown at the animation clock's current time.
  ui::View presentedTree() const;
  // True while some row of the tree is still being animated.
  bool isAnimating() const;
  std::size_t evaluationCount() const;

 protected:
  explicit HostingViewBase(std::function<ui::View()> body);
  // Evaluates the body for the first time; derived classes call it once their
  // root view exists.
  void evaluateBody();
  // A root that builds single rows lets a change re-evaluate only the rows it
  // named, so that its cost does not grow with the rows it left alone.
  void setRowSource(RowSource source);

 private:
  void evaluateWholeBody();
  bool evaluateChangedRows();
  void objectWillChange(const std::string* row);
  struct State;
  std::unique_ptr<State> state_;
};

// NSHostingView<Root>: Root is a value with `ui::View body() const`, and
// optionally `std::optional<ui::RowLookup> row(const std::string& key) const`,
// which must build the row exactly as body() would.
template <typename Root>
class HostingView : public HostingViewBase {
 public:
  explicit HostingView(Root rootView)
      : HostingViewBase([this] { return rootView_.body(); }), rootView_(std::move(rootView)) {
    if constexpr (requires(const Root& root, const std::string& key) {
                    { root.row(key) } -> std::same_as<std::optional<RowLookup>>;
                  }) {
      setRowSource([this](const std::string& key) { return rootView_.row(key); });
    }
    evaluateBody();
  }
  const Root& rootView() const { return rootView_; }

 private:
  Root rootView_;
};

}  // namespace ui
