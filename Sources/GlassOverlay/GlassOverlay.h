// The module's own entry points, which the C functions forward to.
#pragma once

#include "include/corvan_liquid_glass.h"

namespace GlassOverlay {

// These have C++ linkage and the same export attribute as the C symbols, so C++ code outside the
// library can link to them directly.
CORVAN_LIQUID_GLASS_EXPORT bool corvanLiquidGlassIsAvailable();
// False means that nothing was queued: an unsupported system, a null id or label, an empty id, or
// a width or height that is zero, negative or NaN.
CORVAN_LIQUID_GLASS_EXPORT bool corvanLiquidGlassUpdate(const char* id, double x, double y,
                                                        double width, double height, double radius,
                                                        const char* label, double tintRed,
                                                        double tintGreen, double tintBlue,
                                                        double tintAlpha, bool expanded, bool dark,
                                                        bool animated);
CORVAN_LIQUID_GLASS_EXPORT bool corvanLiquidGlassRemove(const char* id);
CORVAN_LIQUID_GLASS_EXPORT void corvanLiquidGlassRemoveAll();

}  // namespace GlassOverlay
