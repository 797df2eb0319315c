// CoreGraphics' screen-capture access request.
#pragma once

#include <functional>
#include <memory>
#include <string>

namespace coregraphics {

class Backend {
 public:
  virtual ~Backend() = default;
  virtual bool requestScreenCaptureAccess() = 0;
};

void installBackend(std::shared_ptr<Backend> backend);
// The installed backend; the pulse access check when none was installed.
std::shared_ptr<Backend> backend();
// CGRequestScreenCaptureAccess: asks for access and answers granted or not.
bool requestScreenCaptureAccess();

// Granted when the sound server accepts a connection within a few seconds. The
// server string is as for capture::makePulseBackend.
std::shared_ptr<Backend> makePulseAccessBackend(std::string server = {});

}  // namespace coregraphics
