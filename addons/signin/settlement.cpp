// The settlements that both sign-in flows make the same way.
#include "addons/signin/flows.h"
#include "addons/signin/strings.h"

namespace signin {

const char* const kSignInOffMainThread = "signIn must be called on the main JavaScript thread.";
const char* const kSignInWebOffMainThread =
    "signInWeb must be called on the main JavaScript thread.";

// Handles made while settling live in this scope, so settling does not depend on a JavaScript
// callback being on the stack to release them.
SettlementScope::SettlementScope(napi_env env) : env_(env) {
  napi_open_handle_scope(env_, &scope_);
}

// An exception left pending would make later Node-API calls fail, so it is cleared and dropped
// here. Fetching it creates a handle, which is why this comes before the scope closes.
SettlementScope::~SettlementScope() {
  bool pending = false;
  napi_is_exception_pending(env_, &pending);
  if (pending) {
    napi_value exception = nullptr;
    napi_get_and_clear_last_exception(env_, &exception);
  }
  napi_close_handle_scope(env_, scope_);
}

void SetCancelled(napi_env env, napi_value result, bool value) {
  napi_value cancelled = nullptr;
  napi_get_boolean(env, value, &cancelled);
  DefineProperty(env, result, "cancelled", cancelled);
}

// Cancelling fulfils the promise with { cancelled: true } instead of rejecting it.
void ResolveCancelled(napi_env env, napi_deferred deferred) {
  SettlementScope scope(env);
  napi_value result = nullptr;
  napi_create_object(env, &result);
  SetCancelled(env, result, true);
  napi_resolve_deferred(env, deferred, result);
}

void RejectInScope(napi_env env, napi_deferred deferred, const std::string& message) {
  SettlementScope scope(env);
  RejectWithMessage(env, deferred, message);
}

}  // namespace signin
