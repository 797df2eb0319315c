/*
 * Builds the two failure values of the foundation layer: Error, plain data that derives its text
 * on demand from domain, code and user information, and Exception, whose what() joins name and
 * reason with a colon.
 */
#include "platform/foundation/foundation.h"

namespace foundation {

Error::Error(std::string domain, long code, std::map<std::string, std::string> userInfo)
    : domain_(std::move(domain)), code_(code), userInfo_(std::move(userInfo)) {}

Error Error::withDescription(std::string domain, long code, std::string description) {
  return Error(std::move(domain), code, {{kLocalizedDescriptionKey, std::move(description)}});
}

std::optional<std::string> Error::localizedDescriptionIfSet() const {
  auto it = userInfo_.find(kLocalizedDescriptionKey);
  if (it == userInfo_.end()) return std::nullopt;
  return it->second;
}

std::string Error::localizedDescription() const {
  if (auto text = localizedDescriptionIfSet()) return *text;
  return "The operation couldn\u2019t be completed. (" + domain_ + " error " +
         std::to_string(code_) + ".)";
}

std::string Error::description() const {
  return "Error Domain=" + domain_ + " Code=" + std::to_string(code_) + " \"" +
         localizedDescription() + "\"";
}

// The base class is initialized first, so it copies name and reason into its message before the
// members move them away.
Exception::Exception(std::string name, std::string reason)
    : std::runtime_error(name + ": " + reason),
      name_(std::move(name)),
      reason_(std::move(reason)) {}

}  // namespace foundation
