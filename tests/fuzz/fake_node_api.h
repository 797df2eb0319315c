// A stand-in for the few Node-API calls that the addon's string conversions make,
// so that they run without a JavaScript engine. A fake value is either a
// JavaScript string (UTF-16 code units, lone surrogates allowed) or a non-string.
#pragma once

#include <node_api.h>

#include <string>

namespace fuzz {

struct FakeValue {
  bool isString = true;
  std::u16string units;
};

inline napi_value fakeValue(FakeValue& value) {
  return reinterpret_cast<napi_value>(&value);
}

// What the engine's UTF-8 conversion makes of the units: every lone surrogate
// becomes U+FFFD.
std::string utf8OfUnits(const std::u16string& units);

}  // namespace fuzz
