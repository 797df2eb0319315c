// signInWeb: a web authentication session that ends at a callback URL, one at a time.
#include <memory>

#include "addons/signin/flows.h"
#include "addons/signin/strings.h"
#include "platform/authservices/authservices.h"
#include "platform/dispatch/dispatch.h"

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

  const WebAuthenticationSessionPtr& authenticationSession() const {
    return authenticationSession_;
  }
  void setAuthenticationSession(WebAuthenticationSessionPtr session) {
    authenticationSession_ = std::move(session);
  }

 private:
  void cleanUp();

  WebAuthenticationSessionPtr authenticationSession_;
};

// Set while a web request is active; read and written on the main thread only.
std::shared_ptr<CorvanWebAuthDelegate> activeWebAuthDelegate;

void CorvanWebAuthDelegate::finishWithCallbackURL(const foundation::URL& callbackURL) {
  napi_env env = environment_;
  napi_handle_scope scope = nullptr;
  napi_open_handle_scope(env, &scope);
  napi_value result = nullptr;
  napi_create_object(env, &result);
  SetCancelled(env, result, false);
  SetStringProperty(env, result, "callbackUrl", callbackURL.absoluteString());
  napi_resolve_deferred(env, deferred_, result);
  napi_close_handle_scope(env, scope);
  cleanUp();
}

void CorvanWebAuthDelegate::finishWebAuthCancelled() {
  ResolveCancelled(environment_, deferred_);
  cleanUp();
}

void CorvanWebAuthDelegate::finishWebAuthWithError(const foundation::Error& error) {
  RejectInScope(environment_, deferred_,
                error.localizedDescriptionIfSet().value_or("Apple authorization failed."));
  cleanUp();
}

// Breaks the delegate-session-handler cycle, then frees the flow.
void CorvanWebAuthDelegate::cleanUp() {
  authenticationSession_ = nullptr;
  activeWebAuthDelegate = nullptr;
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
  auto url = foundation::URL::URLWithString(urlString);
  if (!url) {
    RejectInScope(delegate->environment(), delegate->deferred(),
                  "Apple authorization URL is invalid.");
    activeWebAuthDelegate = nullptr;
    return;
  }
  // The handler may be called on any thread; it only hops to the main queue,
  // so the settlement always comes in a later turn there.
  auto session = WebAuthenticationSession::create(
      *url, callbackScheme,
      [delegate](std::optional<foundation::URL> callbackURL, foundation::OptionalError error) {
        dispatch::mainQueue()->async(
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

napi_value SignInWithAppleWeb(napi_env env, napi_callback_info info) {
  napi_value promise = nullptr;
  napi_deferred deferred = nullptr;
  napi_create_promise(env, &deferred, &promise);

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
