// The one place a seam keeps the backend that the program's entry or the test
// fixture chose for it.
#pragma once

#include <memory>
#include <mutex>
#include <string>

#include "platform/foundation/foundation.h"

namespace foundation {

template <typename Backend>
class BackendSlot {
 public:
  void install(std::shared_ptr<Backend> backend) {
    std::lock_guard lock(mutex_);
    backend_ = std::move(backend);
  }

  // The installed backend, or the one `makeDefault` makes on first use.
  template <typename MakeDefault>
  std::shared_ptr<Backend> getOr(MakeDefault&& makeDefault) {
    std::lock_guard lock(mutex_);
    if (!backend_) backend_ = makeDefault();
    return backend_;
  }

  // The installed backend; raises the platform's exception when there is none.
  std::shared_ptr<Backend> get(const std::string& what) {
    std::lock_guard lock(mutex_);
    if (!backend_) {
      throw Exception("NSInternalInconsistencyException", "no " + what + " backend is installed");
    }
    return backend_;
  }

 private:
  std::mutex mutex_;
  std::shared_ptr<Backend> backend_;
};

}  // namespace foundation
