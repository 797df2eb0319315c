/*
 * Forwards each screen-capture access request to the current backend, with the pulse access check
 * serving as the default.
 */
#include "platform/coregraphics/coregraphics.h"

#include "platform/seam/backend_slot.h"

namespace coregraphics {
namespace {

std::shared_ptr<Backend> makeDefaultBackend() {
  return makePulseAccessBackend();
}

}  // namespace

CORVAN_SEAM_BACKEND_SLOT(Backend, makeDefaultBackend)

bool requestScreenCaptureAccess() {
  return backend()->requestScreenCaptureAccess();
}

}  // namespace coregraphics
