// platform-host.node, for tests: the controls of the platform's stand-ins. Its
// environment services the main queue like any addon's, so a test that loads
// it first still drives the addons from its JavaScript thread.
#include "addons/common/module_entry.h"
#include "platform/node-host/controls.h"
#include "platform/node-host/node_host.h"

namespace nodehost {
namespace {

napi_value Initialize(napi_env env, napi_value exports) {
  if (!attach(env)) {
    napi_throw_error(env, nullptr,
                     "platform-host: the main queue is serviced by another JavaScript thread");
    return nullptr;
  }
  DefineControls(env, exports, isServicingThread);
  return exports;
}

}  // namespace
}  // namespace nodehost

CORVAN_ADDON_MODULE_ENTRY(nodehost::Initialize)
