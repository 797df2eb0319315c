// The view framework stand-in: observation, transactions, springs, the hosting
// view's evaluation and animation, and capsule drawing.
#include <gtest/gtest.h>

#include <thread>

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
    // The width is 10 plus the counter: a value of 10 gives 20 and 30 gives 40, the widths the
    // hosting view test expects.
    rows.push_back(ui::Capsule(ui::RoundedCornerStyle::continuous)
                       .fill(ui::Color::sRGB(1, 0, 0))
                       .frame(10.0 + counter->value(), 20)
                       .position(50, 50)
                       .id("row"));
    return ui::GeometryReader(ui::ForEach(std::move(rows)));
  }
};

// Follows the first child twice to reach the row, so this path and the nesting in
// CounterView::body() must change together. It reads the presented tree, which during an animation
// holds the in-between width and not the target.
double rowWidth(const ui::HostingViewBase& view) {
  return *view.presentedTree().children.at(0).children.at(0).frameWidth;
}

}  // namespace

TEST(Observable, WillChangeReachesEachObserverOncePerChangeUntilCancelled) {
  Counter counter;
  int first = 0, second = 0, seenBefore = -1;
  auto a = counter.objectWillChange().sink([&] {
    ++first;
    // Reading the counter inside the notification yields the old value, 0 on the first change to
    // 5, because observers are told before the new value is stored.
    seenBefore = counter.value();
  });
  auto b = counter.objectWillChange().sink([&] { ++second; });
  counter.set(5);
  EXPECT_EQ(seenBefore, 0);
  // Setting the value it already has still counts as a change, hence two notifications after two
  // calls.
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
    // An inner std::nullopt switches the animation off for its own scope, and the outer one is
    // back once the inner call returns.
    ui::withAnimation(std::nullopt,
                      [] { EXPECT_EQ(ui::Transaction::current().animation, std::nullopt); });
    EXPECT_TRUE(ui::Transaction::current().animation.has_value());
  });
  EXPECT_EQ(ui::Transaction::current().animation, std::nullopt);

  const auto critical = ui::Animation::spring(0.33, 1.0, 0);
  // The second argument separates the two springs. At 1.0 the remaining distance shrinks to 0
  // without crossing it; at 0.6 it swings past the target and turns negative.
  const auto bouncy = ui::Animation::spring(0.23, 0.6, 0);
  double lowest = 1, previous = 1;
  for (double t = 0; t <= 1.5; t += 0.005) {
    EXPECT_GE(critical.remaining(t), 0);
    // The tiny allowance absorbs floating-point rounding, so that only a real increase fails.
    EXPECT_LE(critical.remaining(t), previous + 1e-12);
    previous = critical.remaining(t);
    lowest = std::min(lowest, bouncy.remaining(t));
  }
  // For a standard damped spring at 0.6 the first overshoot is e^(-π x 0.6 / 0.8), about 0.09 of
  // the distance, so -0.05 is passed with room to spare.
  EXPECT_LT(lowest, -0.05);
  EXPECT_TRUE(critical.isSettled(1.5));
  EXPECT_TRUE(bouncy.isSettled(1.5));
  EXPECT_FALSE(bouncy.isSettled(0.1));
}

TEST(HostingView, ReevaluatesAfterEachChangeAndAnimatesWithinItsTransaction) {
  // The test moves the animation clock by hand, so the widths do not depend on how fast it runs.
  ui::AnimationClock::setTime(10);
  auto counter = std::make_shared<Counter>();
  auto view = std::make_shared<ui::HostingView<CounterView>>(
      CounterView{ui::ObservedObject<Counter>(counter)});
  view->setFrame({{0, 0}, {100, 100}});
  EXPECT_EQ(view->evaluationCount(), 1u);

  counter->set(10);
  // A change only queues an evaluation on the main queue, so the count stays at 1 until the queue
  // is drained.
  EXPECT_EQ(view->evaluationCount(), 1u);
  dispatch::drainMainQueue();
  EXPECT_EQ(view->evaluationCount(), 2u);
  EXPECT_EQ(rowWidth(*view), 20);

  // withAnimation has returned before the queue is drained, so the change has to carry its
  // animation along to the later evaluation.
  ui::withAnimation(ui::Animation::spring(0.5, 1, 0), [&] { counter->set(30); });
  dispatch::drainMainQueue();
  // The target is already 40, but no time has passed on the clock, so the old width is still
  // presented.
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
  // Released while its evaluation is still queued. The check is that the drain below gets through
  // without the view.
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
  // The capsule covers x 40 to 60 and y 20 to 80, with a corner radius of 10. These three points
  // lie at its centre, just inside the top and just inside the left side.
  EXPECT_EQ(image.pixelAt(50, 50), blue);
  EXPECT_EQ(image.pixelAt(50, 21), blue);
  EXPECT_EQ(image.pixelAt(40.5, 50), blue);
  // The top arc is centred on (50, 30), and this point is 9 away from it both ways, about 12.7 and
  // so outside the radius of 10. A square corner would have painted it. (59, 79) mirrors it at the
  // bottom.
  EXPECT_EQ(image.pixelAt(41, 21), empty);
  EXPECT_EQ(image.pixelAt(59, 79), empty);
  EXPECT_EQ(image.pixelAt(50, 81), empty);
}

namespace {

// A capsule with a rim, or the rim alone, at a given left edge.
struct LensTree {
  // position() places the centre, so x_ + 40 puts the left edge of the 80 wide frame at x_. A
  // value of 20.5 thus shifts the shape by half a pixel.
  double x_;
  bool filled_;
  ui::View body() const {
    std::vector<ui::View> rows;
    if (filled_) {
      rows.push_back(ui::Capsule(ui::RoundedCornerStyle::continuous)
                         .fill(ui::Color::sRGB(0.9, 0.2, 0.25))
                         .frame(80, 30)
                         .position(x_ + 40, 30)
                         .id("fill"));
    }
    // Same frame as the fill on purpose: shapes kept by size alone would confuse the two.
    rows.push_back(
        ui::Capsule(ui::RoundedCornerStyle::continuous)
            .strokeBorder(ui::LinearGradient{{ui::Color::sRGB(0, 0, 1), ui::Color::sRGB(0, 1, 0)},
                                             ui::UnitPoint::top(),
                                             ui::UnitPoint::bottom()},
                          1)
            .frame(80, 30)
            .position(x_ + 40, 30)
            .id("rim"));
    return ui::GeometryReader(ui::ForEach(std::move(rows)));
  }
};

// The tree in a hosting view of its own size, as the renderer draws it.
template <typename Tree>
ui::Image renderTree(Tree tree, double width, double height) {
  ui::HostingView<Tree> view(std::move(tree));
  view.setFrame({{0, 0}, {width, height}});
  return ui::renderView(view);
}

std::vector<ui::Image::Pixel> pixelsOf(const ui::Image& image) {
  std::vector<ui::Image::Pixel> pixels;
  for (int y = 0; y < image.height(); ++y) {
    // Samples at pixel centres, row by row, so two images of equal size can be compared element by
    // element.
    for (int x = 0; x < image.width(); ++x) pixels.push_back(image.pixelAt(x + 0.5, y + 0.5));
  }
  return pixels;
}

// The renders in order on a thread of its own, whose kept shapes start empty.
std::vector<std::vector<ui::Image::Pixel>> renderOnNewThread(
    const std::vector<std::pair<double, bool>>& lenses) {
  std::vector<std::vector<ui::Image::Pixel>> images;
  // Joined before the function returns, because the lambda fills images by reference.
  std::thread([&] {
    for (const auto& [x, filled] : lenses) {
      images.push_back(pixelsOf(renderTree(LensTree{x, filled}, 120, 60)));
    }
  }).join();
  return images;
}

}  // namespace

// Shapes of one size are rasterised once and kept: one drawn at another
// sub-pixel offset, or a rim after a fill of its size, must look as if drawn
// first.
TEST(Renderer, KeptShapesLookAsIfDrawnAfresh) {
  struct Case {
    std::pair<double, bool> before, lens;
  };
  // The first two pairs change the sub-pixel offset, the third draws a rim after a fill of its
  // size, and the last a fill after a rim at another offset.
  for (const auto& c : std::vector<Case>{{{20, true}, {20.5, true}},
                                         {{20.25, true}, {20, true}},
                                         {{20, true}, {20, false}},
                                         {{13, false}, {20.5, true}}}) {
    const auto fresh = renderOnNewThread({c.lens})[0];
    const auto images = renderOnNewThread({c.before, c.lens});
    // Guards the check below: if both lenses looked alike, reusing the wrong kept shape would go
    // unnoticed.
    EXPECT_NE(images[0], fresh);
    EXPECT_EQ(images[1], fresh) << "after " << c.before.first << ", " << c.before.second;
  }
}

namespace {

// One line of text in a frame of the given width.
struct LabelTree {
  std::string text_;
  double width_;
  ui::View body() const {
    std::vector<ui::View> rows;
    // With a single line allowed, a frame too narrow for the text has to shorten it instead of
    // wrapping, so the width changes what is drawn.
    rows.push_back(ui::Text(text_)
                       .font(ui::Font::system(13, ui::Font::Weight::medium))
                       .foregroundStyle(ui::Color::sRGB(0, 0, 0))
                       .lineLimit(1)
                       .frame(width_, 30)
                       .position(100, 20)
                       .id("label"));
    return ui::GeometryReader(ui::ForEach(std::move(rows)));
  }
};

}  // namespace

// Labels are laid out once and kept: a label whose text or width changed must
// look as if laid out afresh.
TEST(Renderer, KeptLabelsFollowTheirTextAndWidth) {
  struct Case {
    std::string before;
    double beforeWidth;
    std::string text;
    double width;
  };
  // The first two cases change the width alone, once narrower and once wider; the third changes
  // the text alone.
  for (const auto& c : std::vector<Case>{{"Recording the screen", 190, "Recording the screen", 60},
                                         {"Recording the screen", 60, "Recording the screen", 190},
                                         {"Recording", 190, "Paused", 190}}) {
    std::vector<ui::Image::Pixel> fresh, after;
    // Drawn on a separate thread so that it shares no kept layout with the pair below, and joined
    // first because the next thread reads fresh.
    std::thread([&] { fresh = pixelsOf(renderTree(LabelTree{c.text, c.width}, 200, 40)); }).join();
    std::thread([&] {
      const auto before = pixelsOf(renderTree(LabelTree{c.before, c.beforeWidth}, 200, 40));
      // The earlier label must look different, or a stale layout would pass the final comparison.
      EXPECT_NE(before, fresh);
      after = pixelsOf(renderTree(LabelTree{c.text, c.width}, 200, 40));
    }).join();
    EXPECT_EQ(after, fresh) << c.before << " at " << c.beforeWidth;
  }
}
