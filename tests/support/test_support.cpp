/*
 * Supplies paths from compile-time macros, and a temporary folder whose constructor throws if it
 * cannot be made while its destructor ignores a failed removal.
 */
#include "support/test_support.h"

#include <stdlib.h>

#include <fstream>
#include <iterator>
#include <stdexcept>
#include <system_error>

namespace testsupport {

std::filesystem::path buildDir() {
  return CORVAN_TEST_BUILD_DIR;
}

std::filesystem::path sourceDir() {
  return CORVAN_TEST_SOURCE_DIR;
}

TempDir::TempDir(const std::string& prefix) {
  std::string pattern = (std::filesystem::temp_directory_path() / (prefix + "-XXXXXX")).string();
  // mkdtemp overwrites the six X characters in place, so pattern must be mutable and holds the
  // real name only afterwards.
  if (!mkdtemp(pattern.data())) {
    throw std::system_error(errno, std::generic_category(), "mkdtemp " + pattern);
  }
  path_ = pattern;
}

TempDir::~TempDir() {
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

std::string readFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

}  // namespace testsupport
