// Runs the C exit race a hundred times, each run a child process judged by its
// exit status: a crash, a sanitizer report or a hang fails it.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include "support/test_support.h"

extern char** environ;

namespace {

int runOnce(const std::string& program) {
  char* argv[] = {const_cast<char*>(program.c_str()), nullptr};
  pid_t pid = 0;
  if (posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv, environ) != 0) return -1;
  int status = 0;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (waitpid(pid, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      return -2;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

TEST(ExitRace, AThreadCallingTheOverlayWhileMainReturnsNeverCrashesIt) {
  const std::string program = (testsupport::buildDir() / "tests" / "dispatch_exit_race").string();
  int failed = 0;
  for (int run = 0; run < 100; ++run) {
    const int status = runOnce(program);
    if (status != 0) {
      ADD_FAILURE() << "run " << run << " ended with " << status;
      if (++failed == 3) break;
    }
  }
}

}  // namespace
