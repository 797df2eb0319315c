// The real loopback-recorder as a child process against a private PulseAudio
// server, when the process can start only a few threads, and when it is
// launched with its standard streams closed.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "fixtures/pulse_server.h"
#include "recorder/process_suite.h"
#include "support/test_support.h"

namespace recorder::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class RecorderThreadsTest : public ProcessSuite {
 protected:
  // The shim is preloaded ahead of everything; a sanitizer runtime would
  // otherwise insist on coming first.
  static std::vector<std::string> limitedEnvironment(int threads) {
    const std::string build = testsupport::buildDir().string();
    std::vector<std::string> extra{"PULSE_SERVER=" + server_->server(),
                                   "LD_PRELOAD=" + build + "/tests/libcorvan_thread_shim.so",
                                   "CORVAN_TEST_THREADS_ALLOWED=" + std::to_string(threads)};
    const char* asan = std::getenv("ASAN_OPTIONS");
    if (asan) extra.push_back(std::string("ASAN_OPTIONS=") + asan + ":verify_asan_link_order=0");
    auto environment = environmentWith({});
    std::erase_if(environment, [](const std::string& e) {
      return e.rfind("ASAN_OPTIONS=", 0) == 0 || e.rfind("LD_PRELOAD=", 0) == 0;
    });
    environment.insert(environment.end(), extra.begin(), extra.end());
    return environment;
  }
};

// Whichever thread the limit denies (a worker, the timer, the capture's loop,
// the encoder, the input watch), the run never ends in a terminate or a signal.
// When the recorder's own first threads cannot be had, it says so with an
// "ERROR " line and status 1; later, a start-up that cannot finish is ended by
// "stop" like any other.
TEST_F(RecorderThreadsTest, WithFewThreadsItEndsWithAnErrorLineAndStatusOneNeverAnAbort) {
  for (int threads = 0; threads <= 12; ++threads) {
    SCOPED_TRACE("threads allowed: " + std::to_string(threads));
    const auto output = (dir_.path() / ("out-" + std::to_string(threads) + ".m4a")).string();
    RecorderProcess process({output, "--stop-path", (dir_.path() / "stop").string()},
                            limitedEnvironment(threads), dir_.path().string());
    auto status = process.waitForExit(3s);
    if (!status) {
      process.write("stop\n");
      status = process.waitForExit(15s);
    }
    const std::string errors = process.standardError();
    ASSERT_TRUE(status.has_value()) << "still running after stop; stderr: " << errors;
    EXPECT_LT(*status, 128) << "ended by a signal; stderr: " << errors;
    EXPECT_EQ(errors.find("terminate"), std::string::npos) << errors;
    if (threads <= 2) {
      EXPECT_EQ(*status, 1) << errors;
      EXPECT_EQ(errors.rfind("ERROR ", 0), 0u) << errors;
    }
  }
}

// A descriptor the launch left closed is /dev/null, not the next file the
// recorder opens; the recording still runs and stops by its stop file.
TEST_F(RecorderThreadsTest, ClosedStandardStreamsAreOpenedOnDevNull) {
  const auto stop = (dir_.path() / "stop").string();
  const std::string command = "exec \"$0\" out.m4a --stop-path stop 0<&- 1>&- 2>&-";
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    setenv("PULSE_SERVER", server_->server().c_str(), 1);
    if (chdir(dir_.path().c_str()) != 0) _exit(127);
    execl("/bin/sh", "sh", "-c", command.c_str(), recorderBinary().c_str(), nullptr);
    _exit(127);
  }
  // The stop-file poll runs once the capture has begun; by then every
  // descriptor the recorder uses is open.
  std::this_thread::sleep_for(1500ms);
  for (int fd = 0; fd <= 2; ++fd) {
    std::error_code ignored;
    EXPECT_EQ(
        fs::read_symlink("/proc/" + std::to_string(pid) + "/fd/" + std::to_string(fd), ignored),
        "/dev/null")
        << "descriptor " << fd;
  }
  std::ofstream(stop) << "stop";
  int raw = 0;
  for (int i = 0; i < 1500 && waitpid(pid, &raw, WNOHANG) == 0; ++i) {
    std::this_thread::sleep_for(10ms);
  }
  if (waitpid(pid, &raw, WNOHANG) == 0) {
    kill(pid, SIGKILL);
    waitpid(pid, &raw, 0);
    FAIL() << "the stop file did not stop the recording";
  }
  EXPECT_TRUE(WIFEXITED(raw));
  EXPECT_EQ(WEXITSTATUS(raw), 0);
}

}  // namespace
}  // namespace recorder::testing
