/* Test-only stand-in for pthread_create that fails with EAGAIN once a number of
   threads have been made, as a process at its thread limit sees it. Loaded by
   LD_PRELOAD (the limit from CORVAN_TEST_THREADS_ALLOWED) or linked into a test
   that sets the limit itself. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <pthread.h>
#include <stdatomic.h>
#include <stdlib.h>
#include <string.h>

typedef int (*create_fn)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);

static atomic_int allowed = -1; /* -1: unlimited */
static atomic_int made = 0;
static atomic_int environment_read = 0;

__attribute__((visibility("default"))) void corvan_test_allow_threads(int count) {
  atomic_store(&environment_read, 1);
  atomic_store(&made, 0);
  atomic_store(&allowed, count);
}

__attribute__((visibility("default"))) int pthread_create(pthread_t* thread,
                                                          const pthread_attr_t* attributes,
                                                          void* (*start)(void*), void* argument) {
  static _Atomic(create_fn) real = NULL;
  create_fn next = atomic_load(&real);
  if (!next) {
    void* symbol = dlsym(RTLD_NEXT, "pthread_create");
    memcpy(&next, &symbol, sizeof next);
    atomic_store(&real, next);
  }
  if (!atomic_exchange(&environment_read, 1)) {
    const char* limit = getenv("CORVAN_TEST_THREADS_ALLOWED");
    if (limit) atomic_store(&allowed, atoi(limit));
  }
  const int limit = atomic_load(&allowed);
  if (limit >= 0 && atomic_fetch_add(&made, 1) >= limit) return EAGAIN;
  return next(thread, attributes, start, argument);
}
