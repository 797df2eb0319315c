// The two sign-in flows and what they share.
#pragma once

#include <node_api.h>

#include <string>

#include "platform/appkit/appkit.h"

namespace signin {

// signIn: the native Sign in with Apple request.
napi_value SignInWithApple(napi_env env, napi_callback_info info);
// signInWeb: the web authentication session.
napi_value SignInWithAppleWeb(napi_env env, napi_callback_info info);

// The window the platform presents its sheet on: the key window, else the main
// window, else the first window; null when the application has none.
appkit::WindowPtr PresentationWindow();

// The call's environment and promise deferred, which each flow's delegate holds
// as plain handles (not owned) until it settles the promise.
class PromiseHandles {
 public:
  napi_env environment() const { return environment_; }
  void setEnvironment(napi_env environment) { environment_ = environment; }
  napi_deferred deferred() const { return deferred_; }
  void setDeferred(napi_deferred deferred) { deferred_ = deferred; }

 protected:
  napi_env environment_ = nullptr;
  napi_deferred deferred_ = nullptr;
};

// Sets a result object's "cancelled" key to the boolean.
void SetCancelled(napi_env env, napi_value result, bool value);
// The settlements both flows share, each inside a handle scope of its own:
// the cancellation result { cancelled: true }, and a rejection with a message.
void ResolveCancelled(napi_env env, napi_deferred deferred);
void RejectInScope(napi_env env, napi_deferred deferred, const std::string& message);

}  // namespace signin
