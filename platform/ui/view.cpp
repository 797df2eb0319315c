/*
 * Builds view trees as plain values and walks the numbers in them that can be animated. Factories
 * make a node of one kind; a modifier writes into the temporary it is called on and moves it
 * onward, so calls chain. The hosting view flattens a row through the walk and later writes
 * interpolated numbers back by position, so walks over equally shaped trees must keep the same
 * order.
 */
#include "platform/ui/view.h"

namespace ui {

View View::id(std::string key) && {
  this->key = std::move(key);
  return std::move(*this);
}
View View::frame(double width, double height) && {
  frameWidth = width;
  frameHeight = height;
  return std::move(*this);
}
View View::position(double x, double y) && {
  positionX = x;
  positionY = y;
  return std::move(*this);
}
View View::preferredColorScheme(ColorScheme scheme) && {
  schemePreference = scheme;
  return std::move(*this);
}
View View::allowsHitTesting(bool allowed) && {
  hitTestingEnabled = allowed;
  return std::move(*this);
}
View View::background(Color c) && {
  backgroundColor = c;
  return std::move(*this);
}
View View::ignoresSafeArea() && {
  extendsIntoSafeArea = true;
  return std::move(*this);
}
View View::opacity(double factor) && {
  // Factors multiply: opacity(0.5) applied twice takes the initial 1 to 0.25.
  opacityFactor *= factor;
  return std::move(*this);
}
View View::inset(double amount) && {
  // Insets add up: inset(1) followed by inset(2) gives 3.
  shape.inset += amount;
  return std::move(*this);
}
View View::fill(Color c) && {
  color = c;
  filled = true;
  return std::move(*this);
}
View View::strokeBorder(LinearGradient gradient, double lineWidth) && {
  strokeGradient = std::move(gradient);
  strokeWidth = lineWidth;
  return std::move(*this);
}
View View::glassEffect(Glass g, Shape in) && {
  glass = g;
  glassShape = in;
  return std::move(*this);
}
View View::font(Font f) && {
  textFont = f;
  return std::move(*this);
}
View View::foregroundStyle(Color c) && {
  foreground = c;
  return std::move(*this);
}
View View::lineLimit(int lines) && {
  maxLines = lines;
  return std::move(*this);
}
View View::padding(Edges edges, double amount) && {
  // Edges::all passes both tests. An amount replaces the earlier one and leaves the other axis
  // alone: horizontal 8, then vertical 4, ends with 8 at the sides and 4 above and below.
  if (edges != Edges::vertical) paddingInsets.leading = paddingInsets.trailing = amount;
  if (edges != Edges::horizontal) paddingInsets.top = paddingInsets.bottom = amount;
  return std::move(*this);
}

namespace {
View node(View::Kind kind, std::vector<View> children = {}) {
  View view;
  view.kind = kind;
  view.children = std::move(children);
  return view;
}
}  // namespace

View GeometryReader(View content) {
  return node(View::Kind::geometryReader, {std::move(content)});
}
View ForEach(std::vector<View> rows) {
  return node(View::Kind::forEach, std::move(rows));
}
View ZStack(std::vector<View> layers) {
  return node(View::Kind::zStack, std::move(layers));
}
View ColorView(Color c) {
  View view = node(View::Kind::color);
  view.color = c;
  return view;
}
View Capsule(RoundedCornerStyle style) {
  View view = node(View::Kind::capsule);
  view.shape.style = style;
  return view;
}
View Text(std::string text) {
  View view = node(View::Kind::text);
  view.text = std::move(text);
  return view;
}

namespace {
void visitColor(Color& c, const std::function<void(double&)>& visit) {
  visit(c.red);
  visit(c.green);
  visit(c.blue);
  visit(c.opacity);
}
void visitOptional(std::optional<double>& value, const std::function<void(double&)>& visit) {
  // An unset value is skipped, not visited as zero, so adding a frame lengthens the sequence by
  // two. The hosting view starts no animation between rows whose sequences differ in length.
  if (value) visit(*value);
}
}  // namespace

void forEachAnimatableValue(View& view, const std::function<void(double&)>& visit) {
  // Opacity must stay first: the hosting view zeroes the first value of an entering row to fade it
  // in.
  visit(view.opacityFactor);
  visitOptional(view.frameWidth, visit);
  visitOptional(view.frameHeight, visit);
  visitOptional(view.positionX, visit);
  visitOptional(view.positionY, visit);
  visitColor(view.color, visit);
  if (view.strokeGradient) {
    for (auto& c : view.strokeGradient->colors) visitColor(c, visit);
  }
  if (view.foreground) visitColor(*view.foreground, visit);
  // Children follow their parent's own values, depth first. A childless node with a frame but no
  // position, gradient or foreground yields 1 + 2 + 4 = 7 values.
  for (auto& child : view.children) forEachAnimatableValue(child, visit);
}

}  // namespace ui
