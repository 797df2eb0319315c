/*
 * Delivers will-change notices to subscribers and records which observable objects are read on a
 * thread while a recorder is alive. A hosting view evaluates its body under a recorder, subscribes
 * to the recorded objects and keeps the returned handles, whose destruction removes the
 * subscriptions.
 */
#include "platform/ui/observable.h"

#include <algorithm>

namespace ui {

Cancellable& Cancellable::operator=(Cancellable&& other) noexcept {
  // Self-assignment must skip the cancel, which would end the very subscription being kept.
  if (this != &other) {
    cancel();
    cancel_ = std::exchange(other.cancel_, nullptr);
  }
  return *this;
}

void Cancellable::cancel() {
  // Emptied before the call, so a second or re-entrant cancel finds nothing to run.
  if (auto cancel = std::exchange(cancel_, nullptr)) cancel();
}

struct ObservableObjectPublisher::Subscribers {
  struct Entry {
    std::size_t token;
    std::shared_ptr<std::function<void(const std::string*)>> receive;
  };
  std::vector<Entry> entries;
  std::size_t nextToken = 0;
};

ObservableObjectPublisher::ObservableObjectPublisher()
    : subscribers_(std::make_shared<Subscribers>()) {}

ObservableObjectPublisher::~ObservableObjectPublisher() = default;

Cancellable ObservableObjectPublisher::sink(std::function<void()> receiveValue) {
  return sinkRows([receive = std::move(receiveValue)](const std::string*) { receive(); });
}

Cancellable ObservableObjectPublisher::sinkRows(
    std::function<void(const std::string* row)> receiveValue) {
  // Tokens count up, so a handle finds its own entry even after erasures have shifted positions.
  const std::size_t token = subscribers_->nextToken++;
  subscribers_->entries.push_back(
      {token, std::make_shared<std::function<void(const std::string*)>>(std::move(receiveValue))});
  // Weak, so that a subscription may outlive its publisher.
  std::weak_ptr<Subscribers> weak = subscribers_;
  return Cancellable([weak, token] {
    if (auto subscribers = weak.lock()) {
      auto& entries = subscribers->entries;
      entries.erase(std::remove_if(entries.begin(), entries.end(),
                                   [token](const auto& e) { return e.token == token; }),
                    entries.end());
    }
  });
}

void ObservableObjectPublisher::send(const std::string* row) {
  const auto& entries = subscribers_->entries;
  // Either path holds the callable's shared pointer during the call, so a subscriber that cancels
  // itself does not destroy the function it is running in.
  if (entries.size() == 1) {
    // The common case, one hosting view, without the copy below.
    const auto receive = entries.front().receive;
    (*receive)(row);
    return;
  }
  // A copy, so that a subscriber may cancel or subscribe while being called.
  const auto copy = entries;
  for (const auto& entry : copy) (*entry.receive)(row);
}

namespace {
thread_local DependencyRecorder* currentRecorder = nullptr;
}

DependencyRecorder::DependencyRecorder() : previous_(currentRecorder) {
  // Recorders nest: reads go to the innermost one, and its destructor reinstates the one before.
  currentRecorder = this;
}

DependencyRecorder::~DependencyRecorder() {
  currentRecorder = previous_;
}

void DependencyRecorder::noteAccess(std::shared_ptr<const ObservableObject> object) {
  if (!currentRecorder || !object) return;
  auto& objects = currentRecorder->objects_;
  // An object read repeatedly is kept once, so the hosting view subscribes once and is called once
  // per send.
  if (std::find(objects.begin(), objects.end(), object) == objects.end()) {
    objects.push_back(std::move(object));
  }
}

}  // namespace ui
