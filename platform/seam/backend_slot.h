// The one way every seam keeps its backend. The program's entry or a test
// fixture installs one; until then, and after installing null, the seam uses
// `makeDefault`'s: the real Linux backend where there is one, else the
// documented stand-in. Nothing here throws for want of a backend.
//
// The slot lives in the seam's own library (define it in the seam's .cpp with
// CORVAN_SEAM_BACKEND_SLOT), so a test double built as another library installs
// itself into the same slot the production code reads.
#pragma once

#include <memory>
#include <mutex>

namespace seam {

template <typename Backend, std::shared_ptr<Backend> (*makeDefault)()>
class BackendSlot {
 public:
  static void install(std::shared_ptr<Backend> backend) {
    auto& slot = state();
    std::lock_guard lock(slot.mutex);
    slot.backend = std::move(backend);
  }

  static std::shared_ptr<Backend> get() {
    auto& slot = state();
    std::lock_guard lock(slot.mutex);
    if (!slot.backend) slot.backend = makeDefault();
    return slot.backend;
  }

 private:
  struct State {
    std::mutex mutex;
    std::shared_ptr<Backend> backend;
  };
  // Never destroyed: threads still running at exit may ask for the backend.
  static State& state() {
    static auto* slot = new State;
    return *slot;
  }
};

}  // namespace seam

// Defines the seam's installBackend and backend(), declared in its header, in
// the namespace where it is expanded.
#define CORVAN_SEAM_BACKEND_SLOT(Backend, makeDefault)                      \
  void installBackend(std::shared_ptr<Backend> backend) {                   \
    ::seam::BackendSlot<Backend, makeDefault>::install(std::move(backend)); \
  }                                                                         \
  std::shared_ptr<Backend> backend() {                                      \
    return ::seam::BackendSlot<Backend, makeDefault>::get();                \
  }
