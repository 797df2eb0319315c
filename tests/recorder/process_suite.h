// What every suite of recorder child processes shares: one private sound server
// of the kind under test (PulseAudio or PipeWire) with a null sink for the
// whole suite, a temporary folder for each test, and launching the recorder in
// that folder against the server.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "fixtures/pulse_server.h"
#include "recorder_process.h"
#include "support/test_support.h"

namespace recorder::testing {

class ProcessSuite : public ::testing::Test {
 protected:
  static inline const std::string kSink = "corvan_recorder_sink";
  static constexpr std::chrono::seconds kStartUp{15};
  static constexpr std::chrono::seconds kExit{15};

  static void SetUpTestSuite() {
    server_ = new fixtures::PulseServer(kSink, fixtures::serverKindUnderTest());
  }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
  }

  std::string path(const std::string& name) const { return dir_.file(name); }
  static std::vector<std::string> serverEnvironment(const fixtures::PulseServer& server) {
    return environmentWith({"PULSE_SERVER=" + server.server()});
  }
  static std::vector<std::string> serverEnvironment() { return serverEnvironment(*server_); }

  std::unique_ptr<RecorderProcess> launchWith(const std::vector<std::string>& arguments,
                                              const std::vector<std::string>& environment,
                                              const HostOptions& options = {}) const {
    return std::make_unique<RecorderProcess>(arguments, environment, dir_.path().string(), options);
  }

  // Polls until the condition holds or start-up's allowance has passed.
  static bool waitFor(const std::function<bool()>& condition) {
    for (auto deadline = Clock::now() + kStartUp; Clock::now() < deadline;
         std::this_thread::sleep_for(std::chrono::milliseconds(10))) {
      if (condition()) return true;
    }
    return false;
  }

  static inline fixtures::PulseServer* server_ = nullptr;
  testsupport::TempDir dir_{"recorder-process"};
};

}  // namespace recorder::testing
