// NSHostingView: an AppKit view that hosts a root view's tree, evaluates the
// root's body again on a later main-queue turn after each change of an object the
// body read, animates what the change altered within the change's transaction,
// and draws the tree as it stands at the animation clock's time.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <utility>

#include "platform/appkit/appkit.h"
#include "platform/ui/view.h"

namespace ui {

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
  void draw(void* cairoContext) const override;

 protected:
  explicit HostingViewBase(std::function<ui::View()> body);
  // Evaluates the body for the first time; derived classes call it once their
  // root view exists.
  void evaluateBody();

 private:
  void objectWillChange(const std::string* row);
  struct State;
  std::unique_ptr<State> state_;
};

// NSHostingView<Root>: Root is a value with `ui::View body() const`.
template <typename Root>
class HostingView : public HostingViewBase {
 public:
  explicit HostingView(Root rootView)
      : HostingViewBase([this] { return rootView_.body(); }), rootView_(std::move(rootView)) {
    evaluateBody();
  }
  const Root& rootView() const { return rootView_; }

 private:
  Root rootView_;
};

}  // namespace ui
