// The overlay's root view: every lens of the store as a glass capsule with a
// tint, two gradient rims and a one-line label.
#pragma once

#include <optional>
#include <string>
#include "LensStore.h"

#include "platform/ui/hosting_view.h"
#include "platform/ui/observable.h"
#include "platform/ui/view.h"

namespace GlassOverlay {

struct LiquidGlassSurface {
  ui::ObservedObject<LensStore> store;

  ui::View body() const;
  // The row of one lens by its canonical id, as body() builds it.
  std::optional<ui::RowLookup> row(const std::string& canonicalId) const;
};

}  // namespace GlassOverlay
