// The test controls of the platform's stand-ins, exposed to JavaScript.
#pragma once

#include <node_api.h>

#include <functional>

namespace nodehost {

void DefineControls(napi_env env, napi_value exports, std::function<bool()> isJavaScriptThread);

}  // namespace nodehost
