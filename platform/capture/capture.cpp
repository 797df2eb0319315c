/*
 * Registers the libpulse backend factory as the default behind this module's backend slot.
 */
#include "platform/capture/capture.h"

#include "platform/seam/backend_slot.h"

namespace capture {
namespace {

std::shared_ptr<Backend> makeDefaultBackend() {
  return makePulseBackend();
}

}  // namespace

CORVAN_SEAM_BACKEND_SLOT(Backend, makeDefaultBackend)

}  // namespace capture
