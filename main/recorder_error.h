// The recorder's own failures, and the one rule by which any failure becomes
// the text of an "ERROR " or "WARN " line.
#pragma once

#include <exception>
#include <string>
#include <string_view>

#include "platform/foundation/foundation.h"

namespace recorder {

// Thrown as a value, like the platform's errors, and shown by its case name.
enum class RecorderError { missingOutputPath, missingDisplay, writerSetupFailed };

std::string_view caseName(RecorderError error);

// A RecorderError shows as its case name, a platform error as its standard
// description (domain, code and message).
std::string errorText(RecorderError error);
std::string errorText(const foundation::Error& error);
// The text of a caught failure, whichever of the two (or another exception) it is.
std::string errorText(const std::exception_ptr& error);

}  // namespace recorder
