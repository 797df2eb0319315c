// signin-addon: signIn and signInWeb, each returning a promise that is settled
// on the main thread, which must be the host's JavaScript thread.
#include "addons/common/module_entry.h"
#include "addons/signin/flows.h"

namespace {

const napi_property_descriptor kProperties[] = {
    {"signIn", nullptr, signin::SignInWithApple, nullptr, nullptr, nullptr, napi_default, nullptr},
    {"signInWeb", nullptr, signin::SignInWithAppleWeb, nullptr, nullptr, nullptr, napi_default,
     nullptr},
};

napi_value Initialize(napi_env env, napi_value exports) {
  napi_define_properties(env, exports, sizeof kProperties / sizeof kProperties[0], kProperties);
  return exports;
}

}  // namespace

CORVAN_ADDON_MODULE_ENTRY(Initialize)
