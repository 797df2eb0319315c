// The scripted backend of the authentication services, for tests: what the
// controller and the sessions answer, and when; and what they were asked.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/authservices/authservices.h"

namespace authservices::scripted {

// When an answer arrives: in a later turn of the main queue (after delayMs), on
// a worker thread instead (sessions only: the controller answers on the main
// thread, as the platform does), or held until the test releases it.
struct Timing {
  int delayMs = 0;
  bool otherThread = false;
  bool held = false;
};

struct AuthorizationAnswer {
  enum class Kind { appleIDCredential, appleIDCredentialSubclass, otherCredential, error };
  Kind kind = Kind::error;
  AuthorizationAppleIDCredential credential;
  foundation::Error error;
  Timing timing;
};

struct WebSessionScript {
  bool refuseStart = false;
  std::optional<std::string> callbackURL;
  foundation::OptionalError error;
  Timing timing;
};

struct AuthorizationRecord {
  std::vector<std::vector<AuthorizationScope>> requestedScopes;  // one list per request
  appkit::WindowPtr anchor;
  bool onMainThread = false;
};

struct WebSessionRecord {
  std::string url;
  std::string callbackURLScheme;
  bool prefersEphemeral = false;
  bool providerSet = false;
  appkit::WindowPtr anchor;
  bool onMainThread = false;
  bool started = false;
  std::optional<bool> completedOnMainThread;  // set once the completion handler is called
};

struct Record {
  std::vector<AuthorizationRecord> authorizations;
  std::vector<WebSessionRecord> sessions;
};

// Makes the scripted backend the one behind every controller and session.
void install();
// Answers are used in the order they were scripted; a request without one fails
// and a session without one refuses to start, as on a machine without the service.
void scriptAuthorization(AuthorizationAnswer answer);
void scriptWebSession(WebSessionScript script);
// Sends the oldest held answer on its way; false when none is held.
bool releaseHeldAuthorization();
bool releaseHeldWebSession();
Record record();
// Forgets scripts, held answers and the record.
void reset();

}  // namespace authservices::scripted
