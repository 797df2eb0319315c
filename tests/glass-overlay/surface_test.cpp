// LiquidGlassSurface: the view tree of each lens and what it draws.
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <vector>

#include "overlay_fixture.h"
#include "platform/ui/renderer.h"
#include "support/test_support.h"

using namespace overlay_test;
using GlassOverlay::LiquidGlassRuntime;

namespace {

// Checks each lens's part of the overlay's tree and the pixels it draws. Updates are sent and the
// queue drained; then evaluatedTree is read for the layout the updates asked for, presentedTree
// for the values at the AnimationClock's current time, and render() for the window's pixels. rowAt
// finds a lens in either tree, in the order the lenses were first sent. SurfaceTest paints a
// uniform background for the pixel checks to compare against, and TurnTest adds a reader for
// single animated values. Tests step the clock by hand, so an animation is sampled at chosen
// times.
const ui::View& rowAt(const ui::View& tree, std::size_t i) {
  return tree.children.at(0).children.at(i);
}

// Sums the absolute differences of the three colour channels and ignores alpha. Pure yellow (255,
// 255, 0) against the background (51, 102, 153) gives 204 + 153 + 153 = 510.
int difference(ui::Image::Pixel a, ui::Image::Pixel b) {
  return std::abs(a.red - b.red) + std::abs(a.green - b.green) + std::abs(a.blue - b.blue);
}

class SurfaceTest : public OverlayTest {
 protected:
  // The base set-up comes first because it creates the window. The layer must be asked for before
  // its colour can be set.
  void SetUp() override {
    OverlayTest::SetUp();
    auto content = window->contentView();
    content->setWantsLayer(true);
    content->layer()->backgroundColor = appkit::Color{0.2, 0.4, 0.6, 1};
  }
  ui::Image render() { return ui::renderWindow(*window); }
  // The reference points into the host's own tree, so a test that compares a row before and after
  // an update has to copy it.
  const ui::View& row(std::size_t i) {
    return rowAt(LiquidGlassRuntime::host()->evaluatedTree(), i);
  }

  // The layer colour above in 8-bit channels: 0.2, 0.4 and 0.6 times 255 are 51, 102 and 153. The
  // two must change together.
  const ui::Image::Pixel background{51, 102, 153, 255};
};

}  // namespace

TEST_F(SurfaceTest, TheSurfaceIsClickThroughAndTransparentOverTheWholeView) {
  ASSERT_TRUE(update({}));
  runJobs();
  const auto& tree = LiquidGlassRuntime::host()->evaluatedTree();
  EXPECT_EQ(tree.kind, ui::View::Kind::geometryReader);
  // The overlay covers the whole content view, so hit testing has to be off at the root for clicks
  // to reach the host's views.
  EXPECT_FALSE(tree.hitTestingEnabled);
  EXPECT_EQ(tree.backgroundColor, ui::Color::clear());
  EXPECT_TRUE(tree.extendsIntoSafeArea);
  EXPECT_EQ(tree.children.at(0).kind, ui::View::Kind::forEach);
}

TEST_F(SurfaceTest, LensGeometryScalesAboutAFixedCentre) {
  ASSERT_TRUE(update({.tintRed = 1, .tintGreen = 1, .tintBlue = 0}));
  runJobs();
  EXPECT_EQ(row(0).frameWidth, 100);
  EXPECT_EQ(row(0).frameHeight, 40);
  EXPECT_EQ(row(0).positionX, 60);
  EXPECT_EQ(row(0).positionY, 40);
  auto flat = render();
  // Inside the resting frame near its left end, outside just beyond it.
  EXPECT_GT(difference(flat.pixelAt(14, 40), background), 100);
  // The resting lens spans x from 10 to 110 and y from 20 to 60, so x = 7 and y = 18.5 lie just
  // outside it.
  EXPECT_EQ(flat.pixelAt(7, 40), background);
  EXPECT_EQ(flat.pixelAt(60, 18.5), background);

  ASSERT_TRUE(update({.tintRed = 1, .tintGreen = 1, .tintBlue = 0, .expanded = true}));
  runJobs();
  // 110 is 100 times 1.1 and 43.2 is 40 times 1.08. The centre stays at (60, 40), so the growth is
  // shared equally by opposite edges.
  EXPECT_DOUBLE_EQ(*row(0).frameWidth, 110);
  EXPECT_DOUBLE_EQ(*row(0).frameHeight, 43.2);
  EXPECT_EQ(row(0).positionX, 60);
  EXPECT_EQ(row(0).positionY, 40);
  EXPECT_NEAR(*row(0).positionX - *row(0).frameWidth / 2, 5, 1e-9);
  EXPECT_NEAR(*row(0).positionY - *row(0).frameHeight / 2, 18.4, 1e-9);
  auto grown = render();
  // x = 7 was background at rest and now lies inside the grown left edge at 60 - 55 = 5. Likewise
  // y = 18.9 lies between the new top edge at 18.4 and the old one at 20.
  EXPECT_GT(difference(grown.pixelAt(7, 40), background), 100);
  EXPECT_GT(difference(grown.pixelAt(60, 18.9), background), 30);
  EXPECT_EQ(grown.pixelAt(60, 17.9), background);
  EXPECT_EQ(grown.pixelAt(4, 40), background);
}

TEST_F(SurfaceTest, FiveLayersFromGlassToLabel) {
  ASSERT_TRUE(
      update({.label = "Hi", .tintRed = 0.1, .tintGreen = 0.2, .tintBlue = 0.3, .tintAlpha = 0.5}));
  runJobs();
  const auto& layers = row(0).children;
  // The layers are listed from back to front. A wrong count ends the test here, before the indexed
  // reads below.
  ASSERT_EQ(layers.size(), 5u);
  EXPECT_EQ(layers[0].glass, ui::Glass::clear().interactive(true));
  EXPECT_EQ(layers[0].glassShape->style, ui::RoundedCornerStyle::continuous);
  EXPECT_TRUE(layers[1].filled);
  EXPECT_EQ(layers[1].color, (ui::Color{0.1, 0.2, 0.3, 0.5}));
  EXPECT_EQ(layers[2].strokeWidth, 1);
  EXPECT_EQ(layers[2].shape.inset, 0);
  EXPECT_EQ(layers[3].strokeWidth, 0.5);
  // The outer rim is 1 wide at inset 0 and this one 0.5 wide at inset 1.5, so a gap remains
  // between the two strokes.
  EXPECT_EQ(layers[3].shape.inset, 1.5);
  EXPECT_EQ(layers[4].text, "Hi");
  EXPECT_EQ(layers[4].textFont, ui::Font::system(13, ui::Font::Weight::medium));
  EXPECT_EQ(layers[4].foreground, ui::Color::white());
  EXPECT_EQ(layers[4].maxLines, 1);
  EXPECT_EQ(layers[4].paddingInsets, (ui::EdgeInsets{0, 8, 0, 8}));
}

TEST_F(SurfaceTest, DarkChangesOnlyTheRimsAndTheColourScheme) {
  // Reads the opacity of each gradient stop. It dereferences strokeGradient, so it may only be
  // given the two rim layers.
  const auto opacities = [](const ui::View& rim) {
    std::vector<double> out;
    for (const auto& c : rim.strokeGradient->colors) out.push_back(c.opacity);
    return out;
  };
  ASSERT_TRUE(update({}));
  runJobs();
  // A copy, because the next update rebuilds the row that row(0) refers to.
  const ui::View light = row(0);
  ASSERT_TRUE(update({.dark = true}));
  runJobs();
  const ui::View dark = row(0);
  EXPECT_EQ(light.schemePreference, ui::ColorScheme::light);
  EXPECT_EQ(dark.schemePreference, ui::ColorScheme::dark);
  EXPECT_EQ(opacities(light.children[2]), (std::vector<double>{0.95, 0.2, 0.8}));
  EXPECT_EQ(opacities(dark.children[2]), (std::vector<double>{0.85, 0.18, 0.65}));
  EXPECT_EQ(opacities(light.children[3]), (std::vector<double>{0.65, 0, 0.45}));
  EXPECT_EQ(opacities(dark.children[3]), (std::vector<double>{0.5, 0, 0.3}));
  EXPECT_EQ(light.children[2].strokeGradient->startPoint, ui::UnitPoint::topLeading());
  EXPECT_EQ(light.children[3].strokeGradient->endPoint, ui::UnitPoint::bottom());

  // Clears the parts that are allowed to differ, so a number still unequal between the copies is a
  // change beyond the rims and the colour scheme. Comparing the collected vectors also compares
  // how many values each tree has.
  ui::View lightRest = light, darkRest = dark;
  for (auto* v : {&lightRest, &darkRest}) {
    v->schemePreference.reset();
    v->children[2].strokeGradient.reset();
    v->children[3].strokeGradient.reset();
  }
  std::vector<double> a, b;
  ui::forEachAnimatableValue(lightRest, [&](double& v) { a.push_back(v); });
  ui::forEachAnimatableValue(darkRest, [&](double& v) { b.push_back(v); });
  EXPECT_EQ(a, b);
}

TEST_F(SurfaceTest, NoTintAndNoLabelLeaveTheGlassAndRimsOnly) {
  ASSERT_TRUE(update({.label = "", .tintAlpha = 0}));
  runJobs();
  auto clear = render();
  // A uniform background blurs to itself: the middle shows it unchanged.
  for (double x = 20; x <= 100; x += 10) EXPECT_LE(difference(clear.pixelAt(x, 40), background), 3);
  // The rims still draw at the edge.
  EXPECT_GT(difference(clear.pixelAt(60, 20.5), background), 30);

  // Only the label differs from the picture above, since the tint is still fully transparent.
  // Pixels that change in the middle must therefore come from the text.
  ASSERT_TRUE(update({.label = "Glass", .tintAlpha = 0}));
  runJobs();
  auto labelled = render();
  int changed = 0;
  // Samples 121 by 29 half-point positions around the centre. Only a small part has to differ,
  // because glyphs cover little of the area.
  for (double x = 30; x <= 90; x += 0.5) {
    for (double y = 33; y <= 47; y += 0.5) {
      if (difference(labelled.pixelAt(x, y), background) > 60) ++changed;
    }
  }
  EXPECT_GT(changed, 20);
  // The lens starts at x = 10 and its padding ends at 18. A label aligned to the left would begin
  // near x = 19, while a centred short one leaves this column untouched.
  for (double y = 33; y <= 47; y += 0.5)
    EXPECT_LE(difference(labelled.pixelAt(19, y), background), 3);
}

TEST_F(SurfaceTest, LongLabelsStayOnOneLine) {
  ASSERT_TRUE(update(
      {.label = "A label far too long to fit inside this small lens at all", .tintAlpha = 0}));
  runJobs();
  auto image = render();
  // One 13-point line: nothing drawn in the middle column above or below it.
  for (double y = 22.5; y < 29; y += 0.5)
    EXPECT_LE(difference(image.pixelAt(60, y), background), 3);
  // Both bands lie equally far from the centre at y = 40: 22.5 to 29 above and 51 to 57.5 below.
  // They stop short of the edges at 20 and 60, where the rims draw.
  for (double y = 51; y < 57.5; y += 0.5)
    EXPECT_LE(difference(image.pixelAt(60, y), background), 3);
  // Nor in the 8-point padding at either end.
  for (double y = 36; y <= 44; y += 0.5) {
    // The padding covers x from 10 to 18 and from 102 to 110. The columns 16 and 104 lie within it
    // and clear of the rims.
    EXPECT_LE(difference(image.pixelAt(16, y), background), 3);
    EXPECT_LE(difference(image.pixelAt(104, y), background), 3);
  }
}

TEST_F(SurfaceTest, LaterLensesLieAboveEarlierOnes) {
  ASSERT_TRUE(update({.id = "red", .label = ""}));
  // Red spans x from 10 to 110 and blue from 50 to 150, so x = 80 is in the overlap and shows
  // whichever lens is on top.
  ASSERT_TRUE(update({.id = "blue", .x = 50, .label = "", .tintRed = 0, .tintBlue = 1}));
  runJobs();
  EXPECT_EQ(render().pixelAt(80, 40), (ui::Image::Pixel{0, 0, 255, 255}));
  // Updating an existing lens must not raise it. Red now spans 20 to 120 and still lies under blue
  // at x = 80, while at x = 40 there is only red.
  ASSERT_TRUE(update({.id = "red", .x = 20, .label = ""}));
  runJobs();
  EXPECT_EQ(render().pixelAt(80, 40), (ui::Image::Pixel{0, 0, 255, 255}));
  EXPECT_EQ(render().pixelAt(40, 40), (ui::Image::Pixel{255, 0, 0, 255}));
}

TEST_F(SurfaceTest, ExpandingSettlesWithoutOvershootAndCollapsingOvershoots) {
  ASSERT_TRUE(update({}));
  runJobs();
  ASSERT_TRUE(update({.expanded = true, .animated = true}));
  runJobs();
  auto host = LiquidGlassRuntime::host();
  // Reads the presented tree afresh on each call, so the result follows the clock.
  const auto width = [&] { return *rowAt(host->presentedTree(), 0).frameWidth; };
  // The clock has not moved since the update, so the animation is still at its starting width.
  EXPECT_DOUBLE_EQ(width(), 100);
  double previous = 100, widest = 0;
  for (int ms = 10; ms <= 1000; ms += 10) {
    ui::AnimationClock::setTime(ms / 1000.0);
    // Each sample may be no narrower than the one before, apart from rounding. Together with the
    // limit of 110 below, this rules out any bounce.
    EXPECT_GE(width(), previous - 1e-9);
    previous = width();
    widest = std::max(widest, width());
  }
  EXPECT_LE(widest, 110 + 1e-9);
  EXPECT_NEAR(width(), 110, 1e-6);
  EXPECT_FALSE(host->isAnimating());

  ASSERT_TRUE(update({.expanded = false, .animated = true}));
  runJobs();
  // The expansion loop left the clock at 1.0, so the collapse starts there and its samples are
  // offset by that amount.
  ui::AnimationClock::setTime(1.0 + 0.1);
  EXPECT_GT(width(), 100);
  double narrowest = 110;
  for (int ms = 10; ms <= 1000; ms += 10) {
    ui::AnimationClock::setTime(1.0 + ms / 1000.0);
    narrowest = std::min(narrowest, width());
  }
  // The width has to dip below its target of 100 and then return to it, which is the overshoot
  // that the expansion must not show.
  EXPECT_LT(narrowest, 99.5);
  EXPECT_NEAR(width(), 100, 1e-6);
  EXPECT_FALSE(host->isAnimating());

  // Drawn mid-flight as the tree stands then.
  ASSERT_TRUE(
      update({.tintRed = 1, .tintGreen = 1, .tintBlue = 0, .expanded = true, .animated = true}));
  runJobs();
  // The collapse loop ended at 2.0, so this is 80 ms into the new expansion.
  ui::AnimationClock::setTime(2.0 + 0.08);
  const double midWidth = width();
  EXPECT_GT(midWidth, 101);
  EXPECT_LT(midWidth, 109);
  auto mid = render();
  // x = 5.5 is half a point inside the fully grown left edge at 5. A width below 109 puts the edge
  // to the right of 60 - 54.5 = 5.5, so drawing the final size instead of the current one would
  // colour this pixel.
  EXPECT_EQ(mid.pixelAt(60 - 55 + 0.5, 40), background);
}

TEST_F(SurfaceTest, WritesAPictureOfLensesOverAWindow) {
  auto content = window->contentView();
  content->layer()->backgroundColor = appkit::Color{0.93, 0.94, 0.96, 1};
  const appkit::Color stripes[] = {{0.95, 0.45, 0.2, 1}, {0.2, 0.55, 0.9, 1}, {0.3, 0.75, 0.45, 1}};
  // Stripes 11 high start every 22 points, from 30 to 272, so equal bands of plain background show
  // between them and the last one ends at 283, inside the 300-point window.
  for (int i = 0; i < 12; ++i) {
    auto stripe = std::make_shared<appkit::View>(appkit::Rect{{0, 30.0 + i * 22}, {400, 11}});
    stripe->setWantsLayer(true);
    stripe->layer()->backgroundColor = stripes[i % 3];
    content->addSubview(stripe);
  }
  // The same lens in light and in dark side by side, and an expanded one below.
  for (const bool dark : {false, true}) {
    ASSERT_TRUE(update({.id = dark ? "dark" : "light",
                        .x = dark ? 216.0 : 24.0,
                        .y = 52,
                        .width = 160,
                        .height = 48,
                        .label = dark ? "Dark" : "Light",
                        .tintRed = 0.3,
                        .tintGreen = 0.5,
                        .tintBlue = 0.9,
                        .tintAlpha = 0.2,
                        .dark = dark}));
  }
  ASSERT_TRUE(update({.id = "rec",
                      .x = 110,
                      .y = 180,
                      .width = 180,
                      .height = 44,
                      .label = "Recording",
                      .tintRed = 0.9,
                      .tintGreen = 0.2,
                      .tintBlue = 0.25,
                      .tintAlpha = 0.35,
                      .expanded = true}));
  runJobs();
  // Drawn at a scale of 2, so the 400-point window gives an image 800 pixels wide.
  const auto image = ui::renderWindow(*window, 2);
  const auto dir = testsupport::buildDir() / "glass-overlay";
  std::filesystem::create_directories(dir);
  EXPECT_TRUE(image.writePNG((dir / "overlay.png").string()));
  EXPECT_EQ(image.width(), 800);
}

namespace {

class TurnTest : public SurfaceTest {
 protected:
  // The member pointer selects which value to read, such as frameWidth or positionX. The value is
  // dereferenced, so it must be set on that row.
  double presented(std::size_t i, std::optional<double> ui::View::*value) {
    return *(rowAt(LiquidGlassRuntime::host()->presentedTree(), i).*value);
  }
};

}  // namespace

// Changes made in one turn of the main queue each show as their own call asked.
TEST_F(TurnTest, EveryChangeInOneTurnAnimatesAsItsCallAsked) {
  ASSERT_TRUE(update({.id = "a"}));
  ASSERT_TRUE(update({.id = "b", .y = 100}));
  runJobs();

  // An animated expand of a, then a move of b without animation, and the reverse.
  for (const bool expandFirst : {true, false}) {
    const double t0 = ui::AnimationClock::now();
    // The first pass moves b from 10 to 50 and the second moves it back, so b really changes place
    // both times.
    const double x = expandFirst ? 50 : 10;
    const UpdateArgs animatedA{.id = "a", .expanded = expandFirst, .animated = true};
    const UpdateArgs movedB{.id = "b", .x = x, .y = 100};
    for (const auto& args :
         expandFirst ? std::vector{animatedA, movedB} : std::vector{movedB, animatedA}) {
      ASSERT_TRUE(update(args));
    }
    runJobs();
    ui::AnimationClock::setTime(t0 + 0.05);
    const double width = presented(0, &ui::View::frameWidth);
    // After 50 ms a must be strictly between its two widths, 100 and 110. Without its animation it
    // would already be at one of them.
    EXPECT_GT(width, 100.5) << expandFirst;
    EXPECT_LT(width, 109.5) << expandFirst;
    // b was asked to move without animation, so its centre is exactly at the new place: x = 50
    // gives 100.
    EXPECT_EQ(presented(1, &ui::View::positionX), x + 50) << expandFirst;
    // Two seconds let the spring come to rest, so the next pass starts from settled widths.
    ui::AnimationClock::setTime(t0 + 2);
  }

  // Expanding a while collapsing b: each with the spring of its own record.
  ASSERT_TRUE(update({.id = "b", .y = 100, .expanded = true}));
  runJobs();
  const double t0 = ui::AnimationClock::now();
  ASSERT_TRUE(update({.id = "a", .expanded = true, .animated = true}));
  ASSERT_TRUE(update({.id = "b", .y = 100, .expanded = false, .animated = true}));
  runJobs();
  double widestA = 0, narrowestB = 110;
  for (int ms = 5; ms <= 1000; ms += 5) {
    ui::AnimationClock::setTime(t0 + ms / 1000.0);
    widestA = std::max(widestA, presented(0, &ui::View::frameWidth));
    narrowestB = std::min(narrowestB, presented(1, &ui::View::frameWidth));
  }
  // One spring shared by the whole turn would fail one of these two checks: a must not pass 110,
  // while b must dip below 100 on its way back.
  EXPECT_LE(widestA, 110 + 1e-9);
  EXPECT_LT(narrowestB, 99.5);
}

TEST_F(TurnTest, ARespelledIdMovesItsRowInsteadOfEnteringAgain) {
  // Here the accented letter is a single code point; the second update spells it as a plain e with
  // a combining accent. The bytes differ but the text is canonically equal in Unicode, so both
  // must name the same lens.
  ASSERT_TRUE(update({.id = "caf\xC3\xA9"}));
  runJobs();
  ASSERT_TRUE(update({.id = "cafe\xCC\x81", .x = 110, .animated = true}));
  runJobs();
  ui::AnimationClock::setTime(0.05);
  const ui::View tree = LiquidGlassRuntime::host()->presentedTree();
  const auto& row = rowAt(tree, 0);
  // Full opacity and a centre between the old one at 60 and the new one at 160 show one row on the
  // move.
  EXPECT_EQ(row.opacityFactor, 1);
  EXPECT_GT(*row.positionX, 61);
  EXPECT_LT(*row.positionX, 159);
}

TEST_F(TurnTest, AnInterruptedSpringCarriesItsVelocityOn) {
  ASSERT_TRUE(update({.x = 0, .expanded = true}));
  runJobs();
  ASSERT_TRUE(update({.x = 200, .expanded = true, .animated = true}));
  runJobs();
  // The velocity is measured over 0.1 ms on either side of the interruption at 60 ms. The clock is
  // set to the earlier time first so that it only runs forward.
  constexpr double kStep = 1e-4, kInterrupt = 0.06;
  ui::AnimationClock::setTime(kInterrupt - kStep);
  const double before = presented(0, &ui::View::positionX);
  ui::AnimationClock::setTime(kInterrupt);
  const double at = presented(0, &ui::View::positionX);
  ASSERT_TRUE(update({.x = 400, .expanded = true, .animated = true}));
  runJobs();
  // At the moment of interruption the new animation has to start from the presented position, not
  // from either target.
  EXPECT_NEAR(presented(0, &ui::View::positionX), at, 1e-9);
  ui::AnimationClock::setTime(kInterrupt + kStep);
  const double after = presented(0, &ui::View::positionX);
  const double velocityBefore = (at - before) / kStep, velocityAfter = (after - at) / kStep;
  // A clearly non-zero speed is needed for the 5 per cent comparison below to mean anything.
  EXPECT_GT(velocityBefore, 500);
  EXPECT_NEAR(velocityAfter, velocityBefore, 0.05 * velocityBefore);
  ui::AnimationClock::setTime(kInterrupt + 2);
  EXPECT_NEAR(presented(0, &ui::View::positionX), 450, 1e-6);
}

TEST_F(SurfaceTest, FarAndNonFiniteLensesLeaveTheWindowUntouched) {
  const auto untouched = render();
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // 16777236 is 2^24 + 20 and 16777216 is 2^24, so coordinates reduced modulo 2^24 would land at y
  // = 20 and x = 10, inside the window.
  const UpdateArgs far[] = {
      {.id = "wraps", .y = 16777236, .label = "Far below"},
      {.id = "wraps-left", .x = -16777216 + 10, .label = "Far left"},
      {.id = "nan-x", .x = nan, .label = "NaN"},
      {.id = "nan-y", .y = nan, .label = "NaN"},
      {.id = "huge-y", .y = 1e308, .label = "Huge"},
      {.id = "inf-x", .x = inf, .label = "Infinite"},
      {.id = "minus-inf-y", .y = -inf, .label = "Infinite"},
      {.id = "inf-width", .width = inf, .label = "Endless"},
      {.id = "inf-height", .height = inf, .label = "Endless"},
  };
  for (const auto& lens : far) ASSERT_TRUE(update(lens));
  runJobs();
  // The far and non-finite lenses are accepted and stored, one per id. Only their drawing must
  // leave no trace.
  ASSERT_EQ(lenses().size(), std::size(far));
  const auto drawn = render();
  int changed = 0;
  for (int y = 0; y < 300; ++y) {
    for (int x = 0; x < 400; ++x) changed += drawn.pixelAt(x, y) != untouched.pixelAt(x, y);
  }
  EXPECT_EQ(changed, 0);

  // A lens reaching far out of the window is still drawn where it lies inside it.
  ASSERT_TRUE(update({.id = "long", .x = -1e8, .y = 200, .width = 1e8 + 100, .tintAlpha = 1}));
  runJobs();
  const auto reaching = render();
  // The lens reaches from far on the left to x = 100 and from y = 200 to 240. The first point is
  // inside it; the others are past its right end or above it.
  EXPECT_EQ(reaching.pixelAt(50, 220), (ui::Image::Pixel{255, 0, 0, 255}));
  EXPECT_EQ(reaching.pixelAt(150, 220), background);
  EXPECT_EQ(reaching.pixelAt(50, 190), background);
  EXPECT_EQ(reaching.pixelAt(50, 20), background);
}

TEST_F(SurfaceTest, DarkGlassIsDarkerThanLightGlass) {
  ASSERT_TRUE(update({.id = "light", .label = "", .tintAlpha = 0}));
  ASSERT_TRUE(update({.id = "dark", .y = 120, .label = "", .tintAlpha = 0, .dark = true}));
  runJobs();
  const auto image = render();
  const auto luminance = [](ui::Image::Pixel p) {
    // The Rec. 709 weights, applied directly to the 8-bit channels. The background comes to about
    // 94.8, so the dark lens must stay below about 74.8.
    return 0.2126 * p.red + 0.7152 * p.green + 0.0722 * p.blue;
  };
  EXPECT_LE(difference(image.pixelAt(60, 40), background), 3);
  EXPECT_LT(luminance(image.pixelAt(60, 140)), luminance(background) - 20);
}
