// The view framework stand-in: observation, transactions, springs, the hosting
// view's evaluation and animation, and capsule drawing.
#include <gtest/gtest.h>

#include "platform/dispatch/dispatch.h"
#include "platform/ui/animation.h"
#include "platform/ui/hosting_view.h"
#include "platform/ui/observable.h"
#include "platform/ui/renderer.h"

namespace {

class Counter : public ui::ObservableObject {
 public:
  int value() const { return value_.get(); }
  void set(int v) { value_.set(v); }

 private:
  ui::Published<int> value_{*this, 0};
};

// A row whose width follows the counter.
struct CounterView {
  ui::ObservedObject<Counter> counter;
  ui::View body() const {
    std::vector<ui::View> rows;
    rows.push_back(ui::Capsule(ui::RoundedCornerStyle::continuous)
                       .fill(ui::Color::sRGB(1, 0, 0))
                       .frame(10.0 + counter->value(), 20)
                       .position(50, 50)
                       .id("row"));
    return ui::GeometryReader(ui::ForEach(std::move(rows)));
  }
};

double rowWidth(const ui::HostingViewBase& view) {
  return *view.presentedTree().children.at(0).children.at(0).frameWidth;
}

}  // namespace

TEST(Observable, WillChangeReachesEachObserverOncePerChangeUntilCancelled) {
  Counter counter;
  int first = 0, second = 0, seenBefore = -1;
  auto a = counter.objectWillChange().sink([&] {
    ++first;
    seenBefore = counter.value();
  });
  auto b = counter.objectWillChange().sink([&] { ++second; });
  counter.set(5);
  EXPECT_EQ(seenBefore, 0);
  counter.set(5);
  EXPECT_EQ(first, 2);
  b.cancel();
  counter.set(6);
  EXPECT_EQ(first, 3);
  EXPECT_EQ(second, 2);
}

TEST(Animation, TransactionsNestAndSpringsBehaveAsDamped) {
  EXPECT_EQ(ui::Transaction::current().animation, std::nullopt);
  ui::withAnimation(ui::Animation::spring(0.3, 1, 0), [] {
    EXPECT_EQ(ui::Transaction::current().animation->response, 0.3);
    ui::withAnimation(std::nullopt,
                      [] { EXPECT_EQ(ui::Transaction::current().animation, std::nullopt); });
    EXPECT_TRUE(ui::Transaction::current().animation.has_value());
  });
  EXPECT_EQ(ui::Transaction::current().animation, std::nullopt);

  const auto critical = ui::Animation::spring(0.33, 1.0, 0);
  const auto bouncy = ui::Animation::spring(0.23, 0.6, 0);
  double lowest = 1, previous = 1;
  for (double t = 0; t <= 1.5; t += 0.005) {
    EXPECT_GE(critical.remaining(t), 0);
    EXPECT_LE(critical.remaining(t), previous + 1e-12);
    previous = critical.remaining(t);
    lowest = std::min(lowest, bouncy.remaining(t));
  }
  EXPECT_LT(lowest, -0.05);
  EXPECT_TRUE(critical.isSettled(1.5));
  EXPECT_TRUE(bouncy.isSettled(1.5));
  EXPECT_FALSE(bouncy.isSettled(0.1));
}

TEST(HostingView, ReevaluatesAfterEachChangeAndAnimatesWithinItsTransaction) {
  ui::AnimationClock::setTime(10);
  auto counter = std::make_shared<Counter>();
  auto view = std::make_shared<ui::HostingView<CounterView>>(
      CounterView{ui::ObservedObject<Counter>(counter)});
  view->setFrame({{0, 0}, {100, 100}});
  EXPECT_EQ(view->evaluationCount(), 1u);

  counter->set(10);
  EXPECT_EQ(view->evaluationCount(), 1u);
  dispatch::drainMainQueue();
  EXPECT_EQ(view->evaluationCount(), 2u);
  EXPECT_EQ(rowWidth(*view), 20);

  ui::withAnimation(ui::Animation::spring(0.5, 1, 0), [&] { counter->set(30); });
  dispatch::drainMainQueue();
  EXPECT_EQ(rowWidth(*view), 20);
  ui::AnimationClock::setTime(10.1);
  EXPECT_GT(rowWidth(*view), 20);
  EXPECT_LT(rowWidth(*view), 40);
  EXPECT_TRUE(view->isAnimating());
  ui::AnimationClock::setTime(12);
  EXPECT_EQ(rowWidth(*view), 40);
  EXPECT_FALSE(view->isAnimating());

  // A view that is gone by the time its evaluation runs is skipped.
  counter->set(1);
  view.reset();
  dispatch::drainMainQueue();
}

TEST(Renderer, UprightCapsulesAreRoundedByHalfTheirWidth) {
  struct Upright {
    ui::View body() const {
      std::vector<ui::View> rows;
      rows.push_back(ui::Capsule(ui::RoundedCornerStyle::continuous)
                         .fill(ui::Color::sRGB(0, 0, 1))
                         .frame(20, 60)
                         .position(50, 50)
                         .id("tall"));
      return ui::GeometryReader(ui::ForEach(std::move(rows)));
    }
  };
  auto root = std::make_shared<appkit::View>(appkit::Rect{{0, 0}, {100, 100}});
  root->addSubview(std::make_shared<ui::HostingView<Upright>>(Upright{}));
  root->subviews()[0]->setFrame(root->bounds());
  const auto image = ui::renderView(*root);
  const ui::Image::Pixel blue{0, 0, 255, 255}, empty{};
  EXPECT_EQ(image.pixelAt(50, 50), blue);
  EXPECT_EQ(image.pixelAt(50, 21), blue);
  EXPECT_EQ(image.pixelAt(40.5, 50), blue);
  EXPECT_EQ(image.pixelAt(41, 21), empty);
  EXPECT_EQ(image.pixelAt(59, 79), empty);
  EXPECT_EQ(image.pixelAt(50, 81), empty);
}
