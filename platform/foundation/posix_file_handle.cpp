/*
 * Reads a descriptor directly or through a watch thread that calls a handler while input is ready.
 * setReadabilityHandler stores the handler under a mutex, then starts the thread or wakes it
 * through a pipe; runWatch polls both the descriptor and that pipe. availableData records end of
 * input in a flag, which the thread checks after each handler call in order to finish.
 */
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <mutex>
#include <thread>

#include "platform/foundation/foundation.h"

namespace foundation {

// The watch runs on its own background thread; it ends once the handler is
// removed or end of input has been delivered (nothing can follow it).
struct FileHandle::Watch {
  std::mutex mutex;
  ReadabilityHandler handler;
  bool running = false;
  int wakeRead = -1;
  int wakeWrite = -1;
  std::atomic<bool> sawEndOfInput{false};
};

FileHandle::FileHandle(int fd) : fd_(fd), watch_(std::make_unique<Watch>()) {}

FileHandle::~FileHandle() {
  if (watch_->wakeWrite >= 0) {
    close(watch_->wakeWrite);
    close(watch_->wakeRead);
  }
}

std::shared_ptr<FileHandle> FileHandle::fileHandleWithStandardInput() {
  static auto* handle = new std::shared_ptr<FileHandle>(new FileHandle(STDIN_FILENO));
  return *handle;
}

std::shared_ptr<FileHandle> FileHandle::withDescriptor(int fd) {
  return std::shared_ptr<FileHandle>(new FileHandle(fd));
}

void FileHandle::setReadabilityHandler(ReadabilityHandler handler) {
  std::lock_guard lock(watch_->mutex);
  watch_->handler = std::move(handler);
  if (watch_->wakeWrite < 0) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) return;
    watch_->wakeRead = fds[0];
    watch_->wakeWrite = fds[1];
  }
  if (watch_->running) {
    // The running watch picks up the new handler, or ends when there is none.
    const char byte = 0;
    (void)!write(watch_->wakeWrite, &byte, 1);
    return;
  }
  if (!watch_->handler || watch_->sawEndOfInput.load()) return;
  watch_->running = true;
  // The thread holds a reference to the handle, so the destructor, which closes the pipe, cannot
  // run while runWatch still polls it.
  std::thread([self = shared_from_this()] { self->runWatch(); }).detach();
}

void FileHandle::runWatch() {
  Watch& w = *watch_;
  for (;;) {
    pollfd fds[2] = {{fd_, POLLIN, 0}, {w.wakeRead, POLLIN, 0}};
    const int n = poll(fds, 2, -1);
    if (n < 0 && errno == EINTR) continue;
    ReadabilityHandler handler;
    {
      std::lock_guard lock(w.mutex);
      if (fds[1].revents) {
        char drain[16];
        while (read(w.wakeRead, drain, sizeof drain) > 0) {
        }
      }
      if (n < 0 || !w.handler) {
        w.running = false;
        return;
      }
      if (!(fds[0].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      handler = w.handler;
    }
    // Runs a copy without the lock, so the handler may itself call setReadabilityHandler; with the
    // mutex held that would deadlock.
    handler(*this);
    if (w.sawEndOfInput.load()) {
      std::lock_guard lock(w.mutex);
      w.running = false;
      return;
    }
  }
}

std::vector<std::uint8_t> FileHandle::availableData() {
  int available = 0;
  // The buffer must not be empty even when nothing is reported: a read of zero bytes returns 0,
  // which would pass for end of input.
  if (ioctl(fd_, FIONREAD, &available) != 0 || available <= 0) available = 4096;
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(available));
  for (;;) {
    const ssize_t n = read(fd_, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EAGAIN) return {};
    if (n <= 0) {
      watch_->sawEndOfInput.store(true);
      return {};
    }
    bytes.resize(std::size_t(n));
    return bytes;
  }
}

}  // namespace foundation
