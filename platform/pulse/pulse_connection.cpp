/*
 * Opens and tears down a libpulse context that runs on its own loop thread, and turns its
 * asynchronous events into blocking waits. The caller sleeps in waitFor while callbacks on the
 * loop thread signal it to check its condition again. State changes and an expired deadline both
 * wake it that way.
 */
#include "platform/pulse/pulse_connection.h"

namespace pulse {

namespace {

void signalLoop(pa_context*, void* loop) {
  pa_threaded_mainloop_signal(static_cast<pa_threaded_mainloop*>(loop), 0);
}

// Lives on waitFor's stack, so its timer must be freed before that function returns.
struct Deadline {
  pa_threaded_mainloop* loop;
  bool passed = false;
};

void deadlinePassed(pa_mainloop_api*, pa_time_event*, const struct timeval*, void* userdata) {
  auto* deadline = static_cast<Deadline*>(userdata);
  deadline->passed = true;
  pa_threaded_mainloop_signal(deadline->loop, 0);
}

bool contextGone(pa_context* context) {
  auto state = pa_context_get_state(context);
  return state == PA_CONTEXT_FAILED || state == PA_CONTEXT_TERMINATED;
}

}  // namespace

foundation::Error makeError(int code) {
  return foundation::Error::withDescription(kErrorDomain, code, pa_strerror(code));
}

std::unique_ptr<Connection> Connection::open(const std::string& server,
                                             std::chrono::milliseconds timeout,
                                             foundation::Error* error) {
  std::unique_ptr<Connection> connection(new Connection);
  auto fail = [&](int code) {
    if (error) *error = makeError(code);
    return nullptr;
  };
  // Each failure from here on destroys the half-built connection, whose destructor copes with a
  // missing loop or context.
  connection->loop_ = pa_threaded_mainloop_new();
  if (!connection->loop_) return fail(PA_ERR_INTERNAL);
  auto* api = pa_threaded_mainloop_get_api(connection->loop_);
  connection->context_ = pa_context_new(api, "Corvan");
  if (!connection->context_) return fail(PA_ERR_INTERNAL);
  pa_context_set_state_callback(connection->context_, signalLoop, connection->loop_);
  if (pa_threaded_mainloop_start(connection->loop_) < 0) return fail(PA_ERR_INTERNAL);

  // Declared after `connection`, so a failed return releases the lock before the destructor takes
  // it again and stops the loop.
  Locked locked(*connection);
  if (pa_context_connect(connection->context_, server.empty() ? nullptr : server.c_str(),
                         PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0)
    return fail(connection->errorCode(PA_ERR_CONNECTIONREFUSED));
  if (!connection->waitFor([&] { return connection->isReady(); }, timeout))
    return fail(connection->errorCode(PA_ERR_TIMEOUT));
  return connection;
}

Connection::~Connection() {
  if (context_) {
    {
      Locked locked(*this);
      // Callbacks are cleared first so that disconnecting does not call into them.
      pa_context_set_state_callback(context_, nullptr, nullptr);
      pa_context_set_subscribe_callback(context_, nullptr, nullptr);
      pa_context_disconnect(context_);
    }
    // Stopping first: nothing runs on the loop while the context goes.
    pa_threaded_mainloop_stop(loop_);
    pa_context_unref(context_);
  }
  if (loop_) {
    pa_threaded_mainloop_stop(loop_);
    pa_threaded_mainloop_free(loop_);
  }
}

bool Connection::waitFor(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
  Deadline deadline{loop_};
  // A timeout of 5000 ms becomes 5,000,000 µs past the current clock. Without an event, only
  // `done` or a lost context ends the wait.
  auto* event = pa_context_rttime_new(
      context_, pa_rtclock_now() + pa_usec_t(timeout.count()) * PA_USEC_PER_MSEC, deadlinePassed,
      &deadline);
  bool result;
  // Waiting releases the lock while asleep. `done` is tested first, so success wins over a
  // deadline that passed meanwhile.
  while (!(result = done()) && !contextGone(context_) && !deadline.passed)
    pa_threaded_mainloop_wait(loop_);
  if (event) pa_threaded_mainloop_get_api(loop_)->time_free(event);
  return result;
}

// On a plain timeout the context still reports PA_OK, so open returns PA_ERR_TIMEOUT.
int Connection::errorCode(int fallback) const {
  int code = context_ ? pa_context_errno(context_) : PA_OK;
  return code != PA_OK ? code : fallback;
}

}  // namespace pulse
