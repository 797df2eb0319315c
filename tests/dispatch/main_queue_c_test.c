/* A plain C11 host of the main queue through its C header: the descriptor, the
   wakeup and the bounded drain. Exits 0 when every check holds. */
#include <poll.h>
#include <pthread.h>
#include <stdatomic.h>
#include <stdio.h>

#include "platform/dispatch/corvan_main_queue.h"

/* Runs the main queue the way a host's event loop would: poll the descriptor, take the wakeup
   callback, then drain. Jobs are queued through the C++ helper declared here, first from a second
   thread and then from inside a running job. Failed checks add to a counter that decides the exit
   status, so one failure doesn't hide the later ones. */
void corvan_test_queue_main_job(void (*job)(void*), void* context);

static int failures = 0;
static atomic_int wakeups = 0;
static int runs = 0;

static void check(int condition, const char* what) {
  if (!condition) {
    fprintf(stderr, "failed: %s\n", what);
    ++failures;
  }
}

/* A zero timeout makes poll report the present state without waiting. */
static int readable(int fd) {
  struct pollfd p = {fd, POLLIN, 0};
  return poll(&p, 1, 0) == 1 && (p.revents & POLLIN);
}

static void wakeup(void* context) {
  check(context == &wakeups, "the wakeup gets its context");
  atomic_fetch_add(&wakeups, 1);
}

static void count(void* context) {
  (void)context;
  ++runs;
}

static void repost(void* context) {
  (void)context;
  /* Runs 1 to 4 queue the job again and the fifth doesn't, so one post gives five runs. */
  if (++runs < 5) corvan_test_queue_main_job(repost, NULL);
}

static void* produce(void* context) {
  (void)context;
  for (int i = 0; i < 3; ++i) corvan_test_queue_main_job(count, NULL);
  return NULL;
}

int main(void) {
  const int fd = corvan_main_queue_fd();
  check(fd >= 0, "a descriptor to poll");
  /* Clears anything already pending, so that the descriptor starts out unreadable. */
  corvan_main_queue_drain();
  check(!readable(fd), "not readable while nothing is pending");

  corvan_main_queue_set_wakeup(wakeup, &wakeups);
  pthread_t producer;
  pthread_create(&producer, NULL, produce, NULL);
  pthread_join(producer, NULL);
  /* Three jobs give one wakeup, because only the first finds the queue idle. */
  check(atomic_load(&wakeups) == 1, "one wakeup for jobs queued to an idle queue");
  check(readable(fd), "readable while jobs are pending");
  check(runs == 0, "nothing runs before the drain");
  check(corvan_main_queue_drain() == 3, "the drain runs the three pending jobs");
  check(runs == 3, "the jobs ran");
  check(!readable(fd), "not readable once drained");

  /* A job that queues itself again runs once per drain; the host is woken for the rest. */
  runs = 0;
  corvan_test_queue_main_job(repost, NULL);
  for (int i = 1; i <= 5; ++i) {
    const int before = atomic_load(&wakeups);
    check(corvan_main_queue_drain() == 1, "one job per drain");
    check(runs == i, "the reposted job ran once more");
    /* After drains 1 to 4 a reposted job is pending, so the host needs both a new wakeup and a
       readable descriptor. */
    if (i < 5) check(atomic_load(&wakeups) > before && readable(fd), "asked to come back");
  }
  check(corvan_main_queue_drain() == 0, "nothing left");

  corvan_main_queue_set_wakeup(NULL, NULL);
  const int before = atomic_load(&wakeups);
  corvan_test_queue_main_job(count, NULL);
  check(atomic_load(&wakeups) == before, "no wakeup once removed");
  corvan_main_queue_drain();
  return failures == 0 ? 0 : 1;
}
