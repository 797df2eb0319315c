// CoreGraphics' screen-capture access request.
#pragma once

#include <functional>
#include <memory>
#include <string>

namespace coregraphics {

class AccessBackend {
 public:
  virtual ~AccessBackend() = default;
  virtual bool requestScreenCaptureAccess() = 0;
};

void installAccessBackend(std::shared_ptr<AccessBackend> backend);
// CGRequestScreenCaptureAccess: asks for access and answers granted or not.
bool requestScreenCaptureAccess();

// Granted when the sound server accepts a connection within a few seconds. The
// server string is as for capture::makePulseBackend.
std::shared_ptr<AccessBackend> makePulseAccessBackend(std::string server = {});

}  // namespace coregraphics
