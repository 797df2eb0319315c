// Foundation in the shape the system expects: errors, exceptions, URLs, the file
// manager, the standard-input file handle, strings and data. Text is UTF-8 in a
// std::string; an absent NSString is an empty std::optional.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace foundation {

inline constexpr const char* kLocalizedDescriptionKey = "NSLocalizedDescription";

// NSError: domain, code and user information.
class Error {
 public:
  Error() = default;
  Error(std::string domain, long code, std::map<std::string, std::string> userInfo = {});
  // An error whose user information holds only the localized description.
  static Error withDescription(std::string domain, long code, std::string description);

  const std::string& domain() const { return domain_; }
  long code() const { return code_; }
  const std::map<std::string, std::string>& userInfo() const { return userInfo_; }
  // The user information's description, absent when it has none.
  std::optional<std::string> localizedDescriptionIfSet() const;
  // The description, or the platform's generic one naming domain and code.
  std::string localizedDescription() const;
  // The standard description: Error Domain=<domain> Code=<code> "<localized description>"
  std::string description() const;

 private:
  std::string domain_;
  long code_ = 0;
  std::map<std::string, std::string> userInfo_;
};
using OptionalError = std::optional<Error>;

// NSException: a platform exception, raised and caught as a C++ exception.
class Exception : public std::runtime_error {
 public:
  Exception(std::string name, std::string reason);
  const std::string& name() const { return name_; }
  const std::string& reason() const { return reason_; }

 private:
  std::string name_;
  std::string reason_;
};

// NSURL.
class URL {
 public:
  // A file URL for a path; a relative path is taken against the current directory.
  // Throws an Error when the path is relative and the current directory cannot
  // be read (removed, or longer than PATH_MAX).
  static URL fileURLWithPath(const std::string& path);
  // URLWithString: absent when the text is not a valid URL reference (RFC 3986).
  static std::optional<URL> URLWithString(const std::string& text);

  const std::string& absoluteString() const { return absolute_; }
  bool isFileURL() const { return isFile_; }
  // The file-system path of a file URL (percent-decoded).
  const std::string& path() const { return path_; }
  // The scheme as written; empty for a relative reference.
  const std::string& scheme() const { return scheme_; }

 private:
  std::string absolute_;
  std::string path_;
  std::string scheme_;
  bool isFile_ = false;
};

// NSFileManager.
class FileManager {
 public:
  static FileManager& defaultManager();
  // Removes a file or a link (never what a link points to). A directory is never
  // removed: it counts as a failed removal. False with the error on failure.
  bool removeItemAtPath(const std::string& path, Error* error = nullptr);
  bool removeItemAtURL(const URL& url, Error* error = nullptr);
  // Follows links; a directory counts; a path that cannot be examined is absent.
  bool fileExistsAtPath(const std::string& path);
};

// Opens /dev/null on each of descriptors 0, 1 and 2 that is closed, as the
// platform's launch does, so that no later file takes a standard stream's number.
// Call it first thing in a program's entry, before anything opens a file.
void openClosedStandardDescriptors();

// NSFileHandle for standard input (or any descriptor, for tests).
class FileHandle : public std::enable_shared_from_this<FileHandle> {
 public:
  using ReadabilityHandler = std::function<void(FileHandle&)>;
  static std::shared_ptr<FileHandle> fileHandleWithStandardInput();
  static std::shared_ptr<FileHandle> withDescriptor(int fd);
  ~FileHandle();
  // Called on the handle's own background thread whenever the descriptor can be
  // read; inside it availableData returns the bytes available now, an empty
  // chunk at end of input. nullptr stops the watch.
  void setReadabilityHandler(ReadabilityHandler handler);
  std::vector<std::uint8_t> availableData();
  int fileDescriptor() const { return fd_; }

 private:
  explicit FileHandle(int fd);
  void runWatch();
  struct Watch;
  int fd_;
  std::unique_ptr<Watch> watch_;
};

// Strict UTF-8 decoding: absent when the bytes are not well-formed UTF-8.
std::optional<std::string> decodeUTF8(const std::uint8_t* bytes, std::size_t length);
std::optional<std::string> decodeUTF8(const std::vector<std::uint8_t>& bytes);
// Decodes the bytes up to the first NUL, every ill-formed sequence replaced by U+FFFD.
std::string decodeUTF8Replacing(const char* text);
// Trims, at both ends, the characters of whitespacesAndNewlines (Unicode white
// space and the line ends). The text must be valid UTF-8.
std::string trimmingWhitespaceAndNewlines(const std::string& text);
// Unicode canonical composition (NFC), for comparisons under canonical equivalence.
std::string normalizedNFC(const std::string& text);
// Canonical equivalence of two UTF-8 texts.
bool canonicallyEqual(const std::string& a, const std::string& b);

// The platform's atomic text write: the UTF-8 text goes into a temporary file
// created exclusively in the target's directory, then renamed over the target.
// Missing directories are not created. Returns false on any failure.
bool writeTextAtomically(const std::string& text, const std::string& path, Error* error = nullptr);

}  // namespace foundation
