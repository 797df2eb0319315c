// Conversions between native text and JavaScript values. Native text is
// absent (std::nullopt) or present, and a present text may be empty.
#pragma once

#include <node_api.h>

#include <optional>
#include <string>

#include "platform/authservices/authservices.h"

namespace signin {

using Text = std::optional<std::string>;

// The whole text, U+0000 included; "" for an absent text.
napi_value CreateString(napi_env env, const Text& text);
// Defines the key as an own data property (writable, enumerable, configurable,
// as an assignment would make it), so no setter on the prototype chain runs.
void DefineProperty(napi_env env, napi_value object, const char* key, napi_value value);
// Defines the key only for a non-empty text, so an absent value is a missing key.
void SetStringProperty(napi_env env, napi_value object, const char* key, const Text& text);
// A JavaScript argument as text; anything but a readable string is absent.
Text StringFromArgument(napi_env env, napi_value value);
// The bytes as UTF-8 text; empty data and bytes that are not UTF-8 are absent.
Text StringFromData(const std::optional<authservices::Data>& data);

// Rejects with an Error that carries the message and no code.
void RejectWithMessage(napi_env env, napi_deferred deferred, const std::string& message);

}  // namespace signin
