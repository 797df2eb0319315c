/* A plain C11 host of the public header, linked against the library: it makes
   its calls, then runs the main queue through the platform's C header, as a C
   host's own event loop would, and sees the queued changes applied there. */
#include <poll.h>
#include <stdio.h>

#include "corvan_liquid_glass.h"
#include "platform/dispatch/corvan_main_queue.h"

static int failures = 0;
static int wakeups = 0;

static void check(bool condition, const char* what) {
  if (!condition) {
    fprintf(stderr, "failed: %s\n", what);
    ++failures;
  }
}

static void wakeup(void* context) {
  (void)context;
  /* Every call here comes from this thread: no other thread queues jobs. */
  ++wakeups;
}

static bool pending(int timeoutMilliseconds) {
  struct pollfd descriptor = {.fd = corvan_main_queue_fd(), .events = POLLIN};
  return poll(&descriptor, 1, timeoutMilliseconds) == 1 && (descriptor.revents & POLLIN);
}

/* Runs batches until none is left; returns how many jobs ran. */
static size_t runMainQueue(void) {
  size_t total = 0;
  for (int batch = 0; batch < 100; ++batch) {
    size_t ran = corvan_main_queue_drain();
    if (ran == 0) break;
    total += ran;
  }
  return total;
}

int main(void) {
  check(corvan_main_queue_fd() >= 0, "the main queue has a descriptor");
  corvan_main_queue_set_wakeup(wakeup, NULL);

  check(corvan_liquid_glass_is_available(), "available by default");
  check(corvan_liquid_glass_update("lens", 10.0, 20.0, 100.0, 40.0, 20.0, "Label", 1.0, 0.5, 0.25,
                                   0.5, true, false, true),
        "update accepted");
  check(corvan_liquid_glass_update("other", 10.0, 80.0, 100.0, 40.0, 20.0, "Other", 0.0, 0.5, 1.0,
                                   0.5, false, true, false),
        "second update accepted");
  check(!corvan_liquid_glass_update(NULL, 0, 0, 1, 1, 0, "x", 0, 0, 0, 0, false, false, false),
        "null id refused");
  check(!corvan_liquid_glass_update("lens", 0, 0, 0.0, 1, 0, "x", 0, 0, 0, 0, false, false, false),
        "zero width refused");
  check(wakeups >= 1, "queuing woke the host");
  check(pending(1000), "the descriptor reads as pending");
  check(runMainQueue() >= 2, "both updates ran on this thread");
  check(!pending(0), "nothing is pending once the queue has run");

  check(corvan_liquid_glass_remove("lens"), "remove accepted");
  check(!corvan_liquid_glass_remove(NULL), "null remove refused");
  corvan_liquid_glass_remove_all();
  check(pending(1000), "the removals are pending");
  check(runMainQueue() >= 2, "both removals ran on this thread");
  check(!pending(0), "nothing is pending at the end");

  corvan_main_queue_set_wakeup(NULL, NULL);
  return failures == 0 ? 0 : 1;
}
