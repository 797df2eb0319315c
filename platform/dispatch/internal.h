// Internals shared by the dispatch sources; not part of the seam's interface.
#pragma once

#include <functional>

#include "platform/dispatch/dispatch.h"

namespace dispatch::internal {

// The elastic worker pool behind the global queues, serial queues and tasks:
// a job never waits for a worker that is itself blocked in an await.
void submitToPool(Work job);

// The queue whose job the calling thread is running, for Queue::isCurrent.
class CurrentQueueScope {
 public:
  explicit CurrentQueueScope(const Queue* queue);
  ~CurrentQueueScope();
  static const Queue* current();

 private:
  const Queue* previous_;
};

}  // namespace dispatch::internal
