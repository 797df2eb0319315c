// signInWeb: a web authentication session that ends at a callback URL, one at a time.
#include <memory>

#include "addons/signin/flows.h"
#include "addons/signin/strings.h"
#include "platform/authservices/authservices.h"
#include "platform/dispatch/dispatch.h"
#include "platform/node-host/node_host.h"

namespace signin {
namespace {

using authservices::WebAuthenticationSession;
using authservices::WebAuthenticationSessionPtr;

const char* const kWebErrorDomain = "io.corvan.apple-web-auth";

class CorvanWebAuthDelegate final
    : public authservices::WebAuthenticationPresentationContextProviding,
      public PromiseHandles {
 public:
  appkit::WindowPtr presentationAnchorForWebAuthenticationSession(
      WebAuthenticationSession&) override {
    return PresentationWindow();
  }
  void finishWithCallbackURL(const foundation::URL& callbackURL);
  void finishWebAuthCancelled();
  void finishWebAuthWithError(const foundation::Error& error);

  void setAuthenticationSession(WebAuthenticationSessionPtr session) {
    authenticationSession_ = std::move(session);
  }

 private:
  void cleanUp();

  WebAuthenticationSessionPtr authenticationSession_;
};

// Set while a web request is active; read and written on the main thread
// only. Never destroyed: the process may exit while a request is pending.
std::shared_ptr<CorvanWebAuthDelegate>& activeWebAuthDelegate =
    *new std::shared_ptr<CorvanWebAuthDelegate>;

void CorvanWebAuthDelegate::finishWithCallbackURL(const foundation::URL& callbackURL) {
  if (canSettle()) {
    napi_env env = environment();
    SettlementScope scope(env);
    napi_value result = nullptr;
    napi_create_object(env, &result);
    SetCancelled(env, result, false);
    SetStringProperty(env, result, "callbackUrl", callbackURL.absoluteString());
    napi_resolve_deferred(env, deferred(), result);
  }
  cleanUp();
}

void CorvanWebAuthDelegate::finishWebAuthCancelled() {
  if (canSettle()) ResolveCancelled(environment(), deferred());
  cleanUp();
}

void CorvanWebAuthDelegate::finishWebAuthWithError(const foundation::Error& error) {
  if (canSettle()) {
    RejectInScope(environment(), deferred(),
                  error.localizedDescriptionIfSet().value_or("Apple authorization failed."));
  }
  cleanUp();
}

// Breaks the delegate-session-handler cycle, then frees the flow, unless the
// guard has passed to another request since this one's environment went away.
void CorvanWebAuthDelegate::cleanUp() {
  authenticationSession_ = nullptr;
  if (activeWebAuthDelegate.get() == this) activeWebAuthDelegate = nullptr;
}

void CompleteSession(const std::shared_ptr<CorvanWebAuthDelegate>& delegate,
                     const std::optional<foundation::URL>& callbackURL,
                     const foundation::OptionalError& error) {
  if (error) {
    if (error->domain() == authservices::kWebAuthenticationSessionErrorDomain &&
        error->code() == authservices::kWebAuthenticationSessionErrorCanceledLogin) {
      delegate->finishWebAuthCancelled();
    } else {
      delegate->finishWebAuthWithError(*error);
    }
  } else if (callbackURL) {
    delegate->finishWithCallbackURL(*callbackURL);
  } else {
    delegate->finishWebAuthWithError(foundation::Error::withDescription(
        kWebErrorDomain, 1, "Apple authorization returned no callback URL."));
  }
}

void StartSession(const std::string& urlString, const std::string& callbackScheme,
                  const std::shared_ptr<CorvanWebAuthDelegate>& delegate) {
  if (!delegate->canSettle()) return;
  auto url = foundation::URL::URLWithString(urlString);
  if (!url) {
    RejectInScope(delegate->environment(), delegate->deferred(),
                  "Apple authorization URL is invalid.");
    activeWebAuthDelegate = nullptr;
    return;
  }
  // The handler may be called on any thread, also while the process exits; it
  // only hops to the main queue, taken here, so the settlement always comes in
  // a later turn there.
  auto session = WebAuthenticationSession::create(
      *url, callbackScheme,
      [delegate, mainQueue = dispatch::mainQueue()](std::optional<foundation::URL> callbackURL,
                                                    foundation::OptionalError error) {
        mainQueue->async(
            [error, delegate, callbackURL] { CompleteSession(delegate, callbackURL, error); });
      });
  session->setPresentationContextProvider(delegate);
  session->setPrefersEphemeralWebBrowserSession(false);
  delegate->setAuthenticationSession(session);
  if (!session->start()) {
    delegate->finishWebAuthWithError(foundation::Error::withDescription(
        kWebErrorDomain, 2, "Apple authorization session could not start."));
  }
}

}  // namespace

void ForgetWebAuthRequest(napi_env env) {
  if (!activeWebAuthDelegate || activeWebAuthDelegate->environment() != env) return;
  activeWebAuthDelegate->forgetEnvironment();
  // The session's handler owns the delegate until the session ends; without the
  // session the cycle is broken, and a late completion finds nothing to settle.
  activeWebAuthDelegate->setAuthenticationSession(nullptr);
  activeWebAuthDelegate = nullptr;
}

napi_value SignInWithAppleWeb(napi_env env, napi_callback_info info) {
  napi_value promise = nullptr;
  napi_deferred deferred = nullptr;
  if (napi_create_promise(env, &deferred, &promise) != napi_ok) return nullptr;
  if (!nodehost::attach(env)) {
    RejectWithMessage(env, deferred, kSignInWebOffMainThread);
    return promise;
  }

  size_t argc = 2;
  napi_value argv[2] = {nullptr, nullptr};
  napi_get_cb_info(env, info, &argc, argv, nullptr, nullptr);
  Text urlString = argc >= 1 ? StringFromArgument(env, argv[0]) : std::nullopt;
  Text callbackScheme = argc >= 2 ? StringFromArgument(env, argv[1]) : std::nullopt;

  if (!urlString || urlString->empty() || !callbackScheme || callbackScheme->empty()) {
    RejectWithMessage(env, deferred, "Apple authorization URL and callback scheme are required.");
    return promise;
  }
  if (activeWebAuthDelegate) {
    RejectWithMessage(env, deferred, "An Apple authorization request is already active.");
    return promise;
  }
  auto delegate = std::make_shared<CorvanWebAuthDelegate>();
  delegate->setEnvironment(env);
  delegate->setDeferred(deferred);
  activeWebAuthDelegate = delegate;
  dispatch::mainQueue()->async([url = *urlString, scheme = *callbackScheme, delegate] {
    StartSession(url, scheme, delegate);
  });
  return promise;
}

}  // namespace signin
