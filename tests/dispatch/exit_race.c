/* A C host whose thread keeps calling the overlay while main returns: the
   exit must not tear down what that thread still reaches. Exits 0. */
#include <pthread.h>
#include <stdatomic.h>

#include "corvan_liquid_glass.h"

static atomic_int calls = 0;

static void* keepCalling(void* context) {
  (void)context;
  for (;;) {
    corvan_liquid_glass_remove("lens");
    atomic_fetch_add(&calls, 1);
  }
  return NULL;
}

int main(void) {
  pthread_t thread;
  if (pthread_create(&thread, NULL, keepCalling, NULL) != 0) return 2;
  while (atomic_load(&calls) < 100) {
  }
  return 0;
}
