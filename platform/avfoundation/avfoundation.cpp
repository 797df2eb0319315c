#include "platform/avfoundation/avfoundation.h"

#include <mutex>

namespace avfoundation {

namespace {
std::mutex backendMutex;
std::shared_ptr<Backend> installedBackend;
}  // namespace

void installBackend(std::shared_ptr<Backend> backend) {
  std::lock_guard lock(backendMutex);
  installedBackend = std::move(backend);
}

std::shared_ptr<Backend> backend() {
  std::lock_guard lock(backendMutex);
  // FFmpeg writes the files unless the program or a test chose another backend.
  if (!installedBackend) installedBackend = makeFFmpegBackend();
  return installedBackend;
}

}  // namespace avfoundation
