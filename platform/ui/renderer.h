// Draws a window's view tree, hosted trees included, into an image.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/appkit/appkit.h"
#include "platform/ui/view.h"

namespace ui {

// An RGBA image of a render, `scale` pixels to the point.
class Image {
 public:
  struct Pixel {
    std::uint8_t red = 0, green = 0, blue = 0, alpha = 0;
    bool operator==(const Pixel&) const = default;
  };
  Image(int width, int height, double scale);
  int width() const;
  int height() const;
  double scale() const;
  // The pixel that covers the point (x, y), in points; transparent outside.
  Pixel pixelAt(double x, double y) const;
  bool writePNG(const std::string& path) const;
  // The cairo_surface_t drawn into.
  void* surface() const;

 private:
  std::shared_ptr<void> surface_;
  double scale_;
};

// Draws the window's content view and everything in it, back to front.
Image renderWindow(const appkit::Window& window, double scale = 1);
Image renderView(const appkit::View& view, double scale = 1);

// Lays out and draws `tree` into a width x height area of a cairo_t.
void drawViewTree(void* cairoContext, const View& tree, double width, double height);

}  // namespace ui
