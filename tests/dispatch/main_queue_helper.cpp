// Lets the C test of the main-queue header queue jobs, as the platform's own
// callers (the overlay, the addons) do from C++.
#include "platform/dispatch/dispatch.h"

extern "C" void corvan_test_queue_main_job(void (*job)(void*), void* context) {
  dispatch::mainQueue()->async([job, context] { job(context); });
}
