/*
 * Provides the AVFoundation backend slot, with FFmpeg as its default.
 */
#include "platform/avfoundation/avfoundation.h"

#include "platform/seam/backend_slot.h"

namespace avfoundation {

CORVAN_SEAM_BACKEND_SLOT(Backend, makeFFmpegBackend)

}  // namespace avfoundation
