// The scripted notification center, for tests.
#pragma once

#include <cstddef>

#include "platform/usernotifications/usernotifications.h"

namespace usernotifications::scripted {

struct CenterScript {
  enum class Kind { none, raiseOnCenter, raiseOnRequest, answer };
  Kind kind = Kind::none;
  AuthorizationStatus status = kAuthorizationStatusNotDetermined;
  // The settings arrive on a worker thread after this delay.
  int delayMs = 0;
};

// Makes the scripted center the current one (or none, or a raising one).
void install();
void setCenter(CenterScript script);
// How many times the settings were asked for.
std::size_t settingsRequests();
void reset();

}  // namespace usernotifications::scripted
