// A scripted screen-capture access backend for tests: answers granted or denied
// as set, and counts the requests.
#pragma once

#include <atomic>

#include "platform/coregraphics/coregraphics.h"

namespace coregraphics {

class ScriptedAccessBackend : public Backend {
 public:
  explicit ScriptedAccessBackend(bool granted = true) : granted_(granted) {}
  void setGranted(bool granted) { granted_ = granted; }
  int requestCount() const { return requests_; }

  bool requestScreenCaptureAccess() override {
    ++requests_;
    return granted_;
  }

 private:
  std::atomic<bool> granted_;
  std::atomic<int> requests_{0};
};

}  // namespace coregraphics
