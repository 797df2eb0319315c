// The addons' text conversions and the UTF-8 routines beneath them: StringFromData,
// StringFromArgument (over a stand-in for the engine), strict and replacing
// decoding, trimming and NFC, and the URL made from signInWeb's
// first argument, each checked by its properties.
#include <cctype>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "addons/signin/strings.h"
#include "fake_node_api.h"
#include "fuzz_check.h"
#include "platform/foundation/foundation.h"
#include "utf8_model.h"

namespace {

constexpr char kReplacement[] = "\xEF\xBF\xBD";

void checkDecoding(const std::uint8_t* data, std::size_t size) {
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  const auto model = fuzz::codePoints(data, size);

  // Strict decoding: present exactly for well-formed UTF-8, and then unchanged.
  const auto strict = foundation::decodeUTF8(data, size);
  FUZZ_CHECK(strict.has_value() == model.has_value());
  if (strict) FUZZ_CHECK(*strict == bytes);

  // StringFromData: strict decoding, with empty data absent.
  const auto fromData = signin::StringFromData(std::vector<std::uint8_t>(data, data + size));
  FUZZ_CHECK(fromData == (size == 0 ? std::nullopt : strict));
  FUZZ_CHECK(!signin::StringFromData(std::nullopt));

  // Replacing decoding stops at the first NUL and always yields well-formed UTF-8,
  // agreeing with the strict decoding where that succeeds.
  const std::string upToNul = bytes.substr(0, bytes.find('\0'));
  const auto replaced = foundation::decodeUTF8Replacing(upToNul.c_str());
  FUZZ_CHECK(replaced == foundation::decodeUTF8Replacing(bytes.c_str()));
  const auto replacedPoints = fuzz::codePoints(replaced);
  FUZZ_CHECK(replacedPoints.has_value());
  FUZZ_CHECK(replaced.find('\0') == std::string::npos);
  if (fuzz::isValidUTF8(upToNul)) FUZZ_CHECK(replaced == upToNul);
  FUZZ_CHECK(replaced.empty() == upToNul.empty());
  FUZZ_CHECK(foundation::decodeUTF8Replacing(replaced.c_str()) == replaced);
  // Each replacement stands for at least one byte of the input.
  std::size_t replacements = 0;
  for (const char32_t cp : *replacedPoints) replacements += cp == 0xFFFD;
  FUZZ_CHECK(replacements <= upToNul.size());
  FUZZ_CHECK(replaced.size() <= upToNul.size() * 3);
  // Well-formed text on either side of a bad byte is kept as it is.
  const auto wrapped = foundation::decodeUTF8Replacing(("a\xFF" + replaced + "\xFFz").c_str());
  FUZZ_CHECK(wrapped == std::string("a") + kReplacement + replaced + kReplacement + "z");
}

void checkText(const std::string& text) {
  const auto points = fuzz::codePoints(text);
  FUZZ_CHECK(points.has_value());

  const auto trimmed = foundation::trimmingWhitespaceAndNewlines(text);
  FUZZ_CHECK(trimmed == fuzz::toUTF8(fuzz::trimmed(*points)));
  FUZZ_CHECK(foundation::trimmingWhitespaceAndNewlines(" \n" + text + "\r\n\t") == trimmed);

  const auto composed = foundation::normalizedNFC(text);
  FUZZ_CHECK(composed == fuzz::nfc(text));
  FUZZ_CHECK(foundation::normalizedNFC(composed) == composed);
  FUZZ_CHECK(foundation::canonicallyEqual(text, composed));
  FUZZ_CHECK(foundation::canonicallyEqual(composed, text));
}

void checkArgument(const std::uint8_t* data, std::size_t size) {
  std::u16string units;
  for (std::size_t i = 0; i + 1 < size; i += 2) units += char16_t(data[i] | (data[i + 1] << 8));
  fuzz::FakeValue value{true, units};
  const auto text = signin::StringFromArgument(nullptr, fuzz::fakeValue(value));
  // The whole string, U+0000 included, with lone surrogates as U+FFFD.
  FUZZ_CHECK(text == fuzz::utf8OfUnits(units));

  fuzz::FakeValue notString{false, units};
  FUZZ_CHECK(!signin::StringFromArgument(nullptr, fuzz::fakeValue(notString)));
}

bool isHex(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// The characters that RFC 3986 allows in a URI reference, with each % starting an
// escape of two hex digits.
bool hasOnlyURICharacters(const std::string& text) {
  static const std::string allowed =
      "-._~:/?#[]@!$&'()*+,;=%"
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (allowed.find(text[i]) == std::string::npos) return false;
    if (text[i] == '%' && (i + 2 >= text.size() || !isHex(text[i + 1]) || !isHex(text[i + 2]))) {
      return false;
    }
  }
  return true;
}

// signInWeb's authorization URL: the text is kept as it came, and only a valid
// reference is accepted.
void checkURL(const std::string& text) {
  const auto url = foundation::URL::URLWithString(text);
  if (!url) return;
  FUZZ_CHECK(!text.empty());
  FUZZ_CHECK(url->absoluteString() == text);
  FUZZ_CHECK(hasOnlyURICharacters(text));
  std::string start = text.substr(0, 5);
  for (auto& c : start) c = char(std::tolower(static_cast<unsigned char>(c)));
  FUZZ_CHECK(url->isFileURL() == (start == "file:"));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  checkDecoding(data, size);
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  checkText(foundation::decodeUTF8Replacing(bytes.c_str()));
  if (const auto strict = foundation::decodeUTF8(data, size)) checkText(*strict);
  checkArgument(data, size);
  checkURL(bytes);
  return 0;
}
