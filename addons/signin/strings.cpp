/*
 * Moves text between JavaScript and native code and builds the properties and errors that the
 * sign-in flows hand back. Incoming strings and raw bytes pass through the same UTF-8 decoding,
 * and failure at any step ends as an absent text. Outgoing text is created with an explicit
 * length. The functions that create values need an open handle scope.
 */
#include "addons/signin/strings.h"

#include <vector>

#include "platform/foundation/foundation.h"

namespace signin {

napi_value CreateString(napi_env env, const Text& text) {
  napi_value value = nullptr;
  if (text) {
    napi_create_string_utf8(env, text->data(), text->size(), &value);
  } else {
    napi_create_string_utf8(env, "", 0, &value);
  }
  return value;
}

void DefineProperty(napi_env env, napi_value object, const char* key, napi_value value) {
  const napi_property_descriptor property = {
      key, nullptr, nullptr, nullptr, nullptr, value, napi_default_jsproperty, nullptr};
  napi_define_properties(env, object, 1, &property);
}

void SetStringProperty(napi_env env, napi_value object, const char* key, const Text& text) {
  if (!text || text->empty()) return;
  DefineProperty(env, object, key, CreateString(env, text));
}

// The first call has no buffer and only reports the byte length, failing for a value that is not a
// string, since nothing is coerced. For "abc" it reports 3, the buffer gets 4 bytes, and the
// second call sets the length to 3 again, so the terminator is not decoded.
Text StringFromArgument(napi_env env, napi_value value) {
  size_t length = 0;
  if (napi_get_value_string_utf8(env, value, nullptr, 0, &length) != napi_ok) return std::nullopt;
  // One byte more than the text needs, for the terminating zero Node-API writes.
  std::vector<char> buffer(length + 1, '\0');
  if (napi_get_value_string_utf8(env, value, buffer.data(), buffer.size(), &length) != napi_ok) {
    return std::nullopt;
  }
  return foundation::decodeUTF8(reinterpret_cast<const std::uint8_t*>(buffer.data()), length);
}

Text StringFromData(const std::optional<authservices::Data>& data) {
  if (!data || data->empty()) return std::nullopt;
  return foundation::decodeUTF8(*data);
}

// Settling frees the deferred, so the caller must not use it again.
void RejectWithMessage(napi_env env, napi_deferred deferred, const std::string& message) {
  napi_value text = nullptr;
  napi_create_string_utf8(env, message.data(), message.size(), &text);
  napi_value error = nullptr;
  napi_create_error(env, nullptr, text, &error);
  napi_reject_deferred(env, deferred, error);
}

}  // namespace signin
