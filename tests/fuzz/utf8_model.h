// Reference models for the text properties, built on utf8proc's decoder and on
// the Unicode tables rather than on the code under test.
#pragma once

#include <utf8proc.h>

#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>

namespace fuzz {

// The code points of well-formed UTF-8, or absent.
inline std::optional<std::u32string> codePoints(const std::uint8_t* data, std::size_t size) {
  std::u32string out;
  std::size_t i = 0;
  while (i < size) {
    utf8proc_int32_t cp = 0;
    const auto n = utf8proc_iterate(data + i, utf8proc_ssize_t(size - i), &cp);
    if (n <= 0) return std::nullopt;
    out += char32_t(cp);
    i += std::size_t(n);
  }
  return out;
}

inline std::optional<std::u32string> codePoints(const std::string& text) {
  return codePoints(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
}

inline bool isValidUTF8(const std::string& text) {
  return codePoints(text).has_value();
}

// whitespacesAndNewlines: U+0009 to U+000D, U+0085 and the Unicode separators (Z*).
inline bool isWhitespaceOrNewline(char32_t cp) {
  return (cp >= 0x09 && cp <= 0x0D) || cp == 0x20 || cp == 0x85 || cp == 0xA0 || cp == 0x1680 ||
         (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F ||
         cp == 0x205F || cp == 0x3000;
}

inline std::u32string trimmed(const std::u32string& text) {
  std::size_t begin = 0, end = text.size();
  while (begin < end && isWhitespaceOrNewline(text[begin])) ++begin;
  while (end > begin && isWhitespaceOrNewline(text[end - 1])) --end;
  return text.substr(begin, end - begin);
}

inline std::string toUTF8(const std::u32string& text) {
  std::string out;
  for (const char32_t cp : text) {
    utf8proc_uint8_t buffer[4];
    const auto n = utf8proc_encode_char(utf8proc_int32_t(cp), buffer);
    out.append(reinterpret_cast<const char*>(buffer), std::size_t(n));
  }
  return out;
}

// NFC by utf8proc's own entry point; absent for text that is not valid UTF-8.
inline std::optional<std::string> nfc(const std::string& text) {
  utf8proc_uint8_t* out = nullptr;
  const auto len = utf8proc_map(reinterpret_cast<const utf8proc_uint8_t*>(text.data()),
                                utf8proc_ssize_t(text.size()), &out,
                                utf8proc_option_t(UTF8PROC_STABLE | UTF8PROC_COMPOSE));
  if (len < 0) return std::nullopt;
  std::string result(reinterpret_cast<const char*>(out), std::size_t(len));
  std::free(out);
  return result;
}

}  // namespace fuzz
