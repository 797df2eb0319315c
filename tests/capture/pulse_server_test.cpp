// The sound-server fixture itself: what it leaves behind.
#include "fixtures/pulse_server.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <vector>

namespace {

class PulseServerFixture : public ::testing::TestWithParam<fixtures::ServerKind> {};

// What is to be checked is copied out of the inner scope, because the fixture's destructor does
// the cleaning up when that scope ends.
TEST_P(PulseServerFixture, EndsEveryProcessItStartedAndRemovesItsDirectory) {
  std::vector<pid_t> processes;
  std::string directory;
  {
    fixtures::PulseServer server("corvan_fixture_sink", GetParam());
    processes = server.processes();
    EXPECT_EQ(processes.size(), GetParam() == fixtures::ServerKind::pipewire ? 5u : 2u)
        << "the server, its stack and the sink's keeper";
    directory = server.directory();
    // Cuts the five characters of "unix:" off the server string, which leaves the socket's path.
    EXPECT_TRUE(std::filesystem::exists(server.server().substr(5)));
    EXPECT_NE(server.pactl({"list", "short", "sink-inputs"}), "") << "the sink's keeper";
    auto environment = server.environment();
    // Exactly one entry: an inherited PULSE_SERVER must not stand beside the fixture's own.
    EXPECT_EQ(std::count(environment.begin(), environment.end(), "PULSE_SERVER=" + server.server()),
              1);
  }
  for (auto pid : processes) {
    // Signal 0 sends nothing and only looks the process up. A child that has ended but was not
    // waited for would still be found, so ESRCH shows it was reaped too.
    EXPECT_EQ(::kill(pid, 0), -1) << pid;
    EXPECT_EQ(errno, ESRCH);
  }
  EXPECT_FALSE(std::filesystem::exists(directory));
}

INSTANTIATE_TEST_SUITE_P(Servers, PulseServerFixture,
                         ::testing::Values(fixtures::ServerKind::pulseaudio,
                                           fixtures::ServerKind::pipewire),
                         [](const auto& info) { return fixtures::nameOf(info.param); });

}  // namespace
