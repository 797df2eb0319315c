/*
 * Answers the access request by trying to open a sound server connection, afresh on each request.
 */
#include "platform/coregraphics/coregraphics.h"
#include "platform/pulse/pulse_connection.h"

namespace coregraphics {

namespace {

class PulseBackend final : public Backend {
 public:
  explicit PulseBackend(std::string server) : server_(std::move(server)) {}

  bool requestScreenCaptureAccess() override {
    foundation::Error error;
    // Only null or non-null counts; whatever open puts in error is discarded.
    return pulse::Connection::open(server_, pulse::kRequestTimeout, &error) != nullptr;
  }

 private:
  const std::string server_;
};

}  // namespace

std::shared_ptr<Backend> makePulseAccessBackend(std::string server) {
  return std::make_shared<PulseBackend>(std::move(server));
}

}  // namespace coregraphics
