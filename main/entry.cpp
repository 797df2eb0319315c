/*
 * Runs the command line in one of two modes: asking for screen capture permission, or recording
 * system audio until told to stop. Both read a shared argument list, which has to be set before
 * the entry task runs. Failures thrown on the way surface in one place, as an error line and a
 * failing exit status.
 */
#include "main/entry.h"

#include <algorithm>
#include <exception>

#include "main/recorder_error.h"
#include "main/system_audio_recorder.h"
#include "platform/coregraphics/coregraphics.h"
#include "platform/dispatch/dispatch.h"
#include "platform/osinfo/osinfo.h"

namespace recorder {
namespace {

// A function-local static is built on first use, so callers do not depend on the order in which
// globals are initialised.
std::vector<std::string>& argumentStorage() {
  static std::vector<std::string> storage;
  return storage;
}

}  // namespace

bool hasArgument(const std::string& word) {
  const auto& args = arguments();
  return std::find(args.begin(), args.end(), word) != args.end();
}

void setArguments(std::vector<std::string> arguments) {
  argumentStorage() = std::move(arguments);
}

const std::vector<std::string>& arguments() {
  return argumentStorage();
}

// Takes the word after the first match, whatever it is. With "--ready-path r.txt" the result is
// "r.txt"; an option that ends the list has no value.
std::optional<std::string> argumentValue(const std::string& option) {
  const auto& args = arguments();
  const auto found = std::find(args.begin(), args.end(), option);
  if (found == args.end() || std::next(found) == args.end()) return std::nullopt;
  return *std::next(found);
}

void writeText(const std::string& text, const std::optional<std::string>& path) {
  if (!path) return;
  // A signal file that cannot be written is simply missing; the host sees that.
  foundation::writeTextAtomically(text, *path);
}

void requestScreenCapturePermission() {
  const std::string word = coregraphics::requestScreenCaptureAccess() ? "GRANTED" : "DENIED";
  writeText(word, argumentValue("--status-path"));
  osinfo::writeStandardOutput(word + "\n");
}

// Surrounding whitespace is ignored, so "stop\n" matches but "stop now" does not; bytes that fail
// to decode are no command.
bool isStopCommand(const std::vector<std::uint8_t>& chunk) {
  const auto text = foundation::decodeUTF8(chunk);
  return text && foundation::trimmingWhitespaceAndNewlines(*text) == "stop";
}

// The handler shares ownership of the recorder, keeping it alive for as long as the handler is
// installed.
foundation::FileHandle::ReadabilityHandler standardInputHandler(
    std::shared_ptr<SystemAudioRecorder> recorder) {
  return [recorder = std::move(recorder)](foundation::FileHandle& handle) {
    const auto chunk = handle.availableData();
    if (chunk.empty()) return;
    // Each chunk is judged whole: nothing is carried over to the next one.
    if (!isStopCommand(chunk)) return;
    // The task holds its own reference, so the recorder outlives the handler if need be.
    dispatch::detachTask([recorder] { recorder->stop(); });
  };
}

void main() {
  if (hasArgument("--request-screen-permission")) {
    requestScreenCapturePermission();
    // The status is 0 for a denial too; only the written word tells the outcomes apart.
    osinfo::exitProcess(0);
  }
  const auto& args = arguments();
  // The output path is positional, at index 1, so it must come before any options.
  if (args.size() < 2) throw RecorderError::missingOutputPath;
  auto outputURL = foundation::URL::fileURLWithPath(args[1]);
  auto readyPath = argumentValue("--ready-path");
  auto stopPath = argumentValue("--stop-path");
  auto recorder =
      SystemAudioRecorder::create(std::move(outputURL), std::move(readyPath), std::move(stopPath));
  // Installed before start-up so that "stop" is honoured while it runs.
  foundation::FileHandle::fileHandleWithStandardInput()->setReadabilityHandler(
      standardInputHandler(recorder));
  recorder->start();
}

void runEntryTask() {
  try {
    main();
  } catch (...) {
    osinfo::writeStandardError("ERROR " + errorText(std::current_exception()) + "\n");
    osinfo::exitProcess(1);
  }
}

}  // namespace recorder
