// signIn: the native Sign in with Apple request, one at a time.
#include <memory>

#include "addons/signin/flows.h"
#include "addons/signin/strings.h"
#include "platform/authservices/authservices.h"
#include "platform/dispatch/dispatch.h"
#include "platform/node-host/node_host.h"

namespace signin {
namespace {

using authservices::AuthorizationAppleIDCredential;
using authservices::AuthorizationController;
using authservices::AuthorizationControllerPtr;

const char* const kErrorDomain = "io.corvan.signin-addon";

// Receives the outcome of one native request and settles the promise of the call that made it.
// Both completion callbacks end in one of the three finish methods; each settles only if the
// environment still exists, then cleans up either way, so that a new request is accepted after any
// outcome.
class CorvanAppleAuthDelegate final
    : public authservices::AuthorizationControllerDelegate,
      public authservices::AuthorizationControllerPresentationContextProviding,
      public PromiseHandles {
 public:
  // Looked up when the controller asks, not when signIn is called, so it reflects the windows of
  // that moment. It may be null.
  appkit::WindowPtr presentationAnchorForAuthorizationController(
      AuthorizationController&) override {
    return PresentationWindow();
  }

  void finishWithCredential(const AuthorizationAppleIDCredential& credential);
  void finishCancelled();
  void finishWithError(const foundation::Error& error);

  void authorizationControllerDidCompleteWithAuthorization(
      AuthorizationController& controller,
      const authservices::Authorization& authorization) override;
  void authorizationControllerDidCompleteWithError(AuthorizationController& controller,
                                                   const foundation::Error& error) override;

  void setAuthorizationController(AuthorizationControllerPtr controller) {
    authorizationController_ = std::move(controller);
  }

 private:
  void settleWithCredential(const AuthorizationAppleIDCredential& credential);
  void cleanUp();

  // Keeps the controller alive while the request runs, since StartAuthorization holds it only in a
  // local variable; cleanUp() lets go of it.
  AuthorizationControllerPtr authorizationController_;
};

// Set while a native request is active; read and written on the main thread
// only. Never destroyed: the process may exit while a request is pending.
std::shared_ptr<CorvanAppleAuthDelegate>& activeAuthorizationDelegate =
    *new std::shared_ptr<CorvanAppleAuthDelegate>;

bool HasText(const std::optional<std::string>& text) {
  return text && !text->empty();
}

void CorvanAppleAuthDelegate::finishWithCredential(
    const AuthorizationAppleIDCredential& credential) {
  if (canSettle()) settleWithCredential(credential);
  cleanUp();
}

void CorvanAppleAuthDelegate::settleWithCredential(
    const AuthorizationAppleIDCredential& credential) {
  napi_env env = environment();
  // Opened before the first value is created, so that the handles made below belong to it: the
  // completion runs outside any JavaScript call that would supply a scope.
  SettlementScope scope(env);
  napi_value result = nullptr;
  napi_create_object(env, &result);
  SetCancelled(env, result, false);
  SetStringProperty(env, result, "identityToken", StringFromData(credential.identityToken));
  SetStringProperty(env, result, "authorizationCode", StringFromData(credential.authorizationCode));
  SetStringProperty(env, result, "appleUserId", credential.user);
  SetStringProperty(env, result, "email", credential.email);
  // Apple supplies the name only the first time a user authorises an app, so later sign-ins
  // usually come without it. The fullName key is set if either part has text, a family name alone
  // being enough, and is left out otherwise.
  const auto& name = credential.fullName;
  if (name && (HasText(name->givenName) || HasText(name->familyName))) {
    napi_value fullName = nullptr;
    napi_create_object(env, &fullName);
    SetStringProperty(env, fullName, "givenName", name->givenName);
    SetStringProperty(env, fullName, "familyName", name->familyName);
    DefineProperty(env, result, "fullName", fullName);
  }
  napi_resolve_deferred(env, deferred(), result);
}

void CorvanAppleAuthDelegate::finishCancelled() {
  if (canSettle()) ResolveCancelled(environment(), deferred());
  cleanUp();
}

void CorvanAppleAuthDelegate::finishWithError(const foundation::Error& error) {
  if (canSettle()) {
    RejectInScope(environment(), deferred(),
                  error.localizedDescriptionIfSet().value_or("Sign in with Apple failed."));
  }
  cleanUp();
}

void CorvanAppleAuthDelegate::authorizationControllerDidCompleteWithAuthorization(
    AuthorizationController&, const authservices::Authorization& authorization) {
  // The cast yields null for another kind of credential as well as for none, and both are
  // rejected. A missing and an empty identity token are rejected alike, while a missing
  // authorization code does not stop the sign-in.
  auto credential =
      std::dynamic_pointer_cast<AuthorizationAppleIDCredential>(authorization.credential());
  if (!credential) {
    finishWithError(foundation::Error::withDescription(
        kErrorDomain, 1, "Apple returned an unsupported credential."));
  } else if (!credential->identityToken || credential->identityToken->empty()) {
    finishWithError(foundation::Error::withDescription(kErrorDomain, 2,
                                                       "Apple did not return an identity token."));
  } else {
    finishWithCredential(*credential);
  }
}

void CorvanAppleAuthDelegate::authorizationControllerDidCompleteWithError(
    AuthorizationController&, const foundation::Error& error) {
  // Any domain: the cancellation is recognised by its code alone.
  if (error.code() == authservices::kAuthorizationErrorCanceled) {
    // A cancellation resolves the promise with cancelled set to true; it does not reject it.
    finishCancelled();
  } else {
    finishWithError(error);
  }
}

// The controller keeps this delegate alive while it calls into it, so clearing
// the guard (possibly the last owner) is safe as the very last step. A delegate
// whose environment went away no longer holds the guard, which may by now be
// another request's.
void CorvanAppleAuthDelegate::cleanUp() {
  authorizationController_ = nullptr;
  // If request A lost its environment and request B has started since, A's late completion finds B
  // in the guard and leaves it there.
  if (activeAuthorizationDelegate.get() == this) activeAuthorizationDelegate = nullptr;
}

void StartAuthorization(const std::shared_ptr<CorvanAppleAuthDelegate>& delegate) {
  // The environment may have been torn down between signIn and this turn of the queue; no request
  // is started then.
  if (!delegate->canSettle()) return;
  auto provider = std::make_shared<authservices::AuthorizationAppleIDProvider>();
  auto request = provider->createRequest();
  request->setRequestedScopes(
      {authservices::kAuthorizationScopeFullName, authservices::kAuthorizationScopeEmail});
  auto controller = AuthorizationController::create({request});
  // Both roles are set before performRequests(), so that the outcome and the question of which
  // window to use have a receiver.
  controller->setDelegate(delegate);
  controller->setPresentationContextProvider(delegate);
  delegate->setAuthorizationController(controller);
  controller->performRequests();
}

}  // namespace

// Leaves a request of another environment alone. The handles are cleared first, while the guard
// still holds the delegate; a queued start or the controller may keep the delegate longer, and
// canSettle() then makes it drop whatever arrives.
void ForgetAuthorizationRequest(napi_env env) {
  if (!activeAuthorizationDelegate || activeAuthorizationDelegate->environment() != env) return;
  activeAuthorizationDelegate->forgetEnvironment();
  activeAuthorizationDelegate = nullptr;
}

napi_value SignInWithApple(napi_env env, napi_callback_info) {
  napi_value promise = nullptr;
  napi_deferred deferred = nullptr;
  if (napi_create_promise(env, &deferred, &promise) != napi_ok) return nullptr;
  // Comes before any look at the guard, which may be read on the main thread only.
  if (!nodehost::attach(env)) {
    RejectWithMessage(env, deferred, kSignInOffMainThread);
    return promise;
  }
  if (activeAuthorizationDelegate) {
    RejectWithMessage(env, deferred, "A Sign in with Apple request is already active.");
    return promise;
  }
  auto delegate = std::make_shared<CorvanAppleAuthDelegate>();
  delegate->setEnvironment(env);
  delegate->setDeferred(deferred);
  // Claimed now and not when the job runs, so that a second call made before that turn is already
  // refused.
  activeAuthorizationDelegate = delegate;
  // Always a later turn, so the promise is never settled before it is returned.
  dispatch::mainQueue()->async([delegate] { StartAuthorization(delegate); });
  return promise;
}

}  // namespace signin
