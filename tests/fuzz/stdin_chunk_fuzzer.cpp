// One chunk of loopback-recorder's standard input: it is the control word exactly
// when it is well-formed UTF-8 that, trimmed of white space and line ends at both
// ends, reads "stop".
#include <cstdint>
#include <vector>

#include "fuzz_check.h"
#include "main/entry.h"
#include "utf8_model.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::vector<std::uint8_t> chunk(data, data + size);
  const auto text = fuzz::codePoints(data, size);
  const bool expected = text && fuzz::trimmed(*text) == U"stop";
  FUZZ_CHECK(recorder::isStopCommand(chunk) == expected);
  return 0;
}
