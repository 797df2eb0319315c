// The module entry scheme both addons share: the host's Node-API loader asks
// for the Node-API version the addon targets, then calls its registration
// function. These two are the only symbols an addon exports.
#pragma once

#include <node_api.h>

#include <cstdint>

#define CORVAN_ADDON_MODULE_ENTRY(initialize)                                           \
  extern "C" __attribute__((visibility("default"))) std::int32_t                        \
  node_api_module_get_api_version_v1(void) {                                            \
    return 8;                                                                           \
  }                                                                                     \
  extern "C" __attribute__((visibility("default"))) napi_value napi_register_module_v1( \
      napi_env env, napi_value exports) {                                               \
    return initialize(env, exports);                                                    \
  }
