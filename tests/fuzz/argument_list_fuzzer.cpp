// loopback-recorder's argument list, split from the input on NUL bytes (as the
// kernel hands it over): the mode choice, the output path and its file URL, and
// the value rule of every option, against a plain model of the rules.
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "fuzz_check.h"
#include "main/entry.h"
#include "platform/foundation/foundation.h"

namespace {

std::vector<std::string> split(const std::uint8_t* data, std::size_t size) {
  std::vector<std::string> elements;
  if (size == 0) return elements;
  std::string current;
  for (std::size_t i = 0; i < size; ++i) {
    if (data[i] == 0) {
      elements.push_back(current);
      current.clear();
    } else {
      current += char(data[i]);
    }
  }
  elements.push_back(current);
  return elements;
}

std::optional<std::string> modelValue(const std::vector<std::string>& args,
                                      const std::string& option) {
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (args[i] != option) continue;
    if (i + 1 < args.size()) return args[i + 1];
    return std::nullopt;
  }
  return std::nullopt;
}

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The path a file URL's text names, or absent when the text is not a file URL
// made of unreserved characters, slashes and %XX escapes.
std::optional<std::string> pathOfFileURL(const std::string& url) {
  const std::string prefix = "file://";
  if (url.compare(0, prefix.size(), prefix) != 0) return std::nullopt;
  std::string path;
  for (std::size_t i = prefix.size(); i < url.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(url[i]);
    if (c == '%') {
      if (i + 2 >= url.size()) return std::nullopt;
      const int hi = hexValue(url[i + 1]), lo = hexValue(url[i + 2]);
      if (hi < 0 || lo < 0) return std::nullopt;
      path += char(hi * 16 + lo);
      i += 2;
    } else if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
               c == '/' || c == '-' || c == '.' || c == '_' || c == '~') {
      path += char(c);
    } else {
      return std::nullopt;
    }
  }
  return path;
}

std::string currentDirectory() {
  char buffer[PATH_MAX];
  return getcwd(buffer, sizeof buffer) ? std::string(buffer) : std::string("/");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto args = split(data, size);
  recorder::setArguments(args);
  FUZZ_CHECK(recorder::arguments() == args);

  const std::string permission = "--request-screen-permission";
  FUZZ_CHECK(recorder::hasArgument(permission) ==
             (std::find(args.begin(), args.end(), permission) != args.end()));

  std::vector<std::string> options = {"--ready-path", "--stop-path", "--status-path"};
  // Whatever the first element holds is an option word too, for the rule itself.
  if (!args.empty()) options.push_back(args.front());
  for (const auto& option : options) {
    FUZZ_CHECK(recorder::argumentValue(option) == modelValue(args, option));
  }

  if (args.size() >= 2) {
    const auto& output = args[1];
    const auto url = foundation::URL::fileURLWithPath(output);
    FUZZ_CHECK(url.isFileURL());
    const std::string expected =
        !output.empty() && output.front() == '/'
            ? output
            : currentDirectory() + (currentDirectory().back() == '/' ? "" : "/") + output;
    FUZZ_CHECK(url.path() == expected);
    FUZZ_CHECK(pathOfFileURL(url.absoluteString()) == expected);
  }
  return 0;
}
