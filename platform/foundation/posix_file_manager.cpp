#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>

#include "platform/foundation/foundation.h"

namespace foundation {
namespace {

Error posixError(int code) {
  return Error::withDescription("NSPOSIXErrorDomain", code, std::strerror(code));
}

bool fail(Error* error, int code) {
  if (error) *error = posixError(code);
  return false;
}

std::string directoryOf(const std::string& path) {
  const auto slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

// As much of the target's name as leaves room for "." and ".XXXXXX" within the
// directory's name limit, so that every name the target may have gets a
// temporary name too; cut at a character boundary.
std::string temporaryStem(const std::string& base, const std::string& dir) {
  constexpr std::size_t kAffixes = 8;
  const long limit = pathconf(dir.c_str(), _PC_NAME_MAX);
  const std::size_t nameMax = limit > long(kAffixes) ? std::size_t(limit) : NAME_MAX;
  std::size_t keep = std::min(base.size(), nameMax - kAffixes);
  while (keep > 0 && keep < base.size() && (static_cast<unsigned char>(base[keep]) & 0xC0) == 0x80)
    --keep;
  return base.substr(0, keep);
}

}  // namespace

FileManager& FileManager::defaultManager() {
  static FileManager manager;
  return manager;
}

bool FileManager::removeItemAtPath(const std::string& path, Error* error) {
  struct stat st {};
  if (lstat(path.c_str(), &st) != 0) return fail(error, errno);
  // A directory is never removed; a link is removed itself, not what it names.
  if (S_ISDIR(st.st_mode)) return fail(error, EISDIR);
  if (unlink(path.c_str()) != 0) return fail(error, errno);
  return true;
}

bool FileManager::removeItemAtURL(const URL& url, Error* error) {
  return removeItemAtPath(url.path(), error);
}

bool FileManager::fileExistsAtPath(const std::string& path) {
  struct stat st {};
  return !path.empty() && stat(path.c_str(), &st) == 0;
}

bool writeTextAtomically(const std::string& text, const std::string& path, Error* error) {
  if (path.empty()) return fail(error, ENOENT);
  const std::string dir = directoryOf(path);
  const auto slash = path.find_last_of('/');
  const std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
  // mkstemp opens with O_CREAT|O_EXCL under a random name, so nothing planted
  // beforehand (a link, a file) can redirect or pre-empt the write.
  std::string temp = dir + "/." + temporaryStem(base, dir) + ".XXXXXX";
  const int fd = mkstemp(temp.data());
  if (fd < 0) return fail(error, errno);
  fchmod(fd, 0644);  // mkstemp's 0600 would hide the signal from other readers
  std::size_t written = 0;
  while (written < text.size()) {
    const ssize_t n = write(fd, text.data() + written, text.size() - written);
    if (n < 0) {
      if (errno == EINTR) continue;
      const int code = errno;
      close(fd);
      unlink(temp.c_str());
      return fail(error, code);
    }
    written += std::size_t(n);
  }
  if (close(fd) != 0 || rename(temp.c_str(), path.c_str()) != 0) {
    const int code = errno;
    unlink(temp.c_str());
    return fail(error, code);
  }
  return true;
}

}  // namespace foundation
