// A small declarative view tree in SwiftUI's shape: a body builds nodes with
// modifiers; a hosting view lays them out, animates them and draws them.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace ui {

struct Color {
  double red = 0, green = 0, blue = 0, opacity = 0;
  static Color clear() { return {0, 0, 0, 0}; }
  static Color white() { return {1, 1, 1, 1}; }
  static Color sRGB(double red, double green, double blue, double opacity = 1) {
    return {red, green, blue, opacity};
  }
  // opacity(_:) on a colour: multiplies its opacity.
  Color withOpacity(double factor) const { return {red, green, blue, opacity * factor}; }
  bool operator==(const Color&) const = default;
};

enum class ColorScheme { light, dark };

struct UnitPoint {
  double x = 0, y = 0;
  static UnitPoint topLeading() { return {0, 0}; }
  static UnitPoint bottomTrailing() { return {1, 1}; }
  static UnitPoint top() { return {0.5, 0}; }
  static UnitPoint bottom() { return {0.5, 1}; }
  bool operator==(const UnitPoint&) const = default;
};

// Gradient(colors:) spaces its colours evenly from 0 to 1.
struct LinearGradient {
  std::vector<Color> colors;
  UnitPoint startPoint, endPoint;
  bool operator==(const LinearGradient&) const = default;
};

enum class RoundedCornerStyle { circular, continuous };

struct Font {
  enum class Weight { regular, medium, semibold, bold };
  enum class Design { standard, rounded, monospaced, serif };
  double size = 13;
  Weight weight = Weight::regular;
  Design design = Design::standard;
  static Font system(double size, Weight weight = Weight::regular,
                     Design design = Design::standard) {
    return {size, weight, design};
  }
  bool operator==(const Font&) const = default;
};

// Glass.clear, optionally made interactive.
struct Glass {
  enum class Variant { regular, clear };
  Variant variant = Variant::regular;
  bool isInteractive = false;
  static Glass clear() { return {Variant::clear, false}; }
  Glass interactive(bool on) const { return {variant, on}; }
  bool operator==(const Glass&) const = default;
};

struct Shape {
  RoundedCornerStyle style = RoundedCornerStyle::continuous;
  double inset = 0;
  bool operator==(const Shape&) const = default;
};

struct EdgeInsets {
  double top = 0, leading = 0, bottom = 0, trailing = 0;
  bool operator==(const EdgeInsets&) const = default;
};

enum class Edges { all, horizontal, vertical };

// One node of the tree. Modifiers are recorded on the node they wrap.
struct View {
  enum class Kind { geometryReader, forEach, zStack, color, capsule, text };
  Kind kind = Kind::zStack;
  std::vector<View> children;

  // ForEach rows are keyed by id.
  std::string key;
  // color: the colour shown; capsule: its fill when `filled`.
  Color color;
  Shape shape;
  bool filled = false;
  std::optional<LinearGradient> strokeGradient;
  double strokeWidth = 0;
  std::optional<Glass> glass;
  std::optional<Shape> glassShape;
  std::string text;
  std::optional<Font> textFont;
  std::optional<Color> foreground;
  std::optional<int> maxLines;
  EdgeInsets paddingInsets;

  double opacityFactor = 1;
  std::optional<double> frameWidth, frameHeight;
  std::optional<double> positionX, positionY;
  std::optional<ColorScheme> schemePreference;
  bool hitTestingEnabled = true;
  std::optional<Color> backgroundColor;
  bool extendsIntoSafeArea = false;

  View id(std::string key) &&;
  View frame(double width, double height) &&;
  View position(double x, double y) &&;
  View preferredColorScheme(ColorScheme scheme) &&;
  View allowsHitTesting(bool allowed) &&;
  View background(Color color) &&;
  View ignoresSafeArea() &&;
  View opacity(double factor) &&;
  // Shapes.
  View inset(double amount) &&;
  View fill(Color color) &&;
  View strokeBorder(LinearGradient gradient, double lineWidth) &&;
  View glassEffect(Glass glass, Shape in) &&;
  // Text.
  View font(Font font) &&;
  View foregroundStyle(Color color) &&;
  View lineLimit(int lines) &&;
  View padding(Edges edges, double amount) &&;
};

View GeometryReader(View content);
View ForEach(std::vector<View> rows);
View ZStack(std::vector<View> layers);
View ColorView(Color color);
View Capsule(RoundedCornerStyle style = RoundedCornerStyle::circular);
// Text(verbatim:): shown as given, never looked up.
View Text(std::string text);

// Visits the values an animation may carry a node between (sizes, positions,
// colours, opacities), in a fixed order; the tree's shape decides which exist.
void forEachAnimatableValue(View& view, const std::function<void(double&)>& visit);

}  // namespace ui
