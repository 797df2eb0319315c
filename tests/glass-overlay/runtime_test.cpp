// The overlay runtime: choosing the window, installing, keeping and replacing
// the overlay view, removing it with the last lens.
#include "overlay_fixture.h"

using namespace overlay_test;
using GlassOverlay::LiquidGlassRuntime;
using GlassOverlay::PassThroughHostingView;

namespace {

// Sends lenses through the C entry points, drains the main queue, then compares
// LiquidGlassRuntime::host(), the lens store and the window's own subviews. overlayIn searches the
// content view without asking the runtime, so a host in the wrong window or a second overlay shows
// up; it returns null when there is no content view or no overlay. rowCount gives the number of
// lens rows in the overlay's tree. Checks follow runJobs() because the updates take effect in
// queued jobs.
std::shared_ptr<PassThroughHostingView> overlayIn(const appkit::WindowPtr& window) {
  if (!window->contentView()) return nullptr;
  std::shared_ptr<PassThroughHostingView> found;
  for (const auto& sub : window->contentView()->subviews()) {
    if (auto view = std::dynamic_pointer_cast<PassThroughHostingView>(sub)) {
      EXPECT_EQ(found, nullptr) << "two overlay views";
      found = view;
    }
  }
  return found;
}

// The root's first child holds one child per lens. The .at(0) throws on an empty list, so a
// missing level fails the test instead of reading out of range.
std::size_t rowCount(const PassThroughHostingView& view) {
  return view.evaluatedTree().children.at(0).children.size();
}

}  // namespace

TEST_F(OverlayTest, InstallsTheOverlayOverTheMainWindowsContent) {
  auto existing = std::make_shared<appkit::View>(appkit::Rect{{0, 0}, {50, 50}});
  window->contentView()->addSubview(existing);
  ASSERT_TRUE(update({}));
  runJobs();
  auto host = LiquidGlassRuntime::host();
  ASSERT_NE(host, nullptr);
  // Later subviews lie above earlier ones, so the overlay must come last, after the view that was
  // already there.
  EXPECT_EQ(window->contentView()->subviews().back(), host);
  EXPECT_EQ(host->frame(), window->contentView()->bounds());
  EXPECT_EQ(host->autoresizingMask(), 18u);
  EXPECT_TRUE(host->wantsLayer());
  ASSERT_NE(host->layer(), nullptr);
  EXPECT_EQ(host->layer()->backgroundColor, appkit::Color::clearColor());
  EXPECT_EQ(rowCount(*host), 1u);
}

TEST_F(OverlayTest, ChoosesTheWindowByTheThreeRulesInOrder) {
  auto& app = appkit::Application::shared();
  auto main = window;
  auto key = appkit::Window::create({{0, 0}, {200, 100}}, "key");
  auto bare = appkit::Window::create({{0, 0}, {200, 100}}, "bare");
  // Without a content view this window cannot hold an overlay. The third rule skips it, but as a
  // visible main window it is still the one chosen, and the lens has nowhere to go.
  bare->setContentView(nullptr);
  auto hidden = appkit::Window::create({{0, 0}, {200, 100}}, "hidden");
  hidden->setVisible(false);
  auto listed = appkit::Window::create({{0, 0}, {200, 100}}, "listed");

  struct Case {
    const char* name;
    std::function<void()> arrange;
    appkit::WindowPtr expected;
  };
  const Case cases[] = {
      {"visible main", [&] { app.setKeyWindow(key); }, main},
      {"hidden main, visible key",
       [&] {
         main->setVisible(false);
         app.setKeyWindow(key);
       },
       key},
      {"first listed window with a content view",
       [&] {
         // No main or key window is set here, so the list decides: bare has no content view,
         // hidden is not visible, and listed comes before key.
         app.setMainWindow(nullptr);
         app.setWindows({bare, hidden, listed, key});
       },
       listed},
      {"visible main without a content view drops the lens",
       [&] {
         app.setMainWindow(bare);
         app.setWindows({listed});
       },
       nullptr},
      {"every window hidden",
       [&] {
         main->setVisible(false);
         key->setVisible(false);
         listed->setVisible(false);
         app.setKeyWindow(key);
         app.setWindows({main, key, listed});
       },
       nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    app.reset();
    app.setWindows({main});
    app.setMainWindow(main);
    // Undoes the hiding done by earlier cases, since the whole table shares these windows.
    for (const auto& w : {main, key, listed}) w->setVisible(true);
    c.arrange();
    ASSERT_TRUE(update({.id = "chosen"}));
    runJobs();
    if (c.expected) {
      ASSERT_NE(LiquidGlassRuntime::host(), nullptr);
      EXPECT_EQ(overlayIn(c.expected), LiquidGlassRuntime::host());
      EXPECT_EQ(lenses().size(), 1u);
    } else {
      EXPECT_EQ(LiquidGlassRuntime::host(), nullptr);
      EXPECT_TRUE(lenses().empty());
      for (const auto& w : {main, key, listed}) EXPECT_EQ(overlayIn(w), nullptr);
    }
    // Empties the store and takes the view away, so the next case neither counts this lens nor
    // starts with a host.
    LiquidGlassRuntime::removeAllJob();
  }
}

TEST_F(OverlayTest, KeepsOneViewWhileTheContentViewHoldsItAndReplacesItOtherwise) {
  ASSERT_TRUE(update({.id = "a"}));
  runJobs();
  const auto first = LiquidGlassRuntime::host();
  // Added after the overlay, so it is the last subview. It stays last only if later updates leave
  // the installed overlay where it is instead of adding it again.
  auto hostOwn = std::make_shared<appkit::View>(appkit::Rect{{0, 0}, {10, 10}});
  window->contentView()->addSubview(hostOwn);
  ASSERT_TRUE(update({.id = "b"}));
  ASSERT_TRUE(update({.id = "a", .x = 30}));
  runJobs();
  EXPECT_EQ(LiquidGlassRuntime::host(), first);
  EXPECT_EQ(window->contentView()->subviews().back(), hostOwn);
  EXPECT_EQ(rowCount(*first), 2u);

  first->removeFromSuperview();
  ASSERT_TRUE(update({.id = "c"}));
  runJobs();
  const auto second = LiquidGlassRuntime::host();
  ASSERT_NE(second, nullptr);
  // The local first still owns the old view, so a new view cannot have the same address by chance.
  EXPECT_NE(second, first);
  EXPECT_EQ(window->contentView()->subviews().back(), second);
  EXPECT_EQ(rowCount(*second), 3u);
}

TEST_F(OverlayTest, AnotherWindowTakesTheOverlayWithEveryLens) {
  ASSERT_TRUE(update({.id = "a"}));
  runJobs();
  auto other = appkit::Window::create({{0, 0}, {300, 200}}, "other");
  appkit::Application::shared().setMainWindow(other);
  ASSERT_TRUE(update({.id = "b"}));
  runJobs();
  EXPECT_EQ(overlayIn(window), nullptr);
  auto moved = overlayIn(other);
  ASSERT_NE(moved, nullptr);
  EXPECT_EQ(moved, LiquidGlassRuntime::host());
  EXPECT_EQ(moved->frame(), other->contentView()->bounds());
  // Lens a was sent while the first window was main, yet its row arrives in the new window
  // together with b's.
  EXPECT_EQ(rowCount(*moved), 2u);
}

TEST_F(OverlayTest, TheLastRemovalTakesTheViewAway) {
  ASSERT_TRUE(update({.id = "a"}));
  ASSERT_TRUE(update({.id = "b"}));
  runJobs();
  const auto host = LiquidGlassRuntime::host();
  ASSERT_TRUE(corvan_liquid_glass_remove("a"));
  runJobs();
  EXPECT_EQ(LiquidGlassRuntime::host(), host);
  EXPECT_EQ(rowCount(*host), 1u);
  ASSERT_TRUE(corvan_liquid_glass_remove("b"));
  runJobs();
  EXPECT_EQ(LiquidGlassRuntime::host(), nullptr);
  EXPECT_EQ(overlayIn(window), nullptr);

  const auto before = window->contentView()->subviews();
  corvan_liquid_glass_remove_all();
  runJobs();
  EXPECT_EQ(window->contentView()->subviews(), before);

  // Both calls wait in the queue together. The removal comes second, so the lens must not survive
  // it.
  ASSERT_TRUE(update({.id = "c"}));
  corvan_liquid_glass_remove_all();
  runJobs();
  EXPECT_EQ(LiquidGlassRuntime::host(), nullptr);
  EXPECT_TRUE(lenses().empty());
}

TEST_F(OverlayTest, InstallsWithoutALayerWhenNoneIsGiven) {
  appkit::View::setRefusesLayers(true);
  ASSERT_TRUE(update({}));
  runJobs();
  auto host = LiquidGlassRuntime::host();
  ASSERT_NE(host, nullptr);
  EXPECT_EQ(host->layer(), nullptr);
  EXPECT_EQ(overlayIn(window), host);
}

TEST_F(OverlayTest, ResizingTheWindowResizesTheOverlayButNotTheLenses) {
  ASSERT_TRUE(update({}));
  runJobs();
  window->setContentSize({800, 600});
  auto host = LiquidGlassRuntime::host();
  EXPECT_EQ(host->frame(), (appkit::Rect{{0, 0}, {800, 600}}));
  // The centre still follows from the update's own numbers: 10 + 100 / 2 = 60 and 20 + 40 / 2 =
  // 40.
  const auto row = host->presentedTree().children.at(0).children.at(0);
  EXPECT_EQ(row.positionX, 60);
  EXPECT_EQ(row.positionY, 40);
}

TEST_F(OverlayTest, AClickOnALensReachesTheHostsViewBeneath) {
  auto button = std::make_shared<appkit::View>(appkit::Rect{{0, 0}, {200, 100}});
  window->contentView()->addSubview(button);
  ASSERT_TRUE(update({}));
  runJobs();
  // The overlay covers both points. The first lies on the lens and the button, the second on
  // neither.
  EXPECT_EQ(window->contentView()->hitTest({60, 40}), button);
  EXPECT_EQ(window->contentView()->hitTest({300, 250}), window->contentView());
}
