/*
 * Validates, repairs, trims and compares UTF-8 text. Both decoders and the trimmer step through
 * the bytes with sequenceLength, whose sign tells them whether a sequence is well formed and whose
 * magnitude tells them how far to advance. Normalization and the white-space categories come from
 * utf8proc. No state is kept between calls.
 */
#include <utf8proc.h>

#include <cstdlib>
#include <cstring>

#include "platform/foundation/foundation.h"

namespace foundation {
namespace {

// Length of the well-formed sequence at s (at most n bytes), or the length of its
// maximal ill-formed subpart negated (at least 1), per Unicode's table of
// well-formed byte sequences.
int sequenceLength(const std::uint8_t* s, std::size_t n, char32_t* cp) {
  const std::uint8_t b0 = s[0];
  if (b0 < 0x80) {
    *cp = b0;
    return 1;
  }
  int len;
  // These bounds apply to the second byte alone. Raising lo after E0 or F0 rejects overlong forms,
  // and lowering hi after F4 rejects values above U+10FFFF.
  std::uint8_t lo = 0x80, hi = 0xBF;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    len = 2;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    len = 3;
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;  // no surrogates
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    len = 4;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    return -1;
  }
  // Keeps the payload bits of the lead byte; each later byte adds six. For E2 82 AC, len is 3 and
  // value goes from 0x2 to 0x82 to 0x20AC.
  char32_t value = b0 & (0xFF >> (len + 1));
  for (int i = 1; i < len; ++i) {
    if (std::size_t(i) >= n) return -i;
    const std::uint8_t b = s[i];
    // The offending byte is not counted, so the caller examines it afresh: E2 82 41 gives -2, and
    // 41 is then read as "A".
    if (i == 1 ? (b < lo || b > hi) : (b < 0x80 || b > 0xBF)) return -i;
    value = (value << 6) | (b & 0x3F);
  }
  *cp = value;
  return len;
}

void appendUTF8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += char(cp);
  } else if (cp < 0x800) {
    out += char(0xC0 | (cp >> 6));
    out += char(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += char(0xE0 | (cp >> 12));
    out += char(0x80 | ((cp >> 6) & 0x3F));
    out += char(0x80 | (cp & 0x3F));
  } else {
    out += char(0xF0 | (cp >> 18));
    out += char(0x80 | ((cp >> 12) & 0x3F));
    out += char(0x80 | ((cp >> 6) & 0x3F));
    out += char(0x80 | (cp & 0x3F));
  }
}

// whitespacesAndNewlines: Unicode general category Z*, U+0009 to U+000D and U+0085.
bool isWhitespaceOrNewline(char32_t cp) {
  // These are control characters in Unicode's categories, not separators, so the category test
  // below would miss them.
  if ((cp >= 0x09 && cp <= 0x0D) || cp == 0x85) return true;
  const auto category = utf8proc_category(utf8proc_int32_t(cp));
  return category == UTF8PROC_CATEGORY_ZS || category == UTF8PROC_CATEGORY_ZL ||
         category == UTF8PROC_CATEGORY_ZP;
}

}  // namespace

std::optional<std::string> decodeUTF8(const std::uint8_t* bytes, std::size_t length) {
  std::size_t i = 0;
  while (i < length) {
    char32_t cp;
    const int len = sequenceLength(bytes + i, length - i, &cp);
    if (len < 0) return std::nullopt;
    i += std::size_t(len);
  }
  return std::string(reinterpret_cast<const char*>(bytes), length);
}

std::optional<std::string> decodeUTF8(const std::vector<std::uint8_t>& bytes) {
  return decodeUTF8(bytes.data(), bytes.size());
}

std::string decodeUTF8Replacing(const char* text) {
  std::string out;
  if (!text) return out;
  const auto* s = reinterpret_cast<const std::uint8_t*>(text);
  const std::size_t n = std::strlen(text);
  std::size_t i = 0;
  while (i < n) {
    char32_t cp;
    const int len = sequenceLength(s + i, n - i, &cp);
    if (len > 0) {
      out.append(text + i, std::size_t(len));
      i += std::size_t(len);
    } else {
      // One replacement stands for the whole ill-formed run, not for each of its bytes; U+FFFD is
      // written as EF BF BD.
      appendUTF8(out, 0xFFFD);
      i += std::size_t(-len);
    }
  }
  return out;
}

std::string trimmingWhitespaceAndNewlines(const std::string& text) {
  const auto* s = reinterpret_cast<const std::uint8_t*>(text.data());
  const std::size_t n = text.size();
  // begin == n means that no visible character has been seen. For "  a b\n", n is 6, begin becomes
  // 2 and end moves to 3 and then 5, so "a b" keeps its inner space.
  std::size_t begin = n, end = 0;
  std::size_t i = 0;
  while (i < n) {
    char32_t cp = 0xFFFD;
    int len = sequenceLength(s + i, n - i, &cp);
    if (len < 0) len = -len;  // not expected: the text is valid UTF-8
    if (!isWhitespaceOrNewline(cp)) {
      if (begin == n) begin = i;
      end = i + std::size_t(len);
    }
    i += std::size_t(len);
  }
  return begin == n ? std::string() : text.substr(begin, end - begin);
}

std::string normalizedNFC(const std::string& text) {
  utf8proc_uint8_t* out = nullptr;
  const auto options = utf8proc_option_t(UTF8PROC_STABLE | UTF8PROC_COMPOSE);
  const auto len = utf8proc_map(reinterpret_cast<const utf8proc_uint8_t*>(text.data()),
                                utf8proc_ssize_t(text.size()), &out, options);
  if (len < 0) return text;  // not valid UTF-8: compared byte for byte
  std::string result(reinterpret_cast<char*>(out), std::size_t(len));
  // utf8proc_map allocates the result with malloc, so it must be released with free once copied.
  std::free(out);
  return result;
}

bool canonicallyEqual(const std::string& a, const std::string& b) {
  return a == b || normalizedNFC(a) == normalizedNFC(b);
}

}  // namespace foundation
