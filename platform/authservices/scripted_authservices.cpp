/*
 * Plays back authentication outcomes that were queued in advance and records what each controller
 * and session asked for. The backend reads the request and asks for the presentation anchor, then,
 * under one process-wide mutex, appends a record entry and takes the oldest script. The outcome
 * becomes a closure that is either parked in a held list or delivered on the main queue or a
 * worker thread. Scripts must be queued before the request or session start that is to consume
 * them.
 */
#include "platform/authservices/scripted_authservices.h"

#include <chrono>
#include <deque>
#include <mutex>
#include <thread>

#include "platform/dispatch/dispatch.h"

namespace authservices::scripted {
namespace {

// ASPasswordCredential: a credential of another kind than Apple ID.
class PasswordCredential final : public AuthorizationCredential {};
// Adds nothing but its own dynamic type: an exact type comparison tells it from the base, while a
// cast to the base still succeeds.
class AppleIDCredentialSubclass final : public AuthorizationAppleIDCredential {};

// The timing is kept with the work because its delay starts to count at release, not when the
// answer was scheduled.
struct Held {
  Timing timing;
  dispatch::Work work;
};

struct State {
  std::mutex mutex;
  std::deque<AuthorizationAnswer> answers;
  std::deque<WebSessionScript> sessions;
  std::deque<Held> heldAuthorizations;
  std::deque<Held> heldSessions;
  Record record;
};

// Allocated once and never freed, so a detached worker that still runs while the process exits
// finds a live mutex and record.
State& state() {
  static auto* s = new State;
  return *s;
}

// Runs the work on the main queue, or on a worker thread, once the delay has
// passed; the pending token keeps a Node.js host alive meanwhile. The worker
// takes the main queue from here: it may run on while the process exits.
void deliver(Timing timing, dispatch::Work work) {
  auto mainQueue = dispatch::mainQueue();
  if (!timing.otherThread && timing.delayMs <= 0) {
    mainQueue->async(std::move(work));
    return;
  }
  std::thread([timing, mainQueue, work = std::move(work),
               token = std::make_shared<dispatch::PendingWork>()] {
    if (timing.delayMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(timing.delayMs));
    if (timing.otherThread) {
      work();
    } else {
      mainQueue->async(work);
    }
  }).detach();
}

// Holding comes before the other timing fields: with held set and delayMs 50, nothing runs until
// the release, and then 50 ms more pass.
void schedule(std::deque<Held>& heldList, Timing timing, dispatch::Work work) {
  if (timing.held) {
    std::lock_guard lock(state().mutex);
    heldList.push_back({timing, std::move(work)});
    return;
  }
  deliver(timing, std::move(work));
}

// The entry leaves the list under the lock and is delivered after it, so the mutex is not held
// while a thread starts or work is queued.
bool release(std::deque<Held>& heldList) {
  Held held;
  {
    std::lock_guard lock(state().mutex);
    if (heldList.empty()) return false;
    held = std::move(heldList.front());
    heldList.pop_front();
  }
  deliver(held.timing, std::move(held.work));
  return true;
}

void answer(AuthorizationController& controller, const AuthorizationAnswer& a) {
  using Kind = AuthorizationAnswer::Kind;
  switch (a.kind) {
    case Kind::appleIDCredential:
      controller.completeWithAuthorization(
          Authorization(std::make_shared<AuthorizationAppleIDCredential>(a.credential)));
      break;
    case Kind::appleIDCredentialSubclass: {
      auto credential = std::make_shared<AppleIDCredentialSubclass>();
      // Assigns the base part only: the object keeps its subclass type and takes over the scripted
      // fields.
      static_cast<AuthorizationAppleIDCredential&>(*credential) = a.credential;
      controller.completeWithAuthorization(Authorization(credential));
      break;
    }
    case Kind::otherCredential:
      controller.completeWithAuthorization(Authorization(std::make_shared<PasswordCredential>()));
      break;
    case Kind::error:
      controller.completeWithError(a.error);
      break;
  }
}

class ScriptedBackend final : public Backend {
 public:
  void performRequests(const AuthorizationControllerPtr& controller) override {
    AuthorizationRecord entry;
    entry.onMainThread = dispatch::isMainThread();
    for (const auto& request : controller->authorizationRequests()) {
      auto appleID = std::dynamic_pointer_cast<AuthorizationAppleIDRequest>(request);
      // A request of another kind still gets an empty list, so positions in the entry match those
      // in the controller's requests.
      entry.requestedScopes.push_back(appleID ? appleID->requestedScopes()
                                              : std::vector<AuthorizationScope>{});
    }
    // Asked before the lock is taken: the provider is the caller's code and may use the functions
    // below, which lock the same mutex.
    entry.anchor = controller->askPresentationAnchor();

    std::optional<AuthorizationAnswer> next;
    {
      std::lock_guard lock(state().mutex);
      state().record.authorizations.push_back(std::move(entry));
      if (!state().answers.empty()) {
        next = std::move(state().answers.front());
        state().answers.pop_front();
      }
    }
    if (!next) {
      // The entry is recorded already, so an unscripted request shows up in the record although it
      // ends in the not-handled error.
      makeUnavailableBackend()->performRequests(controller);
      return;
    }
    Timing timing = next->timing;
    timing.otherThread = false;
    // The platform keeps the controller alive until it has answered.
    schedule(state().heldAuthorizations, timing,
             [controller, a = std::move(*next)] { answer(*controller, a); });
  }

  bool startSession(const WebAuthenticationSessionPtr& session) override {
    WebSessionRecord entry;
    entry.onMainThread = dispatch::isMainThread();
    entry.url = session->url().absoluteString();
    entry.callbackURLScheme = session->callbackURLScheme();
    entry.prefersEphemeral = session->prefersEphemeralWebBrowserSession();
    // The provider is held weakly, so this is false both when none was set and when the one set is
    // gone.
    entry.providerSet = session->presentationContextProvider() != nullptr;
    entry.anchor = session->askPresentationAnchor();

    std::optional<WebSessionScript> next;
    std::size_t index;
    {
      std::lock_guard lock(state().mutex);
      if (!state().sessions.empty()) {
        next = std::move(state().sessions.front());
        state().sessions.pop_front();
      }
      entry.started = next && !next->refuseStart;
      // The completion finds its entry by position, since the vector may move its elements as
      // later sessions are added.
      index = state().record.sessions.size();
      state().record.sessions.push_back(std::move(entry));
    }
    if (!next || next->refuseStart) return false;

    // The platform keeps a started session alive until it has called its completion.
    schedule(state().heldSessions, next->timing, [session, script = std::move(*next), index] {
      {
        std::lock_guard lock(state().mutex);
        if (index < state().record.sessions.size()) {
          state().record.sessions[index].completedOnMainThread = dispatch::isMainThread();
        }
      }
      // The lock is released by now, so the completion handler may itself call record or
      // scriptWebSession.
      std::optional<foundation::URL> callbackURL;
      if (script.callbackURL) callbackURL = foundation::URL::URLWithString(*script.callbackURL);
      session->completionHandler()(callbackURL, script.error);
    });
    return true;
  }
};

}  // namespace

// Scripts and the record live outside the backend object, so installing again keeps them.
void install() {
  installBackend(std::make_shared<ScriptedBackend>());
}

void scriptAuthorization(AuthorizationAnswer a) {
  std::lock_guard lock(state().mutex);
  state().answers.push_back(std::move(a));
}

void scriptWebSession(WebSessionScript script) {
  std::lock_guard lock(state().mutex);
  state().sessions.push_back(std::move(script));
}

bool releaseHeldAuthorization() {
  return release(state().heldAuthorizations);
}
bool releaseHeldWebSession() {
  return release(state().heldSessions);
}

// Returns a copy made under the lock; a session that completes later does not change it.
Record record() {
  std::lock_guard lock(state().mutex);
  return state().record;
}

void reset() {
  // Declared before the lock, so destroyed after it is released: dropping a held closure may end
  // the last reference to a controller or session, and what that destroys may need the mutex.
  std::deque<Held> droppedAuthorizations, droppedSessions;
  std::lock_guard lock(state().mutex);
  state().answers.clear();
  state().sessions.clear();
  droppedAuthorizations.swap(state().heldAuthorizations);
  droppedSessions.swap(state().heldSessions);
  state().record = {};
}

}  // namespace authservices::scripted
