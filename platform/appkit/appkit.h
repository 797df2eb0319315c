// AppKit's application, windows, views and colours: an in-process window model
// that tests script as the host application's windows. Main thread only.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace appkit {

struct Point {
  double x = 0, y = 0;
  bool operator==(const Point&) const = default;
};
struct Size {
  double width = 0, height = 0;
  bool operator==(const Size&) const = default;
};
struct Rect {
  Point origin;
  Size size;
  bool operator==(const Rect&) const = default;
};

// NSColor / CGColor in sRGB.
struct Color {
  double red = 0, green = 0, blue = 0, alpha = 0;
  static Color clearColor() { return {0, 0, 0, 0}; }
  bool operator==(const Color&) const = default;
};

// CALayer, as far as a view's backing layer goes.
struct Layer {
  std::optional<Color> backgroundColor;
};

// NSAutoresizingMaskOptions.
enum AutoresizingMask : unsigned {
  kViewNotSizable = 0,
  kViewMinXMargin = 1,
  kViewWidthSizable = 2,
  kViewMaxXMargin = 4,
  kViewMinYMargin = 8,
  kViewHeightSizable = 16,
  kViewMaxYMargin = 32,
};

// NSWindowOrderingMode.
enum class WindowOrderingMode : long { below = -1, out = 0, above = 1 };

class Window;

// NSView. Frames are in the superview's coordinates, top-left origin, y downward
// (a flipped view), so that they read as the host's points.
class View : public std::enable_shared_from_this<View> {
 public:
  View();
  explicit View(Rect frame);
  virtual ~View();

  Rect frame() const;
  virtual void setFrame(Rect frame);
  Rect bounds() const;
  const std::vector<std::shared_ptr<View>>& subviews() const;
  std::shared_ptr<View> superview() const;
  std::shared_ptr<Window> window() const;

  void addSubview(std::shared_ptr<View> view);
  // addSubview:positioned:relativeTo: — relativeTo null means all subviews.
  void addSubview(std::shared_ptr<View> view, WindowOrderingMode place,
                  const std::shared_ptr<View>& relativeTo);
  void removeFromSuperview();

  unsigned autoresizingMask() const;
  void setAutoresizingMask(unsigned mask);
  bool wantsLayer() const;
  void setWantsLayer(bool wants);
  // The backing layer: present once the view wants a layer (unless a test refuses it).
  std::shared_ptr<Layer> layer() const;
  // Test control: views made layer-backed while this is set get no layer.
  static void setRefusesLayers(bool refuses);

  // hitTest: the deepest view at a point given in the superview's coordinates,
  // front to back; subclasses may refuse by returning null.
  virtual std::shared_ptr<View> hitTest(Point pointInSuperview);

 protected:
  // Called after the size changes, to resize subviews by their masks.
  virtual void resizeSubviewsWithOldSize(Size oldSize);

 private:
  friend class Window;
  // Marks this view as a window's content view (null: no longer one).
  void setContentViewOf(const std::shared_ptr<Window>& window);
  struct State;
  std::unique_ptr<State> state_;
};
using ViewPtr = std::shared_ptr<View>;

// NSWindow.
class Window : public std::enable_shared_from_this<Window> {
 public:
  static std::shared_ptr<Window> create(Rect contentRect, std::string title = {});
  bool isVisible() const;
  void setVisible(bool visible);
  ViewPtr contentView() const;
  void setContentView(ViewPtr view);
  const std::string& title() const;
  // Resizes the content area, and with it the content view.
  void setContentSize(Size size);
  Rect contentRect() const { return contentRect_; }

 private:
  Window() = default;
  bool visible_ = true;
  ViewPtr contentView_;
  std::string title_;
  Rect contentRect_;
};
using WindowPtr = std::shared_ptr<Window>;

// NSApplication's shared instance, as far as windows go. Tests set the window
// list and which windows are main and key.
class Application {
 public:
  static Application& shared();
  WindowPtr keyWindow() const;
  WindowPtr mainWindow() const;
  const std::vector<WindowPtr>& windows() const;

  // Test controls: the host's windows.
  void setWindows(std::vector<WindowPtr> windows);
  void setKeyWindow(WindowPtr window);
  void setMainWindow(WindowPtr window);
  void reset();

 private:
  std::vector<WindowPtr> windows_;
  WindowPtr key_;
  WindowPtr main_;
};

}  // namespace appkit
