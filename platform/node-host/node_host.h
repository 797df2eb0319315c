// The node-host pump: in Node.js, the JavaScript thread of one environment
// services the main dispatch queue, as the Electron main process does on the
// platform. The first environment that attaches (an addon or the host module
// loading) takes the queue; it keeps it until that environment is torn down,
// and the next environment that attaches takes it after that.
#pragma once

#include <node_api.h>

namespace nodehost {

// Call on the environment's JavaScript thread. Makes that thread service the
// main queue when no environment does; true when it services it (already or now).
bool attach(napi_env env);

// True on the JavaScript thread that services the main queue, also while its
// environment is being torn down.
bool isServicingThread();

}  // namespace nodehost
