// The front of loopback-recorder: the entry task, the command line, the
// permission mode, "stop" on standard input and the signal-file writer.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/foundation/foundation.h"

namespace recorder {

class SystemAudioRecorder;

// The process's argument list, element 0 being the program's name; the process
// entry sets it once, before the entry task starts.
void setArguments(std::vector<std::string> arguments);
const std::vector<std::string>& arguments();

// Whether some element of the argument list is exactly the word.
bool hasArgument(const std::string& word);

// The element right after the first occurrence of the option, whatever it holds;
// absent when the option is missing or stands last.
std::optional<std::string> argumentValue(const std::string& option);

// Writes the bare word atomically as UTF-8; does nothing without a path and
// ignores every failure.
void writeText(const std::string& text, const std::optional<std::string>& path);

void requestScreenCapturePermission();

// Whether one chunk of standard input is the control word: valid UTF-8 that
// trims to exactly "stop". Each chunk is judged whole.
bool isStopCommand(const std::vector<std::uint8_t>& chunk);

// The readability handler for standard input: every chunk that trims to "stop"
// starts a stop task. It holds the recorder for the rest of the process.
foundation::FileHandle::ReadabilityHandler standardInputHandler(
    std::shared_ptr<SystemAudioRecorder> recorder);

// The program's main routine: chooses the mode, builds the recorder and awaits
// its start. Throws a RecorderError or whatever start() throws.
void main();

// The entry task: runs main() and turns a failure into the "ERROR " line and
// exit status 1.
void runEntryTask();

}  // namespace recorder
