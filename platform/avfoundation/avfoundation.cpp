#include "platform/avfoundation/avfoundation.h"

#include "platform/foundation/backend_slot.h"

namespace avfoundation {
namespace {
foundation::BackendSlot<Backend> installed;
}  // namespace

void installBackend(std::shared_ptr<Backend> backend) {
  installed.install(std::move(backend));
}

std::shared_ptr<Backend> backend() {
  // FFmpeg writes the files unless the program or a test chose another backend.
  return installed.getOr(makeFFmpegBackend);
}

}  // namespace avfoundation
