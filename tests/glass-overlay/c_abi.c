/* A plain C11 caller of the public header, linked against the library. */
#include <stdio.h>

#include "corvan_liquid_glass.h"

static int failures = 0;

static void check(bool condition, const char* what) {
  if (!condition) {
    fprintf(stderr, "failed: %s\n", what);
    ++failures;
  }
}

int main(void) {
  check(corvan_liquid_glass_is_available(), "available by default");
  check(corvan_liquid_glass_update("lens", 10.0, 20.0, 100.0, 40.0, 20.0, "Label", 1.0, 0.5, 0.25,
                                   0.5, true, false, true),
        "update accepted");
  check(!corvan_liquid_glass_update(NULL, 0, 0, 1, 1, 0, "x", 0, 0, 0, 0, false, false, false),
        "null id refused");
  check(!corvan_liquid_glass_update("lens", 0, 0, 0.0, 1, 0, "x", 0, 0, 0, 0, false, false, false),
        "zero width refused");
  check(corvan_liquid_glass_remove("lens"), "remove accepted");
  check(!corvan_liquid_glass_remove(NULL), "null remove refused");
  corvan_liquid_glass_remove_all();
  return failures == 0 ? 0 : 1;
}
