#include <mutex>

#include "platform/capture/capture.h"

namespace capture {

namespace {
std::mutex installed_mutex;
std::shared_ptr<Backend> installed;
}  // namespace

void installBackend(std::shared_ptr<Backend> backend) {
  std::lock_guard lock(installed_mutex);
  installed = std::move(backend);
}

std::shared_ptr<Backend> backend() {
  std::lock_guard lock(installed_mutex);
  if (!installed)
    throw foundation::Exception("NSInternalInconsistencyException",
                                "no capture backend is installed");
  return installed;
}

}  // namespace capture
