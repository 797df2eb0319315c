// platform-host.node: makes the JavaScript thread the thread that services the
// main dispatch queue, as the Electron main process does on the platform. The
// queue is drained from a libuv async handle inside a callback scope, so that
// promise reactions run right after each drained batch; the handle keeps the
// process alive only while platform work is pending.
#include <node_api.h>
#include <uv.h>

#include <mutex>
#include <thread>

#include "platform/dispatch/dispatch.h"
#include "platform/node-host/controls.h"

namespace nodehost {
namespace {

struct Host {
  napi_env env = nullptr;
  uv_async_t async{};
  napi_async_context context = nullptr;
  napi_ref resource = nullptr;
  std::thread::id javaScriptThread;
  std::mutex mutex;
  bool open = false;
};

// One per process: there is one main queue.
Host& host() {
  static auto* h = new Host;
  return *h;
}

// Only on the loop's thread: libuv handles are not thread-safe, except uv_async_send.
void updateReference(Host& h) {
  auto* handle = reinterpret_cast<uv_handle_t*>(&h.async);
  if (dispatch::mainQueueActivity() > 0) {
    uv_ref(handle);
  } else {
    uv_unref(handle);
  }
}

void drain(uv_async_t* async) {
  Host& h = *static_cast<Host*>(async->data);
  napi_handle_scope handles = nullptr;
  napi_open_handle_scope(h.env, &handles);
  napi_value resource = nullptr;
  napi_get_reference_value(h.env, h.resource, &resource);
  napi_callback_scope scope = nullptr;
  napi_open_callback_scope(h.env, resource, h.context, &scope);
  dispatch::drainMainQueue();
  // Closing the outermost callback scope runs the microtasks the jobs queued.
  napi_close_callback_scope(h.env, scope);
  napi_close_handle_scope(h.env, handles);
  updateReference(h);
}

void observe() {
  Host& h = host();
  std::lock_guard lock(h.mutex);
  if (!h.open) return;
  uv_async_send(&h.async);
  // On the JavaScript thread the reference must follow at once: a job queued
  // now would otherwise find the loop already exited.
  if (std::this_thread::get_id() == h.javaScriptThread) updateReference(h);
}

void shutDown(void* data) {
  Host& h = *static_cast<Host*>(data);
  dispatch::setMainQueueObserver(nullptr);
  std::lock_guard lock(h.mutex);
  h.open = false;
  uv_close(reinterpret_cast<uv_handle_t*>(&h.async), nullptr);
}

bool startServicing(napi_env env) {
  Host& h = host();
  {
    std::lock_guard lock(h.mutex);
    if (h.open) return h.env == env;
    uv_loop_t* loop = nullptr;
    if (napi_get_uv_event_loop(env, &loop) != napi_ok || !loop) return false;
    if (uv_async_init(loop, &h.async, drain) != 0) return false;
    h.async.data = &h;
    h.env = env;
    h.javaScriptThread = std::this_thread::get_id();
    napi_value resource = nullptr;
    napi_create_object(env, &resource);
    napi_create_reference(env, resource, 1, &h.resource);
    napi_value name = nullptr;
    napi_create_string_utf8(env, "CorvanMainQueue", NAPI_AUTO_LENGTH, &name);
    napi_async_init(env, resource, name, &h.context);
    h.open = true;
    updateReference(h);
  }
  napi_add_env_cleanup_hook(env, shutDown, &h);
  dispatch::setMainQueueObserver(observe);
  // Jobs queued before the module was loaded.
  if (dispatch::mainQueueActivity() > 0) observe();
  return true;
}

napi_value Initialize(napi_env env, napi_value exports) {
  if (!startServicing(env)) {
    napi_throw_error(env, nullptr,
                     "platform-host: the main queue is serviced by another JavaScript thread");
    return nullptr;
  }
  DefineControls(env, exports,
                 [] { return std::this_thread::get_id() == host().javaScriptThread; });
  return exports;
}

}  // namespace
}  // namespace nodehost

extern "C" __attribute__((visibility("default"))) int32_t node_api_module_get_api_version_v1(void) {
  return 8;
}

extern "C" __attribute__((visibility("default"))) napi_value napi_register_module_v1(
    napi_env env, napi_value exports) {
  return nodehost::Initialize(env, exports);
}
