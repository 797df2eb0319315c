// AuthenticationServices in the shape the sign-in addon expects: the Apple ID
// provider and request, the authorization controller with its delegate and
// presentation context provider, credentials, and the web authentication
// session. Main thread only, except where a comment says otherwise.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/appkit/appkit.h"
#include "platform/foundation/foundation.h"

namespace authservices {

// ASAuthorizationScope values.
using AuthorizationScope = std::string;
extern const AuthorizationScope kAuthorizationScopeFullName;
extern const AuthorizationScope kAuthorizationScopeEmail;

// ASAuthorizationErrorDomain and the codes of ASAuthorizationError.
extern const std::string kAuthorizationErrorDomain;
enum AuthorizationErrorCode : long {
  kAuthorizationErrorUnknown = 1000,
  kAuthorizationErrorCanceled = 1001,
  kAuthorizationErrorInvalidResponse = 1002,
  kAuthorizationErrorNotHandled = 1003,
  kAuthorizationErrorFailed = 1004,
};

// ASWebAuthenticationSessionErrorDomain and its codes.
extern const std::string kWebAuthenticationSessionErrorDomain;
enum WebAuthenticationSessionErrorCode : long {
  kWebAuthenticationSessionErrorCanceledLogin = 1,
  kWebAuthenticationSessionErrorPresentationContextNotProvided = 2,
  kWebAuthenticationSessionErrorPresentationContextInvalid = 3,
};

using Data = std::vector<std::uint8_t>;

class AuthorizationRequest {
 public:
  virtual ~AuthorizationRequest() = default;
};
using AuthorizationRequestPtr = std::shared_ptr<AuthorizationRequest>;

class AuthorizationAppleIDRequest : public AuthorizationRequest {
 public:
  const std::vector<AuthorizationScope>& requestedScopes() const { return scopes_; }
  void setRequestedScopes(std::vector<AuthorizationScope> scopes) { scopes_ = std::move(scopes); }

 private:
  std::vector<AuthorizationScope> scopes_;
};

class AuthorizationAppleIDProvider {
 public:
  std::shared_ptr<AuthorizationAppleIDRequest> createRequest();
};

// NSPersonNameComponents, as far as the addon reads them.
struct PersonNameComponents {
  std::optional<std::string> givenName;
  std::optional<std::string> familyName;
};

class AuthorizationCredential {
 public:
  virtual ~AuthorizationCredential() = default;
};
using AuthorizationCredentialPtr = std::shared_ptr<AuthorizationCredential>;

class AuthorizationAppleIDCredential : public AuthorizationCredential {
 public:
  std::string user;
  std::optional<Data> identityToken;
  std::optional<Data> authorizationCode;
  std::optional<std::string> email;
  std::optional<PersonNameComponents> fullName;
};

class Authorization {
 public:
  explicit Authorization(AuthorizationCredentialPtr credential)
      : credential_(std::move(credential)) {}
  const AuthorizationCredentialPtr& credential() const { return credential_; }

 private:
  AuthorizationCredentialPtr credential_;
};

class AuthorizationController;

class AuthorizationControllerDelegate {
 public:
  virtual ~AuthorizationControllerDelegate() = default;
  virtual void authorizationControllerDidCompleteWithAuthorization(
      AuthorizationController& controller, const Authorization& authorization) = 0;
  virtual void authorizationControllerDidCompleteWithError(AuthorizationController& controller,
                                                           const foundation::Error& error) = 0;
};

class AuthorizationControllerPresentationContextProviding {
 public:
  virtual ~AuthorizationControllerPresentationContextProviding() = default;
  virtual appkit::WindowPtr presentationAnchorForAuthorizationController(
      AuthorizationController& controller) = 0;
};

// ASAuthorizationController: refers to its delegate and presentation provider
// weakly, as the platform does; while a call into either runs, it holds both
// itself and them strongly.
class AuthorizationController : public std::enable_shared_from_this<AuthorizationController> {
 public:
  static std::shared_ptr<AuthorizationController> create(
      std::vector<AuthorizationRequestPtr> requests);

  const std::vector<AuthorizationRequestPtr>& authorizationRequests() const { return requests_; }
  void setDelegate(std::weak_ptr<AuthorizationControllerDelegate> delegate);
  void setPresentationContextProvider(
      std::weak_ptr<AuthorizationControllerPresentationContextProviding> provider);
  std::shared_ptr<AuthorizationControllerDelegate> delegate() const { return delegate_.lock(); }
  std::shared_ptr<AuthorizationControllerPresentationContextProviding> presentationContextProvider()
      const {
    return provider_.lock();
  }

  // Starts the requests; the delegate hears the outcome in a later turn of the
  // main queue.
  void performRequests();

  // For backends: the platform's calls into the provider and the delegate.
  appkit::WindowPtr askPresentationAnchor();
  void completeWithAuthorization(const Authorization& authorization);
  void completeWithError(const foundation::Error& error);

 private:
  AuthorizationController() = default;
  std::vector<AuthorizationRequestPtr> requests_;
  std::weak_ptr<AuthorizationControllerDelegate> delegate_;
  std::weak_ptr<AuthorizationControllerPresentationContextProviding> provider_;
};
using AuthorizationControllerPtr = std::shared_ptr<AuthorizationController>;

class WebAuthenticationSession;

class WebAuthenticationPresentationContextProviding {
 public:
  virtual ~WebAuthenticationPresentationContextProviding() = default;
  virtual appkit::WindowPtr presentationAnchorForWebAuthenticationSession(
      WebAuthenticationSession& session) = 0;
};

// ASWebAuthenticationSession. The completion handler may be called on any thread.
class WebAuthenticationSession : public std::enable_shared_from_this<WebAuthenticationSession> {
 public:
  using CompletionHandler =
      std::function<void(std::optional<foundation::URL> callbackURL, foundation::OptionalError)>;

  static std::shared_ptr<WebAuthenticationSession> create(foundation::URL url,
                                                          std::string callbackURLScheme,
                                                          CompletionHandler completionHandler);

  const foundation::URL& url() const { return url_; }
  const std::string& callbackURLScheme() const { return scheme_; }
  void setPresentationContextProvider(
      std::weak_ptr<WebAuthenticationPresentationContextProviding> provider);
  std::shared_ptr<WebAuthenticationPresentationContextProviding> presentationContextProvider()
      const {
    return provider_.lock();
  }
  bool prefersEphemeralWebBrowserSession() const { return ephemeral_; }
  void setPrefersEphemeralWebBrowserSession(bool ephemeral) { ephemeral_ = ephemeral; }

  // False when the session cannot start; its completion handler is then never called.
  bool start();

  // For backends.
  appkit::WindowPtr askPresentationAnchor();
  const CompletionHandler& completionHandler() const { return completion_; }

 private:
  WebAuthenticationSession(foundation::URL url, std::string scheme, CompletionHandler completion)
      : url_(std::move(url)), scheme_(std::move(scheme)), completion_(std::move(completion)) {}
  foundation::URL url_;
  std::string scheme_;
  CompletionHandler completion_;
  std::weak_ptr<WebAuthenticationPresentationContextProviding> provider_;
  bool ephemeral_ = false;
};
using WebAuthenticationSessionPtr = std::shared_ptr<WebAuthenticationSession>;

// The backend behind the controller and the session, chosen once by the host
// program or the test fixture.
class Backend {
 public:
  virtual ~Backend() = default;
  virtual void performRequests(const AuthorizationControllerPtr& controller) = 0;
  virtual bool startSession(const WebAuthenticationSessionPtr& session) = 0;
};
void installBackend(std::shared_ptr<Backend> backend);
// The installed backend; the unavailable one when none was installed.
std::shared_ptr<Backend> backend();
// The service of this machine: none exists, so requests fail and sessions refuse to start.
std::shared_ptr<Backend> makeUnavailableBackend();

}  // namespace authservices
