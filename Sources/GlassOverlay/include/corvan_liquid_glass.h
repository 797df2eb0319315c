/* libglass-overlay: labelled glass capsules over one of the host's windows.
 * Every function may be called from any thread and returns at once; the changes
 * are applied later, in call order, on the thread that services the main queue. */
#ifndef CORVAN_LIQUID_GLASS_H
#define CORVAN_LIQUID_GLASS_H

#include <stdbool.h>

#if defined(__GNUC__)
#define CORVAN_LIQUID_GLASS_EXPORT __attribute__((visibility("default")))
#else
#define CORVAN_LIQUID_GLASS_EXPORT
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* True when the overlay can run on this system. */
CORVAN_LIQUID_GLASS_EXPORT bool corvan_liquid_glass_is_available(void);

/* Adds the lens `id`, or replaces the lens of that id. Strings are UTF-8 and
 * copied before the call returns. True when the change was queued. */
CORVAN_LIQUID_GLASS_EXPORT bool corvan_liquid_glass_update(const char* id, double x, double y,
                                                           double width, double height,
                                                           double radius, const char* label,
                                                           double tintRed, double tintGreen,
                                                           double tintBlue, double tintAlpha,
                                                           bool expanded, bool dark, bool animated);

/* Removes the lens `id`, if there is one. True when the removal was queued. */
CORVAN_LIQUID_GLASS_EXPORT bool corvan_liquid_glass_remove(const char* id);

/* Removes every lens. */
CORVAN_LIQUID_GLASS_EXPORT void corvan_liquid_glass_remove_all(void);

#ifdef __cplusplus
}
#endif

#endif
