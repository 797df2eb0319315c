// The service on this machine: Linux has no Sign in with Apple, so a request
// fails with an error that says so and a web session refuses to start.
#include "platform/authservices/authservices.h"
#include "platform/dispatch/dispatch.h"

namespace authservices {
namespace {

class UnavailableBackend final : public Backend {
 public:
  void performRequests(const AuthorizationControllerPtr& controller) override {
    dispatch::mainQueue()->async([controller] {
      controller->completeWithError(foundation::Error::withDescription(
          kAuthorizationErrorDomain, kAuthorizationErrorNotHandled,
          "Sign in with Apple is not available on this system."));
    });
  }
  bool startSession(const WebAuthenticationSessionPtr&) override { return false; }
};

}  // namespace

std::shared_ptr<Backend> makeUnavailableBackend() {
  return std::make_shared<UnavailableBackend>();
}

}  // namespace authservices
