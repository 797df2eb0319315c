/*
 * Builds the overlay's view tree from the store, one layered stack for each lens, in store order.
 * body() makes all the rows and row() makes a single one; both go through lensRow with the
 * canonical id, so a row has the same look and identity either way. Nothing is cached here: each
 * call reads the store afresh.
 */
#include "LiquidGlassSurface.h"

#include <vector>

namespace GlassOverlay {

namespace {

ui::Color white(double opacity) {
  return ui::Color::white().withOpacity(opacity);
}

// An expanded lens grows by 10% in width and 8% in height about an unchanged centre, because the
// position below is worked out from the stored size. With x 100 and width 200 the centre is at
// 200; expanded, the width is 220 and the lens spans 90 to 310.
ui::View lensRow(const LensState& lens, const std::string& rowId) {
  const double width = lens.expanded ? lens.width * 1.1 : lens.width;
  const double height = lens.expanded ? lens.height * 1.08 : lens.height;
  const auto capsule = [] { return ui::Capsule(ui::RoundedCornerStyle::continuous); };

  ui::LinearGradient outerRim{{white(lens.dark ? 0.85 : 0.95), white(lens.dark ? 0.18 : 0.2),
                               white(lens.dark ? 0.65 : 0.8)},
                              ui::UnitPoint::topLeading(),
                              ui::UnitPoint::bottomTrailing()};
  ui::LinearGradient innerRim{
      {white(lens.dark ? 0.5 : 0.65), ui::Color::clear(), white(lens.dark ? 0.3 : 0.45)},
      ui::UnitPoint::top(),
      ui::UnitPoint::bottom()};

  // Filled from back to front: ZStack draws later layers over earlier ones, so the label must come
  // last.
  std::vector<ui::View> layers;
  layers.push_back(ui::ColorView(ui::Color::clear())
                       .glassEffect(ui::Glass::clear().interactive(true),
                                    ui::Shape{ui::RoundedCornerStyle::continuous, 0}));
  // The base colour is opaque, so tintAlpha alone decides how strongly the tint covers the glass.
  layers.push_back(capsule().fill(
      ui::Color::sRGB(lens.tintRed, lens.tintGreen, lens.tintBlue, 1).withOpacity(lens.tintAlpha)));
  layers.push_back(capsule().strokeBorder(std::move(outerRim), 1));
  // The inset of 1.5 keeps this stroke inside the outer rim, which is 1 wide.
  layers.push_back(capsule().inset(1.5).strokeBorder(std::move(innerRim), 0.5));
  layers.push_back(ui::Text(lens.label)
                       .font(ui::Font::system(13, ui::Font::Weight::medium))
                       .foregroundStyle(ui::Color::white())
                       .lineLimit(1)
                       .padding(ui::Edges::horizontal, 8));

  return ui::ZStack(std::move(layers))
      .frame(width, height)
      .position(lens.x + lens.width * 0.5, lens.y + lens.height * 0.5)
      .preferredColorScheme(lens.dark ? ui::ColorScheme::dark : ui::ColorScheme::light)
      .id(rowId);
}

}  // namespace

ui::View LiquidGlassSurface::body() const {
  const LensStore& lenses = *store;
  std::vector<ui::View> rows;
  rows.reserve(lenses.lenses().size());
  // Rows are identified as lenses are: by the canonical form of their ids.
  for (std::size_t i = 0; i < lenses.lenses().size(); ++i)
    rows.push_back(lensRow(lenses.lenses()[i], lenses.canonicalId(i)));
  return ui::GeometryReader(ui::ForEach(std::move(rows)))
      .allowsHitTesting(false)
      .background(ui::Color::clear())
      .ignoresSafeArea();
}

// The id is looked up as given, so it must already be canonical; one that is not in the store
// yields nullopt.
std::optional<ui::RowLookup> LiquidGlassSurface::row(const std::string& canonicalId) const {
  const LensStore& lenses = *store;
  const auto index = lenses.indexOf(canonicalId);
  if (!index) return std::nullopt;
  return ui::RowLookup{*index, lensRow(lenses.lenses()[*index], canonicalId)};
}

}  // namespace GlassOverlay
