// The PulseAudio fixture itself: what it leaves behind.
#include "fixtures/pulse_server.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>

namespace {

TEST(PulseServerFixture, RemovesItsServerKeeperAndDirectory) {
  pid_t pid;
  std::string directory;
  {
    fixtures::PulseServer server("corvan_fixture_sink");
    pid = server.pid();
    directory = server.directory();
    EXPECT_TRUE(std::filesystem::exists(directory + "/native"));
    EXPECT_NE(server.pactl({"list", "short", "sink-inputs"}), "") << "the sink's keeper";
    auto environment = server.environment();
    EXPECT_EQ(std::count(environment.begin(), environment.end(), "PULSE_SERVER=" + server.server()),
              1);
  }
  EXPECT_EQ(::kill(pid, 0), -1);
  EXPECT_EQ(errno, ESRCH);
  EXPECT_FALSE(std::filesystem::exists(directory));
}

}  // namespace
