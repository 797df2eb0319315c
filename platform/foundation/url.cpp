/*
 * Makes URL values from file-system paths and from URL text. fileURLWithPath completes a relative
 * path with the current directory and percent-encodes the result, while URLWithString keeps the
 * text as given and, for the file scheme, decodes the path out of the parsed segments. Neither
 * checks that the file exists.
 */
#include <unistd.h>
#include <uriparser/Uri.h>

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstring>

#include "platform/foundation/foundation.h"

namespace foundation {
namespace {

// Works on bytes, not characters: a space (0x20) becomes %20 from its two halves, 2 and 0. The
// slash stays, as it separates segments.
std::string percentEncodePath(const std::string& path) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : path) {
    if (std::isalnum(c) || c == '/' || c == '-' || c == '.' || c == '_' || c == '~') {
      out += char(c);
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

// A directory that was removed, or whose path is longer than PATH_MAX, has no
// usable absolute path: anything else (such as "/") would put the file elsewhere.
std::string currentDirectory() {
  std::string buffer(PATH_MAX, '\0');
  const char* got = getcwd(buffer.data(), buffer.size());
  if (!got || buffer.front() != '/') {
    const int code = got ? ENOENT : errno;
    throw Error::withDescription(
        "NSPOSIXErrorDomain", code,
        std::string("The current directory cannot be read: ") + std::strerror(code));
  }
  buffer.resize(std::char_traits<char>::length(buffer.c_str()));
  return buffer;
}

}  // namespace

URL URL::fileURLWithPath(const std::string& path) {
  URL url;
  url.isFile_ = true;
  url.scheme_ = "file";
  if (!path.empty() && path.front() == '/') {
    url.path_ = path;
  } else {
    std::string cwd = currentDirectory();
    // The test avoids a double slash when the current directory is the root: "/" and "a" give
    // "/a".
    url.path_ = cwd + (cwd.back() == '/' ? "" : "/") + path;
  }
  url.absolute_ = "file://" + percentEncodePath(url.path_);
  return url;
}

std::optional<URL> URL::URLWithString(const std::string& text) {
  if (text.empty()) return std::nullopt;
  UriUriA uri;
  const char* errorPos = nullptr;
  if (uriParseSingleUriExA(&uri, text.data(), text.data() + text.size(), &errorPos) !=
      URI_SUCCESS) {
    return std::nullopt;
  }
  URL url;
  url.absolute_ = text;
  if (uri.scheme.first) {
    url.scheme_.assign(uri.scheme.first, std::size_t(uri.scheme.afterLast - uri.scheme.first));
  }
  std::string lowered = url.scheme_;
  for (auto& c : lowered) c = char(std::tolower(static_cast<unsigned char>(c)));
  url.isFile_ = lowered == "file";
  if (url.isFile_) {
    std::string encoded;
    for (auto* seg = uri.pathHead; seg; seg = seg->next) {
      encoded += '/';
      encoded.append(seg->text.first, std::size_t(seg->text.afterLast - seg->text.first));
    }
    // The unescape function works in place on a NUL-terminated string and may shorten it;
    // assigning through c_str() then drops the leftover tail.
    encoded.push_back('\0');
    uriUnescapeInPlaceA(encoded.data());
    url.path_ = encoded.c_str();
  }
  uriFreeUriMembersA(&uri);
  return url;
}

}  // namespace foundation
