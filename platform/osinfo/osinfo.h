// What the running system reports about itself, and the C library's process end
// and standard streams, behind seams that tests can observe and change.
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace osinfo {

// The running OS version (NSProcessInfo operatingSystemVersion).
struct OSVersion {
  int major = 26;
  int minor = 0;
  int patch = 0;
};
OSVersion operatingSystemVersion();
void setOperatingSystemVersion(OSVersion version);
// isOperatingSystemAtLeastVersion:
bool isOperatingSystemAtLeast(OSVersion version);

// Class lookup by name (NSClassFromString). Holds "NSGlassEffectView" at first.
// The version and the class lookup are read from any thread without a lock;
// only the test-side setters serialise with each other.
bool classExists(std::string_view name);
void registerClass(const std::string& name);
void unregisterClass(const std::string& name);

// exit(3): flushes the standard streams and ends the process with the status.
// Only the first caller ends it; a later one blocks. Tests install a handler to
// observe the process end; the handler must not return (it may park the thread).
[[noreturn]] void exitProcess(int status);
void setExitHandler(std::function<void(int status)> handler);

// The C library's standard streams: standard output is flushed after every
// write, standard error is unbuffered. Tests may capture both.
void writeStandardOutput(const std::string& text);
void writeStandardError(const std::string& text);
void setStandardStreamsCapture(std::function<void(int fd, const std::string& text)> capture);

}  // namespace osinfo
