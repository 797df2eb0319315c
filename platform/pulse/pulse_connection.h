// Internal to the libpulse backends (the capture stream and the access check):
// a context on its own threaded main loop.
// Every call into libpulse from another thread holds the loop's lock; the loop's
// own callbacks already hold it and must never take it.
#pragma once

#include <pulse/pulseaudio.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "platform/foundation/foundation.h"

namespace pulse {

inline constexpr const char* kErrorDomain = "org.pulseaudio.error";
// How long a connection or one request may take before it counts as failed, so
// that a server that accepts but never answers cannot hang the caller.
inline constexpr std::chrono::milliseconds kRequestTimeout{5000};

// The error of a libpulse error code, described by pa_strerror.
foundation::Error makeError(int code);

class Connection {
 public:
  // Connects to `server` ("unix:/path"; empty for the one libpulse finds by
  // itself) within the timeout; null with the error when it cannot.
  static std::unique_ptr<Connection> open(const std::string& server,
                                          std::chrono::milliseconds timeout,
                                          foundation::Error* error);
  // Disconnects and stops the loop. Never from the loop's own thread.
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  pa_threaded_mainloop* loop() const { return loop_; }
  pa_context* context() const { return context_; }
  void lock() { pa_threaded_mainloop_lock(loop_); }
  void unlock() { pa_threaded_mainloop_unlock(loop_); }
  // With the lock held: waits until `done` holds, the context fails or the
  // timeout passes; true when `done` holds. Callbacks that change what `done`
  // reads must signal the loop.
  bool waitFor(const std::function<bool()>& done, std::chrono::milliseconds timeout);
  // The context's error code, or `fallback` when it reports none.
  int errorCode(int fallback) const;
  bool isReady() const { return pa_context_get_state(context_) == PA_CONTEXT_READY; }

 private:
  Connection() = default;
  pa_threaded_mainloop* loop_ = nullptr;
  pa_context* context_ = nullptr;
};

// Takes the connection's lock for a scope.
class Locked {
 public:
  explicit Locked(Connection& connection) : connection_(connection) { connection_.lock(); }
  ~Locked() { connection_.unlock(); }
  Locked(const Locked&) = delete;
  Locked& operator=(const Locked&) = delete;

 private:
  Connection& connection_;
};

}  // namespace pulse
