#include "LensStore.h"

#include <algorithm>

#include "platform/foundation/foundation.h"

namespace GlassOverlay {

bool sameLensId(const std::string& a, const std::string& b) {
  return a == b || foundation::canonicallyEqual(a, b);
}

bool LensState::operator==(const LensState& o) const {
  return sameLensId(id, o.id) && x == o.x && y == o.y && width == o.width && height == o.height &&
         radius == o.radius && foundation::canonicallyEqual(label, o.label) &&
         tintRed == o.tintRed && tintGreen == o.tintGreen && tintBlue == o.tintBlue &&
         tintAlpha == o.tintAlpha && expanded == o.expanded && dark == o.dark;
}

void LensStore::update(const LensState& lens, bool animated) {
  auto next = lenses_.get();
  auto found = std::find_if(next.begin(), next.end(), [&](const LensState& stored) {
    return sameLensId(stored.id, lens.id);
  });
  if (found != next.end()) {
    *found = lens;
  } else {
    next.push_back(lens);
  }
  if (!animated) {
    ui::withAnimation(std::nullopt, [&] { lenses_.set(std::move(next)); });
    return;
  }
  ui::withAnimation(lens.expanded ? expandSpring() : collapseSpring(),
                    [&] { lenses_.set(std::move(next)); });
}

void LensStore::remove(const std::string& id) {
  auto next = lenses_.get();
  next.erase(std::remove_if(next.begin(), next.end(),
                            [&](const LensState& stored) { return sameLensId(stored.id, id); }),
             next.end());
  ui::withAnimation(std::nullopt, [&] { lenses_.set(std::move(next)); });
}

void LensStore::removeAll() {
  ui::withAnimation(std::nullopt, [&] { lenses_.set({}); });
}

}  // namespace GlassOverlay
