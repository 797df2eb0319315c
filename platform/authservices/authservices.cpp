/*
 * Links authorization controllers and web authentication sessions to the backend that does the
 * work. performRequests() and start() hand the object itself to the backend, and the ask and
 * complete methods lead back from there to the provider and the delegate. Both are held weakly, so
 * whoever sets them must keep them alive until the answer has come.
 */
#include "platform/authservices/authservices.h"

#include "platform/seam/backend_slot.h"

namespace authservices {

const AuthorizationScope kAuthorizationScopeFullName = "full_name";
const AuthorizationScope kAuthorizationScopeEmail = "email";
const std::string kAuthorizationErrorDomain = "com.apple.AuthenticationServices.AuthorizationError";
const std::string kWebAuthenticationSessionErrorDomain =
    "com.apple.AuthenticationServices.WebAuthenticationSession";

CORVAN_SEAM_BACKEND_SLOT(Backend, makeUnavailableBackend)

std::shared_ptr<AuthorizationAppleIDRequest> AuthorizationAppleIDProvider::createRequest() {
  return std::make_shared<AuthorizationAppleIDRequest>();
}

std::shared_ptr<AuthorizationController> AuthorizationController::create(
    std::vector<AuthorizationRequestPtr> requests) {
  std::shared_ptr<AuthorizationController> controller(new AuthorizationController);
  controller->requests_ = std::move(requests);
  return controller;
}

void AuthorizationController::setDelegate(std::weak_ptr<AuthorizationControllerDelegate> d) {
  delegate_ = std::move(d);
}

void AuthorizationController::setPresentationContextProvider(
    std::weak_ptr<AuthorizationControllerPresentationContextProviding> provider) {
  provider_ = std::move(provider);
}

void AuthorizationController::performRequests() {
  // Requires shared ownership, which create() provides; the pointer passed on lets the backend
  // keep the controller for a later answer.
  backend()->performRequests(shared_from_this());
}

appkit::WindowPtr AuthorizationController::askPresentationAnchor() {
  // Keeps the controller alive through the call, even if the provider drops the last outside
  // reference to it.
  auto self = shared_from_this();
  auto provider = provider_.lock();
  // Null also when no provider was set or it is already gone, so callers must handle a missing
  // window.
  return provider ? provider->presentationAnchorForAuthorizationController(*this) : nullptr;
}

void AuthorizationController::completeWithAuthorization(const Authorization& authorization) {
  auto self = shared_from_this();
  // The lock keeps the delegate alive for the whole call; if it is gone, the result is dropped
  // without notice.
  if (auto delegate = delegate_.lock()) {
    delegate->authorizationControllerDidCompleteWithAuthorization(*this, authorization);
  }
}

void AuthorizationController::completeWithError(const foundation::Error& error) {
  // Held for the same reason as on success: the delegate may release the controller while handling
  // the error.
  auto self = shared_from_this();
  if (auto delegate = delegate_.lock()) {
    delegate->authorizationControllerDidCompleteWithError(*this, error);
  }
}

std::shared_ptr<WebAuthenticationSession> WebAuthenticationSession::create(
    foundation::URL url, std::string callbackURLScheme, CompletionHandler completionHandler) {
  // Only stores the arguments; nothing reaches the backend until start().
  return std::shared_ptr<WebAuthenticationSession>(new WebAuthenticationSession(
      std::move(url), std::move(callbackURLScheme), std::move(completionHandler)));
}

void WebAuthenticationSession::setPresentationContextProvider(
    std::weak_ptr<WebAuthenticationPresentationContextProviding> provider) {
  provider_ = std::move(provider);
}

bool WebAuthenticationSession::start() {
  // The result is the backend's own answer, passed on unchanged.
  return backend()->startSession(shared_from_this());
}

appkit::WindowPtr WebAuthenticationSession::askPresentationAnchor() {
  auto self = shared_from_this();
  // Looked up anew at each request, so a provider set or replaced after start() is still the one
  // asked.
  auto provider = provider_.lock();
  return provider ? provider->presentationAnchorForWebAuthenticationSession(*this) : nullptr;
}

}  // namespace authservices
