#include "platform/coregraphics/coregraphics.h"

#include <mutex>

#include "platform/foundation/foundation.h"

namespace coregraphics {

namespace {
std::mutex installed_mutex;
std::shared_ptr<AccessBackend> installed;
}  // namespace

void installAccessBackend(std::shared_ptr<AccessBackend> backend) {
  std::lock_guard lock(installed_mutex);
  installed = std::move(backend);
}

bool requestScreenCaptureAccess() {
  std::shared_ptr<AccessBackend> backend;
  {
    std::lock_guard lock(installed_mutex);
    backend = installed;
  }
  if (!backend)
    throw foundation::Exception("NSInternalInconsistencyException",
                                "no screen-capture access backend is installed");
  return backend->requestScreenCaptureAccess();
}

}  // namespace coregraphics
