// The running OS version, the class registry and the process-end seam.
#include "platform/osinfo/osinfo.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace sys = osinfo;

namespace {

// Exercises state that belongs to the whole process: the reported OS version, the class registry,
// the stream capture and the exit call. The tests expect to start with version 26 and
// NSGlassEffectView registered, so each one that changes these puts them back before it ends.
TEST(System, VersionComparison) {
  const auto saved = sys::operatingSystemVersion();
  EXPECT_EQ(saved.major, 26);
  const struct {
    sys::OSVersion running;
    bool atLeast26;
  } cases[] = {{{26, 0, 0}, true}, {{25, 9, 9}, false}, {{26, 0, 1}, true}, {{27, 0, 0}, true}};
  // 25.9.9 is too old despite its higher minor and patch numbers, because the major number is
  // compared first.
  for (const auto& c : cases) {
    sys::setOperatingSystemVersion(c.running);
    EXPECT_EQ(sys::isOperatingSystemAtLeast({26, 0, 0}), c.atLeast26) << c.running.major;
  }
  sys::setOperatingSystemVersion(saved);
}

TEST(System, ClassRegistry) {
  EXPECT_TRUE(sys::classExists("NSGlassEffectView"));
  sys::unregisterClass("NSGlassEffectView");
  EXPECT_FALSE(sys::classExists("NSGlassEffectView"));
  sys::registerClass("NSGlassEffectView");
  EXPECT_TRUE(sys::classExists("NSGlassEffectView"));
  EXPECT_FALSE(sys::classExists("NSNoSuchView"));
}

// Callers on many threads read the version and the registry while a test
// changes them; each read sees one whole state, before or after a change.
TEST(System, ChecksFromManyThreadsSeeWholeStatesWhileTestsChangeThem) {
  std::atomic<bool> stop{false};
  std::atomic<int> torn{0};
  std::vector<std::thread> readers;
  for (int t = 0; t < 8; ++t) {
    readers.emplace_back([&] {
      while (!stop.load()) {
        const auto v = sys::operatingSystemVersion();
        // Only the two versions the writer sets count as whole. A mix such as 26.9.9 is torn. The
        // readers may run before the first change, so the starting version has to be 26.0.0 as
        // well.
        if (!((v.major == 26 && v.minor == 0 && v.patch == 0) ||
              (v.major == 25 && v.minor == 9 && v.patch == 9)))
          ++torn;
        (void)sys::classExists("NSGlassEffectView");
      }
    });
  }
  // The last round is i = 199, which is odd, so the loop ends with 26.0.0 set and the class
  // registered, as the checks after it expect.
  for (int i = 0; i < 200; ++i) {
    sys::setOperatingSystemVersion(i % 2 ? sys::OSVersion{26, 0, 0} : sys::OSVersion{25, 9, 9});
    if (i % 2) {
      sys::registerClass("NSGlassEffectView");
    } else {
      sys::unregisterClass("NSGlassEffectView");
    }
  }
  // The readers loop until they see this flag, so it must be set before the joins or they would
  // never return.
  stop = true;
  for (auto& t : readers) t.join();
  EXPECT_EQ(torn.load(), 0);
  EXPECT_TRUE(sys::classExists("NSGlassEffectView"));
  EXPECT_TRUE(sys::isOperatingSystemAtLeast({26, 0, 0}));
}

TEST(System, StandardStreamsCanBeCaptured) {
  std::vector<std::pair<int, std::string>> seen;
  sys::setStandardStreamsCapture(
      [&](int fd, const std::string& text) { seen.emplace_back(fd, text); });
  sys::writeStandardOutput("READY\n");
  sys::writeStandardError("ERROR x\n");
  // The callback holds a reference to seen, so it must be removed before that vector goes out of
  // scope.
  sys::setStandardStreamsCapture(nullptr);
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0], std::make_pair(STDOUT_FILENO, std::string("READY\n")));
  EXPECT_EQ(seen[1], std::make_pair(STDERR_FILENO, std::string("ERROR x\n")));
}

TEST(System, ExitReachesTheProcessEndWithItsStatus) {
  // The call runs in a child process, so the test program itself goes on.
  EXPECT_EXIT(sys::exitProcess(3), testing::ExitedWithCode(3), "");
}

}  // namespace
