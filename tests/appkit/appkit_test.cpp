// The window model: application windows, view order, autoresizing, layers, hit testing.
#include <gtest/gtest.h>

#include "platform/appkit/appkit.h"

using namespace appkit;

namespace {

ViewPtr makeView(double x, double y, double w, double h) {
  return std::make_shared<View>(Rect{{x, y}, {w, h}});
}

class RefusingView : public View {
 public:
  using View::View;
  // Refuses the point for the whole subtree, since the base search through the subviews is not
  // called.
  ViewPtr hitTest(Point) override { return nullptr; }
};

}  // namespace

TEST(Application, HoldsTheScriptedWindowsUntilReset) {
  auto& app = Application::shared();
  auto a = Window::create({{0, 0}, {100, 50}}, "a");
  auto b = Window::create({{0, 0}, {10, 10}});
  app.setWindows({a, b});
  app.setMainWindow(a);
  app.setKeyWindow(b);
  EXPECT_EQ(app.mainWindow(), a);
  EXPECT_EQ(app.keyWindow(), b);
  ASSERT_EQ(app.windows().size(), 2u);
  EXPECT_EQ(app.windows()[1], b);
  // The application object is shared by the whole process, so this also keeps the windows from
  // reaching a later test.
  app.reset();
  EXPECT_EQ(app.mainWindow(), nullptr);
  EXPECT_EQ(app.keyWindow(), nullptr);
  EXPECT_TRUE(app.windows().empty());
}

TEST(Window, ContentViewFillsTheContentAreaAndFollowsItsSize) {
  auto window = Window::create({{30, 40}, {300, 200}}, "main");
  EXPECT_TRUE(window->isVisible());
  EXPECT_EQ(window->title(), "main");
  auto content = window->contentView();
  ASSERT_NE(content, nullptr);
  EXPECT_EQ(content->frame(), (Rect{{0, 0}, {300, 200}}));
  EXPECT_EQ(content->window(), window);

  auto child = makeView(1, 2, 3, 4);
  content->addSubview(child);
  // No window was set on the child itself; it has one through the view it was added to.
  EXPECT_EQ(child->window(), window);

  auto replacement = std::make_shared<View>();
  // The swap resizes the new view to the content area and takes the window away from the old view
  // and its subtree.
  window->setContentView(replacement);
  EXPECT_EQ(replacement->frame().size, (Size{300, 200}));
  EXPECT_EQ(content->window(), nullptr);
  EXPECT_EQ(child->window(), nullptr);
  window->setContentSize({400, 250});
  EXPECT_EQ(replacement->bounds(), (Rect{{0, 0}, {400, 250}}));

  window->setContentView(nullptr);
  EXPECT_EQ(window->contentView(), nullptr);
  window->setVisible(false);
  EXPECT_FALSE(window->isVisible());
}

TEST(View, SubviewsKeepTheirOrderAndPlacement) {
  auto root = makeView(0, 0, 100, 100);
  auto a = makeView(0, 0, 1, 1), b = makeView(0, 0, 1, 1), c = makeView(0, 0, 1, 1);
  root->addSubview(a);
  root->addSubview(b);
  // With a null sibling the order is relative to all siblings: below puts c first, at the back,
  // and above, used further down, puts it last, at the front.
  root->addSubview(c, WindowOrderingMode::below, nullptr);
  EXPECT_EQ(root->subviews(), (std::vector<ViewPtr>{c, a, b}));
  auto d = makeView(0, 0, 1, 1);
  root->addSubview(d, WindowOrderingMode::above, c);
  EXPECT_EQ(root->subviews(), (std::vector<ViewPtr>{c, d, a, b}));
  // Adding a view that is already a subview moves it, from index 0 to the end here, and does not
  // list it twice.
  root->addSubview(c, WindowOrderingMode::above, nullptr);
  EXPECT_EQ(root->subviews(), (std::vector<ViewPtr>{d, a, b, c}));
  EXPECT_EQ(c->superview(), root);

  a->removeFromSuperview();
  EXPECT_EQ(root->subviews(), (std::vector<ViewPtr>{d, b, c}));
  EXPECT_EQ(a->superview(), nullptr);
  // Removing a view that has no superview must do nothing.
  a->removeFromSuperview();

  auto other = makeView(0, 0, 1, 1);
  // Adding b to another parent takes it out of root without a separate removal.
  other->addSubview(b);
  EXPECT_EQ(root->subviews(), (std::vector<ViewPtr>{d, c}));
  EXPECT_EQ(b->superview(), other);
}

TEST(View, AutoresizingFollowsTheMask) {
  struct Case {
    unsigned mask;
    // The extra 60 of width and 30 of height go to the flexible parts in proportion to their size.
    // With a flexible left margin of 10 and width of 40, x becomes 10 + 60 * 10/50 = 22 and the
    // width 40 + 60 * 40/50 = 88. A lone flexible part takes it all: x = 10 + 60 = 70.
    Rect expected;
  };
  // A 100 x 50 superview grows to 160 x 80; the subview starts at (10, 10) 40 x 20,
  // so its margins are 10 and 50 horizontally, 10 and 20 vertically.
  const Case cases[] = {
      {kViewNotSizable, {{10, 10}, {40, 20}}},
      {kViewWidthSizable | kViewHeightSizable, {{10, 10}, {100, 50}}},
      {kViewMinXMargin | kViewMinYMargin, {{70, 40}, {40, 20}}},
      {kViewMaxXMargin | kViewMaxYMargin, {{10, 10}, {40, 20}}},
      {kViewMinXMargin | kViewWidthSizable, {{22, 10}, {88, 20}}},
  };
  for (const auto& c : cases) {
    auto root = makeView(0, 0, 100, 50);
    auto sub = makeView(10, 10, 40, 20);
    sub->setAutoresizingMask(c.mask);
    root->addSubview(sub);
    // The subview has to be attached with its mask set by now, because this resize is what moves
    // it.
    root->setFrame({{0, 0}, {160, 80}});
    EXPECT_EQ(sub->frame(), c.expected) << "mask " << c.mask;
  }
}

TEST(View, FillingSubviewKeepsFillingThroughNestedResizes) {
  auto window = Window::create({{0, 0}, {200, 100}});
  auto overlay = std::make_shared<View>(window->contentView()->bounds());
  overlay->setAutoresizingMask(kViewWidthSizable | kViewHeightSizable);
  window->contentView()->addSubview(overlay);
  window->setContentSize({500, 300});
  EXPECT_EQ(overlay->frame(), (Rect{{0, 0}, {500, 300}}));
  window->setContentSize({50, 20});
  EXPECT_EQ(overlay->frame(), (Rect{{0, 0}, {50, 20}}));
}

TEST(View, LayerBackingCanBeRefused) {
  auto view = makeView(0, 0, 1, 1);
  EXPECT_EQ(view->layer(), nullptr);
  view->setWantsLayer(true);
  ASSERT_NE(view->layer(), nullptr);
  view->layer()->backgroundColor = Color::clearColor();
  EXPECT_EQ(view->layer()->backgroundColor, Color::clearColor());

  View::setRefusesLayers(true);
  auto refused = makeView(0, 0, 1, 1);
  refused->setWantsLayer(true);
  // The switch is static and affects other views too, so it is put back before the checks.
  View::setRefusesLayers(false);
  // The wish for a layer is kept even when refused, so only layer() tells whether there is one.
  EXPECT_TRUE(refused->wantsLayer());
  EXPECT_EQ(refused->layer(), nullptr);
}

TEST(View, HitTestingGoesFrontToBackAndHonoursRefusals) {
  auto root = makeView(0, 0, 100, 100);
  auto back = makeView(10, 10, 50, 50);
  auto inner = makeView(5, 5, 10, 10);
  back->addSubview(inner);
  auto front = makeView(40, 40, 50, 50);
  root->addSubview(back);
  root->addSubview(front);

  // Both siblings contain (45, 45), and the one added last is in front. The frame of inner is in
  // the coordinates of back, so it starts at (15, 15) in root: (16, 16) hits it and (12, 12) does
  // not. The far edge is exclusive, so x = 100 is outside a width of 100.
  EXPECT_EQ(root->hitTest({45, 45}), front);
  EXPECT_EQ(root->hitTest({16, 16}), inner);
  EXPECT_EQ(root->hitTest({12, 12}), back);
  EXPECT_EQ(root->hitTest({95, 5}), root);
  EXPECT_EQ(root->hitTest({100, 5}), nullptr);

  auto glass = std::make_shared<RefusingView>(root->bounds());
  glass->addSubview(makeView(0, 0, 100, 100));
  root->addSubview(glass);
  // The glass covers root and is frontmost, yet its null answer lets the search go on to the
  // siblings behind it.
  EXPECT_EQ(root->hitTest({45, 45}), front);
  EXPECT_EQ(root->hitTest({95, 5}), root);
}
