#include "platform/capture/pulse_connection.h"
#include "platform/coregraphics/coregraphics.h"

namespace coregraphics {

namespace {

class PulseAccessBackend final : public AccessBackend {
 public:
  explicit PulseAccessBackend(std::string server) : server_(std::move(server)) {}

  bool requestScreenCaptureAccess() override {
    foundation::Error error;
    return capture::pulse::Connection::open(server_, capture::pulse::kRequestTimeout, &error) !=
           nullptr;
  }

 private:
  const std::string server_;
};

}  // namespace

std::shared_ptr<AccessBackend> makePulseAccessBackend(std::string server) {
  return std::make_shared<PulseAccessBackend>(std::move(server));
}

}  // namespace coregraphics
