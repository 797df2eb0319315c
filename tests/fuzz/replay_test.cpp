// Replays a fuzz target's committed corpus and crash cases: every input must pass
// the target's properties without a crash or a sanitizer report.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);
extern "C" __attribute__((weak)) int LLVMFuzzerInitialize(int* argc, char*** argv);

namespace {

std::vector<std::filesystem::path> caseFiles(const std::string& directory) {
  std::vector<std::filesystem::path> files;
  if (!std::filesystem::is_directory(directory)) return files;
  for (const auto& entry : std::filesystem::directory_iterator(directory)) {
    if (entry.is_regular_file()) files.push_back(entry.path());
  }
  std::sort(files.begin(), files.end());
  return files;
}

TEST(FuzzReplay, EveryCommittedInputPassesTheProperties) {
  if (LLVMFuzzerInitialize) LLVMFuzzerInitialize(nullptr, nullptr);
  std::stringstream directories(CORVAN_FUZZ_CASES);
  std::string directory;
  std::size_t corpusSize = 0;
  bool corpus = true;
  while (std::getline(directories, directory, ':')) {
    const auto files = caseFiles(directory);
    if (corpus) corpusSize = files.size();
    corpus = false;
    for (const auto& file : files) {
      std::ifstream in(file, std::ios::binary);
      const std::vector<char> bytes{std::istreambuf_iterator<char>(in), {}};
      // Named before it runs: a failed property aborts the process.
      std::fprintf(stderr, "replaying %s\n", file.c_str());
      LLVMFuzzerTestOneInput(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
    }
  }
  EXPECT_GT(corpusSize, 0u) << "no seed corpus found";
}

}  // namespace
