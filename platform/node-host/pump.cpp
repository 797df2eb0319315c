// The queue is drained from a libuv async handle inside a callback scope, so
// that promise reactions run right after each drained batch; the handle keeps
// the loop alive only while platform work is pending.
#include <uv.h>

#include <mutex>
#include <thread>

#include "platform/dispatch/dispatch.h"
#include "platform/node-host/node_host.h"

namespace nodehost {
namespace {

struct Pump {
  // idle: no environment services the queue. servicing: `loop` does.
  // closing: that environment is being torn down; the queue is free again once
  // libuv has closed the handle, which comes after every clean-up hook of the
  // environment, so no other thread drains while those hooks still run.
  enum class State { idle, servicing, closing };

  std::mutex mutex;
  State state = State::idle;
  uv_loop_t* loop = nullptr;
  uv_async_t async{};
  std::thread::id thread;
  napi_env env = nullptr;
  napi_async_context context = nullptr;
  napi_ref resource = nullptr;
};

// Never destroyed: other threads may queue main jobs while the process exits.
Pump& pump() {
  static auto* p = new Pump;
  return *p;
}

// Only on the loop's thread: libuv handles are not thread-safe, except uv_async_send.
void updateReference(Pump& p) {
  auto* handle = reinterpret_cast<uv_handle_t*>(&p.async);
  if (dispatch::mainQueueActivity() > 0) {
    uv_ref(handle);
  } else {
    uv_unref(handle);
  }
}

void drain(uv_async_t* async) {
  Pump& p = *static_cast<Pump*>(async->data);
  napi_handle_scope handles = nullptr;
  napi_open_handle_scope(p.env, &handles);
  napi_value resource = nullptr;
  napi_get_reference_value(p.env, p.resource, &resource);
  napi_callback_scope scope = nullptr;
  napi_open_callback_scope(p.env, resource, p.context, &scope);
  dispatch::drainMainQueue();
  // Closing the outermost callback scope runs the microtasks the jobs queued.
  napi_close_callback_scope(p.env, scope);
  napi_close_handle_scope(p.env, handles);
  updateReference(p);
}

void observe() {
  Pump& p = pump();
  std::lock_guard lock(p.mutex);
  if (p.state != Pump::State::servicing) return;
  uv_async_send(&p.async);
  // On the JavaScript thread the reference must follow at once: a job queued
  // now would otherwise find the loop already exited.
  if (std::this_thread::get_id() == p.thread) updateReference(p);
}

void closed(uv_handle_t* handle) {
  Pump& p = *static_cast<Pump*>(handle->data);
  std::lock_guard lock(p.mutex);
  p.state = Pump::State::idle;
  p.loop = nullptr;
  p.thread = {};
  p.env = nullptr;
  p.context = nullptr;
  p.resource = nullptr;
}

// The environment's clean-up hook. It makes no Node-API call: the environment
// no longer admits new handles here.
void stopServicing(void* data) {
  Pump& p = *static_cast<Pump*>(data);
  dispatch::setMainQueueObserver(nullptr);
  std::lock_guard lock(p.mutex);
  p.state = Pump::State::closing;
  uv_close(reinterpret_cast<uv_handle_t*>(&p.async), closed);
}

}  // namespace

bool attach(napi_env env) {
  uv_loop_t* loop = nullptr;
  if (napi_get_uv_event_loop(env, &loop) != napi_ok || !loop) return false;
  Pump& p = pump();
  {
    std::lock_guard lock(p.mutex);
    // Each addon gets a napi_env of its own; the loop names the environment.
    if (p.state != Pump::State::idle) return p.state == Pump::State::servicing && p.loop == loop;
    if (uv_async_init(loop, &p.async, drain) != 0) return false;
    p.async.data = &p;
    p.state = Pump::State::servicing;
    p.loop = loop;
    p.thread = std::this_thread::get_id();
    p.env = env;
    napi_value resource = nullptr;
    napi_create_object(env, &resource);
    napi_create_reference(env, resource, 1, &p.resource);
    napi_value name = nullptr;
    napi_create_string_utf8(env, "CorvanMainQueue", NAPI_AUTO_LENGTH, &name);
    napi_async_init(env, resource, name, &p.context);
    updateReference(p);
  }
  napi_add_env_cleanup_hook(env, stopServicing, &p);
  dispatch::setMainQueueObserver(observe);
  // Jobs queued before this environment took the queue.
  if (dispatch::mainQueueActivity() > 0) observe();
  return true;
}

bool isServicingThread() {
  Pump& p = pump();
  std::lock_guard lock(p.mutex);
  return p.state != Pump::State::idle && p.thread == std::this_thread::get_id();
}

}  // namespace nodehost
