// The settlements that both sign-in flows make the same way.
#include "addons/signin/flows.h"
#include "addons/signin/strings.h"

namespace signin {

void SetCancelled(napi_env env, napi_value result, bool value) {
  napi_value cancelled = nullptr;
  napi_get_boolean(env, value, &cancelled);
  napi_set_named_property(env, result, "cancelled", cancelled);
}

void ResolveCancelled(napi_env env, napi_deferred deferred) {
  napi_handle_scope scope = nullptr;
  napi_open_handle_scope(env, &scope);
  napi_value result = nullptr;
  napi_create_object(env, &result);
  SetCancelled(env, result, true);
  napi_resolve_deferred(env, deferred, result);
  napi_close_handle_scope(env, scope);
}

void RejectInScope(napi_env env, napi_deferred deferred, const std::string& message) {
  napi_handle_scope scope = nullptr;
  napi_open_handle_scope(env, &scope);
  RejectWithMessage(env, deferred, message);
  napi_close_handle_scope(env, scope);
}

}  // namespace signin
