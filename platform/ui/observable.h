// Combine's observable object in the small: a will-change publisher that every
// published property sends through once per change, and the dependency tracking
// through which a hosting view learns which objects its root's body read.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace ui {

// Keeps a subscription alive; cancelling or destroying it ends the subscription.
class Cancellable {
 public:
  Cancellable() = default;
  explicit Cancellable(std::function<void()> cancel) : cancel_(std::move(cancel)) {}
  Cancellable(Cancellable&& other) noexcept : cancel_(std::exchange(other.cancel_, nullptr)) {}
  Cancellable& operator=(Cancellable&& other) noexcept;
  Cancellable(const Cancellable&) = delete;
  Cancellable& operator=(const Cancellable&) = delete;
  ~Cancellable() { cancel(); }
  void cancel();

 private:
  std::function<void()> cancel_;
};

// ObservableObjectPublisher: tells its subscribers that the object is about to change.
class ObservableObjectPublisher {
 public:
  ObservableObjectPublisher();
  ~ObservableObjectPublisher();
  ObservableObjectPublisher(const ObservableObjectPublisher&) = delete;
  ObservableObjectPublisher& operator=(const ObservableObjectPublisher&) = delete;

  // Each subscriber is called once per send, in subscription order.
  [[nodiscard]] Cancellable sink(std::function<void()> receiveValue);
  // Also learns which ForEach row the change alters, when the sender names one
  // (null: anything may change), so that a hosting view can give every row the
  // transaction of its own change.
  [[nodiscard]] Cancellable sinkRows(std::function<void(const std::string* row)> receiveValue);
  void send(const std::string* row = nullptr);

 private:
  struct Subscribers;
  std::shared_ptr<Subscribers> subscribers_;
};

// ObservableObject: a class whose published properties announce their changes
// through objectWillChange.
class ObservableObject {
 public:
  virtual ~ObservableObject() = default;
  ObservableObjectPublisher& objectWillChange() const { return objectWillChange_; }

 private:
  mutable ObservableObjectPublisher objectWillChange_;
};

// @Published: sends the owner's will-change once, then takes the new value.
template <typename T>
class Published {
 public:
  Published(const ObservableObject& owner, T initial = {})
      : publisher_(&owner.objectWillChange()), value_(std::move(initial)) {}
  const T& get() const { return value_; }
  void set(T value) {
    publisher_->send();
    value_ = std::move(value);
  }
  // Changes the value in place, announcing the change as one to the row `row`
  // alone; the value is never copied.
  template <typename Change>
  void modify(const std::string& row, Change&& change) {
    publisher_->send(&row);
    std::forward<Change>(change)(value_);
  }

 private:
  ObservableObjectPublisher* publisher_;
  T value_;
};

// Records the observable objects that a view's body reads while a hosting view
// evaluates it, so that the hosting view can subscribe to exactly those.
class DependencyRecorder {
 public:
  DependencyRecorder();
  ~DependencyRecorder();
  DependencyRecorder(const DependencyRecorder&) = delete;
  DependencyRecorder& operator=(const DependencyRecorder&) = delete;
  const std::vector<std::shared_ptr<const ObservableObject>>& objects() const { return objects_; }
  static void noteAccess(std::shared_ptr<const ObservableObject> object);

 private:
  DependencyRecorder* previous_;
  std::vector<std::shared_ptr<const ObservableObject>> objects_;
};

// @ObservedObject: a strong reference whose reads during a body evaluation make
// the evaluating hosting view observe the object.
template <typename T>
class ObservedObject {
 public:
  explicit ObservedObject(std::shared_ptr<T> object) : object_(std::move(object)) {}
  T& operator*() const { return *get(); }
  T* operator->() const { return get(); }
  T* get() const {
    DependencyRecorder::noteAccess(object_);
    return object_.get();
  }

 private:
  std::shared_ptr<T> object_;
};

}  // namespace ui
