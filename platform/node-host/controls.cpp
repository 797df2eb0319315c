// Controls for tests: what the authorization controller, the web sessions and
// the notification center answer, the application's windows, and a record of
// what the addons asked of the platform. Unlike the addons, these check their
// arguments and throw on misuse, so a mistyped test fails loudly.
#include "platform/node-host/controls.h"

#include <optional>
#include <string>
#include <vector>

#include "platform/appkit/appkit.h"
#include "platform/authservices/scripted_authservices.h"
#include "platform/dispatch/dispatch.h"
#include "platform/usernotifications/scripted_usernotifications.h"

namespace nodehost {
namespace {

namespace as = authservices::scripted;
namespace un = usernotifications::scripted;

// Set by DefineControls and read by IsJavaScriptThread. There is one for the whole process, so a
// later DefineControls call replaces it.
std::function<bool()> onJavaScriptThread;

// A misuse of a control, thrown by the argument readers below and turned into a JavaScript
// TypeError by guarded. A control that uses those readers must therefore run its body inside
// guarded, or the C++ exception would leave the native callback.
struct Invalid {
  std::string message;
};

napi_value undefinedValue(napi_env env) {
  napi_value v = nullptr;
  napi_get_undefined(env, &v);
  return v;
}

// A null handle counts as undefined, which lets callers pass on an omitted argument without a
// check of their own.
napi_valuetype typeOf(napi_env env, napi_value v) {
  napi_valuetype type = napi_undefined;
  if (v) napi_typeof(env, v, &type);
  return type;
}

// A property of an options object; null when missing, undefined or null.
napi_value property(napi_env env, napi_value object, const char* name) {
  // Anything that is not an object has no properties here, so a control called without options
  // sees every option as absent instead of failing.
  if (typeOf(env, object) != napi_object) return nullptr;
  napi_value v = nullptr;
  napi_get_named_property(env, object, name, &v);
  napi_valuetype type = typeOf(env, v);
  return type == napi_undefined || type == napi_null ? nullptr : v;
}

std::string stringOf(napi_env env, napi_value v, const char* what) {
  size_t length = 0;
  // The first call only measures and also serves as the type check; the second copies. Node-API
  // writes a terminating NUL, hence the extra byte: "abc" has length 3 and needs a buffer of 4.
  if (napi_get_value_string_utf8(env, v, nullptr, 0, &length) != napi_ok) {
    throw Invalid{std::string(what) + " must be a string"};
  }
  std::vector<char> buffer(length + 1);
  napi_get_value_string_utf8(env, v, buffer.data(), buffer.size(), &length);
  return std::string(buffer.data(), length);
}

// Absent and wrong are kept apart: a missing, undefined or null property gives nullopt, while a
// value of another type throws with the property's name in the message.
std::optional<std::string> optionalString(napi_env env, napi_value object, const char* name) {
  napi_value v = property(env, object, name);
  if (!v) return std::nullopt;
  return stringOf(env, v, name);
}

long longOf(napi_env env, napi_value object, const char* name, long fallback) {
  napi_value v = property(env, object, name);
  if (!v) return fallback;
  int64_t n = 0;
  // Node-API drops the fraction and turns NaN and the infinities into 0, so 1.9 is read as 1 and
  // neither case throws.
  if (napi_get_value_int64(env, v, &n) != napi_ok)
    throw Invalid{std::string(name) + " must be a number"};
  return static_cast<long>(n);
}

// Only a real boolean is accepted. JavaScript truthiness does not apply: 1 or "true" throws, and a
// missing property means false.
bool boolOf(napi_env env, napi_value object, const char* name) {
  napi_value v = property(env, object, name);
  if (!v) return false;
  bool b = false;
  if (napi_get_value_bool(env, v, &b) != napi_ok)
    throw Invalid{std::string(name) + " must be a boolean"};
  return b;
}

// Bytes from a string (its UTF-8 form) or from a Buffer or other typed array.
std::optional<authservices::Data> optionalBytes(napi_env env, napi_value object, const char* name) {
  napi_value v = property(env, object, name);
  if (!v) return std::nullopt;
  // An empty string gives bytes that are present but empty, which a test can use as a case
  // distinct from a missing property.
  if (typeOf(env, v) == napi_string) {
    std::string text = stringOf(env, v, name);
    return authservices::Data(text.begin(), text.end());
  }
  bool isTyped = false;
  napi_is_typedarray(env, v, &isTyped);
  if (!isTyped) throw Invalid{std::string(name) + " must be a string or a Uint8Array"};
  napi_typedarray_type type;
  size_t length = 0, offset = 0;
  void* data = nullptr;
  napi_value buffer = nullptr;
  napi_get_typedarray_info(env, v, &type, &length, &data, &buffer, &offset);
  // The length counts elements, which equals the byte count only for one-byte elements: a
  // Uint16Array of 2 elements spans 4 bytes but reports 2. A Buffer passes, being a Uint8Array.
  // The data pointer already includes the array's offset into its buffer, so offset is not added
  // again.
  if (type != napi_uint8_array) throw Invalid{std::string(name) + " must be a Uint8Array"};
  auto* bytes = static_cast<const std::uint8_t*>(data);
  return authservices::Data(bytes, bytes + length);
}

// Every part is optional. The description is stored only when given, so that without it
// localizedDescription() falls back to its generic text: domain "D" and code 7 end in "(D error
// 7.)".
foundation::Error errorOf(napi_env env, napi_value spec) {
  std::string domain = optionalString(env, spec, "domain").value_or("");
  long code = longOf(env, spec, "code", 0);
  std::map<std::string, std::string> userInfo;
  if (auto description = optionalString(env, spec, "description")) {
    userInfo[foundation::kLocalizedDescriptionKey] = *description;
  }
  return foundation::Error(domain, code, userInfo);
}

// Reads the timing options from the same object as the answer itself, not from a nested one. Left
// out, they mean no delay, otherThread false and held false.
as::Timing timingOf(napi_env env, napi_value spec) {
  as::Timing timing;
  timing.delayMs = static_cast<int>(longOf(env, spec, "delayMs", 0));
  timing.otherThread = boolOf(env, spec, "otherThread");
  timing.held = boolOf(env, spec, "held");
  return timing;
}

napi_value makeString(napi_env env, const std::string& text) {
  napi_value v = nullptr;
  napi_create_string_utf8(env, text.data(), text.size(), &v);
  return v;
}

napi_value makeBool(napi_env env, bool b) {
  napi_value v = nullptr;
  napi_get_boolean(env, b, &v);
  return v;
}

napi_value makeNull(napi_env env) {
  napi_value v = nullptr;
  napi_get_null(env, &v);
  return v;
}

void set(napi_env env, napi_value object, const char* name, napi_value v) {
  napi_set_named_property(env, object, name, v);
}

// A missing window becomes null, so a test can tell it from a window whose title is empty.
napi_value windowTitle(napi_env env, const appkit::WindowPtr& window) {
  return window ? makeString(env, window->title()) : makeNull(env);
}

napi_value stringArray(napi_env env, const std::vector<std::string>& items) {
  napi_value array = nullptr;
  napi_create_array_with_length(env, items.size(), &array);
  for (size_t i = 0; i < items.size(); ++i)
    napi_set_element(env, array, i, makeString(env, items[i]));
  return array;
}

// Node-API sets argc to the number of arguments actually passed, so 0 means the call had none. The
// null returned then is accepted by property and typeOf.
napi_value firstArgument(napi_env env, napi_callback_info info) {
  size_t argc = 1;
  napi_value argv[1] = {nullptr};
  napi_get_cb_info(env, info, &argc, argv, nullptr, nullptr);
  return argc >= 1 ? argv[0] : nullptr;
}

// Runs a control's body and reports Invalid as a TypeError. The JavaScript exception is only
// pending after the throw call and is raised once the callback returns, so the null result is
// never seen by the caller. Other C++ exceptions are not caught here.
template <typename Body>
napi_value guarded(napi_env env, Body body) {
  try {
    return body();
  } catch (const Invalid& invalid) {
    napi_throw_type_error(env, nullptr, invalid.message.c_str());
    return nullptr;
  }
}

napi_value InstallScriptedPlatform(napi_env env, napi_callback_info) {
  as::install();
  un::install();
  return undefinedValue(env);
}

napi_value Reset(napi_env env, napi_callback_info) {
  as::reset();
  un::reset();
  appkit::Application::shared().reset();
  return undefinedValue(env);
}

// { credential: { user, identityToken, authorizationCode, email, fullName: { givenName,
// familyName } }, subclass } | { otherCredential: true } | { error: { domain, code,
// description } }, with delayMs and held.
napi_value ScriptAuthorization(napi_env env, napi_callback_info info) {
  // The answer is built completely before it is handed over at the end, so a bad argument throws
  // without having replaced the answer scripted earlier.
  return guarded(env, [&] {
    napi_value spec = firstArgument(env, info);
    as::AuthorizationAnswer answer;
    answer.timing = timingOf(env, spec);
    // The order of these tests decides when several are given: credential wins over
    // otherCredential, which wins over error. A credential that is not an object, such as true,
    // still selects this branch, with an empty user and its other fields absent.
    if (napi_value credential = property(env, spec, "credential")) {
      answer.kind = boolOf(env, spec, "subclass")
                        ? as::AuthorizationAnswer::Kind::appleIDCredentialSubclass
                        : as::AuthorizationAnswer::Kind::appleIDCredential;
      auto& c = answer.credential;
      c.user = optionalString(env, credential, "user").value_or("");
      c.identityToken = optionalBytes(env, credential, "identityToken");
      c.authorizationCode = optionalBytes(env, credential, "authorizationCode");
      c.email = optionalString(env, credential, "email");
      // An empty fullName object still gives name components, with both names absent; only leaving
      // fullName out, or passing null, leaves the field unset.
      if (napi_value name = property(env, credential, "fullName")) {
        c.fullName = authservices::PersonNameComponents{optionalString(env, name, "givenName"),
                                                        optionalString(env, name, "familyName")};
      }
    } else if (boolOf(env, spec, "otherCredential")) {
      answer.kind = as::AuthorizationAnswer::Kind::otherCredential;
    } else if (napi_value error = property(env, spec, "error")) {
      answer.kind = as::AuthorizationAnswer::Kind::error;
      answer.error = errorOf(env, error);
    } else {
      // Also reached when the control is called with no argument, since every property then reads
      // as absent.
      throw Invalid{"scriptAuthorization needs credential, otherCredential or error"};
    }
    as::scriptAuthorization(std::move(answer));
    return undefinedValue(env);
  });
}

// { refuseStart } | { callbackUrl, error: { domain, code, description } }, with
// otherThread, delayMs and held.
napi_value ScriptWebSession(napi_env env, napi_callback_info info) {
  // No option is required here, unlike in ScriptAuthorization: an empty object scripts a session
  // with no refusal, no callback URL and no error. The callback URL and the error are read
  // independently, so a test may set both at once.
  return guarded(env, [&] {
    napi_value spec = firstArgument(env, info);
    as::WebSessionScript script;
    script.refuseStart = boolOf(env, spec, "refuseStart");
    script.callbackURL = optionalString(env, spec, "callbackUrl");
    if (napi_value error = property(env, spec, "error")) script.error = errorOf(env, error);
    script.timing = timingOf(env, spec);
    as::scriptWebSession(std::move(script));
    return undefinedValue(env);
  });
}

napi_value ReleaseAuthorization(napi_env env, napi_callback_info) {
  return makeBool(env, as::releaseHeldAuthorization());
}

napi_value ReleaseWebSession(napi_env env, napi_callback_info) {
  return makeBool(env, as::releaseHeldWebSession());
}

// { kind: "none" | "raise" | "raiseOnRequest" | "answer", status, delayMs }
napi_value SetNotificationCenter(napi_env env, napi_callback_info info) {
  return guarded(env, [&] {
    napi_value spec = firstArgument(env, info);
    un::CenterScript script;
    // A missing kind means "none", so calling the control with no argument selects that case. An
    // unknown word throws instead of falling back, which exposes a misspelt test.
    std::string kind = optionalString(env, spec, "kind").value_or("none");
    if (kind == "none") {
      script.kind = un::CenterScript::Kind::none;
    } else if (kind == "raise") {
      script.kind = un::CenterScript::Kind::raiseOnCenter;
    } else if (kind == "raiseOnRequest") {
      script.kind = un::CenterScript::Kind::raiseOnRequest;
    } else if (kind == "answer") {
      script.kind = un::CenterScript::Kind::answer;
    } else {
      throw Invalid{"unknown notification center kind: " + kind};
    }
    // The status is passed on as a plain number, without a check that it is one the platform
    // defines.
    script.status = longOf(env, spec, "status", 0);
    script.delayMs = static_cast<int>(longOf(env, spec, "delayMs", 0));
    un::setCenter(script);
    return undefinedValue(env);
  });
}

napi_value NotificationSettingsRequests(napi_env env, napi_callback_info) {
  napi_value v = nullptr;
  // JavaScript receives an ordinary number, which represents the count exactly up to 2^53.
  napi_create_int64(env, static_cast<int64_t>(un::settingsRequests()), &v);
  return v;
}

// (titles, { key, main }): the application's window list, and which of them is
// key and main, by title.
napi_value SetWindows(napi_env env, napi_callback_info info) {
  // Replaces the whole window list in two stages: first the windows are created and the key and
  // main titles resolved, then the application is changed. Any misuse throws during the first
  // stage, so the application's earlier windows stay as they were.
  return guarded(env, [&] {
    size_t argc = 2;
    napi_value argv[2] = {nullptr, nullptr};
    napi_get_cb_info(env, info, &argc, argv, nullptr, nullptr);
    bool isArray = false;
    if (argc >= 1) napi_is_array(env, argv[0], &isArray);
    if (!isArray) throw Invalid{"setWindows needs an array of titles"};
    uint32_t count = 0;
    napi_get_array_length(env, argv[0], &count);
    std::vector<appkit::WindowPtr> windows;
    // Each window gets the same frame, so the title is what tells them apart. An element that is
    // not a string throws.
    for (uint32_t i = 0; i < count; ++i) {
      napi_value title = nullptr;
      napi_get_element(env, argv[0], i, &title);
      windows.push_back(
          appkit::Window::create({{0, 0}, {800, 600}}, stringOf(env, title, "title")));
    }
    // Finds the window for a role by exact title. Without the second argument or the role in it,
    // the result is null and the application is given no window for that role. With duplicate
    // titles the first wins: for ["A", "A"] and key "A", the window at index 0 is chosen.
    auto byTitle = [&](const char* role) -> appkit::WindowPtr {
      auto title = argc >= 2 ? optionalString(env, argv[1], role) : std::nullopt;
      if (!title) return nullptr;
      for (const auto& w : windows) {
        if (w->title() == *title) return w;
      }
      throw Invalid{std::string(role) + " window is not in the list: " + *title};
    };
    // With titles ["A", "B"] and { key: "B" }, key is the second window and main is null.
    auto key = byTitle("key");
    auto main = byTitle("main");
    auto& application = appkit::Application::shared();
    application.reset();
    application.setWindows(windows);
    application.setKeyWindow(key);
    application.setMainWindow(main);
    return undefinedValue(env);
  });
}

// Turns the recorded requests into plain JavaScript objects, so the result is a snapshot: requests
// made later do not appear in it, and a test must call the control again to see them. Both arrays
// keep the order of the record.
napi_value Record(napi_env env, napi_callback_info) {
  as::Record record = as::record();
  napi_value result = nullptr;
  napi_create_object(env, &result);

  napi_value authorizations = nullptr;
  napi_create_array_with_length(env, record.authorizations.size(), &authorizations);
  for (size_t i = 0; i < record.authorizations.size(); ++i) {
    const auto& a = record.authorizations[i];
    napi_value entry = nullptr;
    napi_create_object(env, &entry);
    // A list of lists: the outer index j selects one recorded group of scopes, and the inner array
    // holds the scope names in that group.
    napi_value scopes = nullptr;
    napi_create_array_with_length(env, a.requestedScopes.size(), &scopes);
    for (size_t j = 0; j < a.requestedScopes.size(); ++j) {
      napi_set_element(env, scopes, j, stringArray(env, a.requestedScopes[j]));
    }
    set(env, entry, "requestedScopes", scopes);
    set(env, entry, "anchor", windowTitle(env, a.anchor));
    set(env, entry, "onMainThread", makeBool(env, a.onMainThread));
    napi_set_element(env, authorizations, i, entry);
  }
  set(env, result, "authorizations", authorizations);

  napi_value sessions = nullptr;
  napi_create_array_with_length(env, record.sessions.size(), &sessions);
  for (size_t i = 0; i < record.sessions.size(); ++i) {
    // Of the fields below, anchor and completedOnMainThread can be null. The latter has three
    // outcomes: true, false, or null when the record holds no value for it, so a test must not
    // treat null as false.
    const auto& s = record.sessions[i];
    napi_value entry = nullptr;
    napi_create_object(env, &entry);
    set(env, entry, "url", makeString(env, s.url));
    set(env, entry, "callbackUrlScheme", makeString(env, s.callbackURLScheme));
    set(env, entry, "prefersEphemeral", makeBool(env, s.prefersEphemeral));
    set(env, entry, "providerSet", makeBool(env, s.providerSet));
    set(env, entry, "anchor", windowTitle(env, s.anchor));
    set(env, entry, "onMainThread", makeBool(env, s.onMainThread));
    set(env, entry, "started", makeBool(env, s.started));
    set(env, entry, "completedOnMainThread",
        s.completedOnMainThread ? makeBool(env, *s.completedOnMainThread) : makeNull(env));
    napi_set_element(env, sessions, i, entry);
  }
  set(env, result, "sessions", sessions);
  return result;
}

napi_value IsJavaScriptThread(napi_env env, napi_callback_info) {
  // Answers for the thread that runs this call. The first operand guards against calling an empty
  // std::function, which would throw; without a predicate the answer is false.
  return makeBool(env, onJavaScriptThread && onJavaScriptThread());
}

napi_value MainQueueActivity(napi_env env, napi_callback_info) {
  napi_value v = nullptr;
  napi_create_int64(env, static_cast<int64_t>(dispatch::mainQueueActivity()), &v);
  return v;
}

// repostMainQueueJob(milliseconds): a main-queue job that queues itself again
// until that long has passed, as a busy platform keeps the main queue full.
void repostUntil(dispatch::Time end) {
  // The deadline is fixed once and passed along by value, so reposting does not extend it. Each
  // job queues at most one successor, and the chain ends with the first job that runs at or after
  // the deadline.
  if (dispatch::uptimeNow() < end) dispatch::mainQueue()->async([end] { repostUntil(end); });
}

napi_value RepostMainQueueJob(napi_env env, napi_callback_info info) {
  double milliseconds = 0;
  // The status is ignored: a missing or non-numeric argument leaves 0, and the first job then
  // finds the deadline already reached and queues no other.
  napi_get_value_double(env, firstArgument(env, info), &milliseconds);
  // Multiplying before the conversion to an integer keeps fractions of a millisecond: 0.5 becomes
  // 500000 nanoseconds, where converting first would give 0.
  const auto end = dispatch::time(
      dispatch::kTimeNow, std::int64_t(milliseconds * double(dispatch::kNanosPerMillisecond)));
  dispatch::mainQueue()->async([end] { repostUntil(end); });
  return undefinedValue(env);
}

}  // namespace

// Stores the predicate before the functions are exposed, so that isJavaScriptThread has it from
// its first call.
void DefineControls(napi_env env, napi_value exports, std::function<bool()> isJavaScriptThread) {
  onJavaScriptThread = std::move(isJavaScriptThread);
  // Each entry pairs a JavaScript name with its native callback. With napi_enumerable alone the
  // properties are listed but are neither writable nor configurable, so a test cannot replace a
  // control by assignment.
  const napi_property_descriptor properties[] = {
      {"installScriptedPlatform", nullptr, InstallScriptedPlatform, nullptr, nullptr, nullptr,
       napi_enumerable, nullptr},
      {"reset", nullptr, Reset, nullptr, nullptr, nullptr, napi_enumerable, nullptr},
      {"scriptAuthorization", nullptr, ScriptAuthorization, nullptr, nullptr, nullptr,
       napi_enumerable, nullptr},
      {"releaseAuthorization", nullptr, ReleaseAuthorization, nullptr, nullptr, nullptr,
       napi_enumerable, nullptr},
      {"scriptWebSession", nullptr, ScriptWebSession, nullptr, nullptr, nullptr, napi_enumerable,
       nullptr},
      {"releaseWebSession", nullptr, ReleaseWebSession, nullptr, nullptr, nullptr, napi_enumerable,
       nullptr},
      {"setNotificationCenter", nullptr, SetNotificationCenter, nullptr, nullptr, nullptr,
       napi_enumerable, nullptr},
      {"notificationSettingsRequests", nullptr, NotificationSettingsRequests, nullptr, nullptr,
       nullptr, napi_enumerable, nullptr},
      {"setWindows", nullptr, SetWindows, nullptr, nullptr, nullptr, napi_enumerable, nullptr},
      {"record", nullptr, Record, nullptr, nullptr, nullptr, napi_enumerable, nullptr},
      {"isJavaScriptThread", nullptr, IsJavaScriptThread, nullptr, nullptr, nullptr,
       napi_enumerable, nullptr},
      {"mainQueueActivity", nullptr, MainQueueActivity, nullptr, nullptr, nullptr, napi_enumerable,
       nullptr},
      {"repostMainQueueJob", nullptr, RepostMainQueueJob, nullptr, nullptr, nullptr,
       napi_enumerable, nullptr},
  };
  // The count is computed from the array, so a new control needs only a new entry above.
  napi_define_properties(env, exports, sizeof properties / sizeof properties[0], properties);
}

}  // namespace nodehost
