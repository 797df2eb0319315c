// The overlay's root view: every lens of the store as a glass capsule with a
// tint, two gradient rims and a one-line label.
#pragma once

#include "LensStore.h"
#include "platform/ui/observable.h"
#include "platform/ui/view.h"

namespace GlassOverlay {

struct LiquidGlassSurface {
  ui::ObservedObject<LensStore> store;

  ui::View body() const;
};

}  // namespace GlassOverlay
