// signin-addon: signIn and signInWeb, each returning a promise that is settled
// on the main thread, which must be the host's JavaScript thread.
#include "addons/common/module_entry.h"
#include "addons/signin/flows.h"
#include "platform/node-host/node_host.h"

namespace {

const napi_property_descriptor kProperties[] = {
    {"signIn", nullptr, signin::SignInWithApple, nullptr, nullptr, nullptr, napi_default, nullptr},
    {"signInWeb", nullptr, signin::SignInWithAppleWeb, nullptr, nullptr, nullptr, napi_default,
     nullptr},
};

// Runs on the environment's JavaScript thread while it is torn down, before any
// other environment may service the main queue; it makes no Node-API call.
void ForgetRequests(void* env) {
  if (!nodehost::isServicingThread()) return;  // its requests were all refused
  signin::ForgetAuthorizationRequest(static_cast<napi_env>(env));
  signin::ForgetWebAuthRequest(static_cast<napi_env>(env));
}

napi_value Initialize(napi_env env, napi_value exports) {
  nodehost::attach(env);
  napi_add_env_cleanup_hook(env, ForgetRequests, env);
  napi_define_properties(env, exports, sizeof kProperties / sizeof kProperties[0], kProperties);
  return exports;
}

}  // namespace

CORVAN_ADDON_MODULE_ENTRY(Initialize)
