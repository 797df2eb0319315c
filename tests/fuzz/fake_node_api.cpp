#include "fake_node_api.h"

#include <cstring>

#include "utf8_model.h"

namespace fuzz {
namespace {

bool isHigh(char16_t u) {
  return u >= 0xD800 && u <= 0xDBFF;
}
bool isLow(char16_t u) {
  return u >= 0xDC00 && u <= 0xDFFF;
}

}  // namespace

// Encoded by utf8proc, not by the code under test, so the oracle stays independent.
std::string utf8OfUnits(const std::u16string& units) {
  std::u32string out;
  for (std::size_t i = 0; i < units.size(); ++i) {
    const char16_t u = units[i];
    if (isHigh(u) && i + 1 < units.size() && isLow(units[i + 1])) {
      out += 0x10000 + ((char32_t(u) - 0xD800) << 10) + (char32_t(units[i + 1]) - 0xDC00);
      ++i;
    } else if (isHigh(u) || isLow(u)) {
      out += U'\uFFFD';
    } else {
      out += char32_t(u);
    }
  }
  return toUTF8(out);
}

}  // namespace fuzz

extern "C" {

// Like the engine: without a buffer the full UTF-8 length; with one, as many whole
// characters as fit before the terminating zero byte, which is always written.
napi_status napi_get_value_string_utf8(napi_env, napi_value value, char* buf, size_t bufsize,
                                       size_t* result) {
  const auto* fake = reinterpret_cast<const fuzz::FakeValue*>(value);
  if (!fake) return napi_invalid_arg;
  if (!fake->isString) return napi_string_expected;
  const std::string text = fuzz::utf8OfUnits(fake->units);
  if (!buf) {
    if (!result) return napi_invalid_arg;
    *result = text.size();
    return napi_ok;
  }
  std::size_t copied = 0;
  if (bufsize > 0) {
    copied = std::min(text.size(), bufsize - 1);
    while (copied > 0 && copied < text.size() &&
           (static_cast<unsigned char>(text[copied]) & 0xC0) == 0x80) {
      --copied;
    }
    std::memcpy(buf, text.data(), copied);
    buf[copied] = '\0';
  }
  if (result) *result = copied;
  return napi_ok;
}

// The other conversions are not fuzzed here; they make their calls and go on.
napi_status napi_create_string_utf8(napi_env, const char*, size_t, napi_value*) {
  return napi_generic_failure;
}
napi_status napi_define_properties(napi_env, napi_value, size_t, const napi_property_descriptor*) {
  return napi_generic_failure;
}
napi_status napi_create_error(napi_env, napi_value, napi_value, napi_value*) {
  return napi_generic_failure;
}
napi_status napi_reject_deferred(napi_env, napi_deferred, napi_value) {
  return napi_generic_failure;
}
}
