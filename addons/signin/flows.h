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

// The environment is being torn down: each flow lets go of a request that the
// environment made, so that the next request is accepted and a late completion
// is dropped without touching the environment. Called on its JavaScript thread.
void ForgetAuthorizationRequest(napi_env env);
void ForgetWebAuthRequest(napi_env env);

// The window the platform presents its sheet on: the key window, else the main
// window, else the first window; null when the application has none.
appkit::WindowPtr PresentationWindow();

// The call's environment and promise deferred, which each flow's delegate holds
// as plain handles (not owned) until it settles the promise or the environment
// goes away.
class PromiseHandles {
 public:
  napi_env environment() const { return environment_; }
  void setEnvironment(napi_env environment) { environment_ = environment; }
  napi_deferred deferred() const { return deferred_; }
  void setDeferred(napi_deferred deferred) { deferred_ = deferred; }

  // False once the environment is gone: the promise went with it.
  bool canSettle() const { return environment_ && deferred_; }
  void forgetEnvironment() {
    environment_ = nullptr;
    deferred_ = nullptr;
  }

 private:
  napi_env environment_ = nullptr;
  napi_deferred deferred_ = nullptr;
};

// A settlement made outside any JavaScript call: its own handle scope, and an
// exception that JavaScript raised meanwhile is cleared here, so that it never
// surfaces in a later, unrelated call.
class SettlementScope {
 public:
  explicit SettlementScope(napi_env env);
  ~SettlementScope();
  SettlementScope(const SettlementScope&) = delete;
  SettlementScope& operator=(const SettlementScope&) = delete;

 private:
  napi_env env_;
  napi_handle_scope scope_ = nullptr;
};

// Sets a result object's "cancelled" key to the boolean.
void SetCancelled(napi_env env, napi_value result, bool value);
// The settlements both flows share, each in a settlement scope of its own:
// the cancellation result { cancelled: true }, and a rejection with a message.
void ResolveCancelled(napi_env env, napi_deferred deferred);
void RejectInScope(napi_env env, napi_deferred deferred, const std::string& message);

// Both functions refuse a call from any JavaScript thread but the one that
// services the main queue: their promises are settled there.
extern const char* const kSignInOffMainThread;
extern const char* const kSignInWebOffMainThread;

}  // namespace signin
