/* The main dispatch queue for C and C++ hosts whose own loop runs on the main
   thread: learn when jobs are pending, then run them there. */
#ifndef CORVAN_MAIN_QUEUE_H
#define CORVAN_MAIN_QUEUE_H

#include <stddef.h>

#if defined(__GNUC__)
#define CORVAN_MAIN_QUEUE_EXPORT __attribute__((visibility("default")))
#else
#define CORVAN_MAIN_QUEUE_EXPORT
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Runs the main-queue jobs pending now, not those they queue, and returns how many ran.
   Call it on the host's main thread: the calling thread becomes the one servicing the queue. */
CORVAN_MAIN_QUEUE_EXPORT size_t corvan_main_queue_drain(void);

/* A descriptor that polls readable while main-queue jobs are pending; the drain reads it,
   the host only polls it. -1 when it could not be made. */
CORVAN_MAIN_QUEUE_EXPORT int corvan_main_queue_fd(void);

/* Sets the function called, on any thread, whenever a job is queued to an idle main queue
   (and again after a drain that left jobs behind). NULL removes it. */
CORVAN_MAIN_QUEUE_EXPORT void corvan_main_queue_set_wakeup(void (*wakeup)(void* context),
                                                           void* context);

#ifdef __cplusplus
}
#endif

#endif
