// What every suite needs from its surroundings: the build and source folders,
// fixed when the tree was configured (so a test binary runs from any directory,
// with or without CTest), a temporary folder of its own, and whole-file reads.
#pragma once

#include <filesystem>
#include <string>

namespace testsupport {

// <build>, where bin/, lib/ and tests/ are.
std::filesystem::path buildDir();
// The checkout's root.
std::filesystem::path sourceDir();

// A fresh folder under the system's temporary directory, removed with everything
// in it when the object goes. `prefix` names it, for whoever finds one left over.
class TempDir {
 public:
  explicit TempDir(const std::string& prefix = "corvan-test");
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  // The path of `name` inside the folder, as a string for the interfaces that take one.
  std::string file(const std::string& name) const { return (path_ / name).string(); }

 private:
  std::filesystem::path path_;
};

// The file's bytes; "" when it cannot be read.
std::string readFile(const std::filesystem::path& path);

}  // namespace testsupport
