// The real loopback-recorder as a child process: its standard input as a pipe,
// its standard output and error read line by line with the time each arrived.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

#include "support/test_support.h"

namespace recorder::testing {

using Clock = std::chrono::steady_clock;

inline std::string recorderBinary() {
  return (testsupport::buildDir() / "bin" / "loopback-recorder").string();
}

// The current environment without PULSE_SERVER, plus the entries given.
inline std::vector<std::string> environmentWith(const std::vector<std::string>& extra) {
  std::vector<std::string> result;
  for (char** e = environ; *e; ++e) {
    if (std::string(*e).rfind("PULSE_SERVER=", 0) != 0) result.emplace_back(*e);
  }
  result.insert(result.end(), extra.begin(), extra.end());
  return result;
}

// How the host treats the child beyond the defaults.
struct HostOptions {
  // The host closes its reading end at once, so the child's writes find no reader.
  bool closeStandardOutput = false;
  bool closeStandardError = false;
  // Runs in the child after it has entered its directory, right before exec;
  // only system calls belong here (the parent may have other threads).
  void (*beforeExec)(const void* context) = nullptr;
  const void* context = nullptr;
};

class RecorderProcess {
 public:
  // Starts loopback-recorder with these arguments after its name, in `directory`.
  // The child is killed if the thread that starts it ends first.
  RecorderProcess(const std::vector<std::string>& arguments,
                  const std::vector<std::string>& environment, const std::string& directory,
                  const HostOptions& options = {}) {
    // A write to a recorder that has already exited must fail, not kill the test.
    signal(SIGPIPE, SIG_IGN);
    int in[2], out[2], err[2];
    if (pipe2(in, O_CLOEXEC) || pipe2(out, O_CLOEXEC) || pipe2(err, O_CLOEXEC))
      throw std::runtime_error("pipe failed");
    std::vector<std::string> argv{recorderBinary()};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    std::vector<char*> args, envp;
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    auto env = environment;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    const pid_t parent = getpid();
    pid_ = fork();
    if (pid_ < 0) throw std::runtime_error("fork failed");
    if (pid_ == 0) {
      prctl(PR_SET_PDEATHSIG, SIGKILL);
      if (getppid() != parent) _exit(127);
      // A host's child starts with every signal at its default, whatever this
      // process ignores (an ignored SIGPIPE would survive the exec).
      signal(SIGPIPE, SIG_DFL);
      dup2(in[0], 0);
      dup2(out[1], 1);
      dup2(err[1], 2);
      if (chdir(directory.c_str()) != 0) _exit(127);
      if (options.beforeExec) options.beforeExec(options.context);
      execve(args[0], args.data(), envp.data());
      _exit(127);
    }
    close(in[0]);
    close(out[1]);
    close(err[1]);
    stdin_ = in[1];
    started_ = Clock::now();
    if (options.closeStandardOutput)
      close(out[0]);
    else
      readers_.emplace_back([this, fd = out[0]] { readLines(fd, stdoutLines_); });
    if (options.closeStandardError)
      close(err[0]);
    else
      readers_.emplace_back([this, fd = err[0]] { readLines(fd, stderrLines_); });
  }

  ~RecorderProcess() {
    closeStandardInput();
    if (!status_) {
      ::kill(pid_, SIGKILL);
      waitForExit(std::chrono::seconds(10));
    }
    for (auto& t : readers_) t.join();
  }

  void write(const std::string& bytes) {
    if (stdin_ >= 0) (void)!::write(stdin_, bytes.data(), bytes.size());
  }
  void closeStandardInput() {
    if (stdin_ >= 0) close(stdin_);
    stdin_ = -1;
  }

  // When the line arrived, or nothing within the timeout.
  std::optional<Clock::time_point> waitForStandardOutputLine(const std::string& line,
                                                             std::chrono::milliseconds timeout) {
    return waitForLine(stdoutLines_, line, timeout);
  }
  std::optional<Clock::time_point> waitForStandardErrorPrefix(const std::string& prefix,
                                                              std::chrono::milliseconds timeout) {
    return waitForLine(stderrLines_, prefix, timeout, /*prefix=*/true);
  }

  // The exit status, or nothing while it still runs after the timeout (or
  // when a signal ended it).
  std::optional<int> waitForExit(std::chrono::milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    while (!status_) {
      int raw = 0;
      const pid_t done = waitpid(pid_, &raw, WNOHANG);
      if (done == pid_) {
        status_ = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
        exitedAt_ = Clock::now();
        // What the child wrote last may still be in the pipes: read it all
        // before its output is asked for.
        std::unique_lock lock(mutex_);
        changed_.wait_for(lock, std::chrono::seconds(5),
                          [&] { return streamsEnded_ == readers_.size(); });
        break;
      }
      if (Clock::now() >= deadline) return std::nullopt;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return status_;
  }
  bool isRunning() { return !waitForExit(std::chrono::milliseconds(0)); }
  void sendSignal(int number) { ::kill(pid_, number); }

  // Everything written so far, each line with its line feed.
  std::string standardOutput() { return joined(stdoutLines_); }
  std::string standardError() { return joined(stderrLines_); }

  Clock::time_point started() const { return started_; }

 private:
  struct Line {
    std::string text;
    Clock::time_point at;
  };

  void readLines(int fd, std::vector<Line>& lines) {
    std::string pending;
    char buffer[4096];
    for (;;) {
      const ssize_t n = read(fd, buffer, sizeof buffer);
      if (n <= 0) break;
      pending.append(buffer, std::size_t(n));
      for (auto end = pending.find('\n'); end != std::string::npos; end = pending.find('\n')) {
        std::lock_guard lock(mutex_);
        lines.push_back({pending.substr(0, end), Clock::now()});
        pending.erase(0, end + 1);
        changed_.notify_all();
      }
    }
    std::lock_guard lock(mutex_);
    if (!pending.empty()) lines.push_back({pending + "<no line end>", Clock::now()});
    ++streamsEnded_;
    changed_.notify_all();
    close(fd);
  }

  std::optional<Clock::time_point> waitForLine(std::vector<Line>& lines, const std::string& text,
                                               std::chrono::milliseconds timeout,
                                               bool prefix = false) {
    std::unique_lock lock(mutex_);
    std::optional<Clock::time_point> found;
    changed_.wait_for(lock, timeout, [&] {
      for (const auto& line : lines) {
        if (prefix ? line.text.rfind(text, 0) == 0 : line.text == text) found = line.at;
      }
      return found.has_value();
    });
    return found;
  }

  std::string joined(const std::vector<Line>& lines) {
    std::lock_guard lock(mutex_);
    std::string all;
    for (const auto& line : lines) all += line.text + "\n";
    return all;
  }

  pid_t pid_ = -1;
  int stdin_ = -1;
  Clock::time_point started_;
  std::optional<int> status_;
  Clock::time_point exitedAt_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Line> stdoutLines_, stderrLines_;
  std::vector<std::thread> readers_;
  std::size_t streamsEnded_ = 0;
};

}  // namespace recorder::testing
