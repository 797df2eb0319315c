// A scripted capture backend for in-process tests: the test decides what the
// shareable-content query and the stream operations answer, reads back what was
// called with which arguments, and drives the registered outputs and the delegate.
//
//   auto backend = std::make_shared<capture::ScriptedBackend>();
//   backend->setDisplays({{1, "main", 2, 2}});
//   capture::installBackend(backend);
//   ... start the code under test ...
//   backend->waitForCall("startCapture", 5s);
//   backend->lastStream()->deliver(buffer, capture::StreamOutputType::audio);
//
// Every completion and every delegate call arrives on the backend's own serial
// callback queue, never inside the call that caused it, in the order caused.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "platform/capture/capture.h"
#include "platform/capture/capture_timeline.h"

namespace capture {

class ScriptedBackend;

class ScriptedStream : public Stream {
 public:
  // One addStreamOutput call, successful or not.
  struct OutputRegistration {
    std::weak_ptr<StreamOutput> output;
    StreamOutputType type;
    dispatch::QueuePtr queue;
    bool added;
  };

  bool addStreamOutput(std::shared_ptr<StreamOutput> output, StreamOutputType type,
                       dispatch::QueuePtr sampleHandlerQueue, foundation::Error* error) override;
  void startCapture(CompletionHandler completion) override;
  void stopCapture(CompletionHandler completion) override;

  // What the stream was made with.
  const ContentFilter& filter() const { return filter_; }
  const StreamConfiguration& configuration() const { return configuration_; }
  // The delegate, held weakly as the stream holds it.
  const std::weak_ptr<StreamDelegate>& delegate() const { return delegate_; }
  std::vector<OutputRegistration> outputs() const;
  // Started successfully and neither stopped nor stopped by an error since.
  bool isRunning() const;

  // Queues the buffer to every added output of that type, on its queue, in the
  // order of the calls; returns how many outputs it was queued for.
  std::size_t deliver(coremedia::SampleBufferPtr buffer, StreamOutputType type);
  // As the sound server backend delivers: interleaved float frames at the
  // configured rate and channels that arrived at `arrivedAt` (uptime), placed
  // on the time line of a stream that started at startCapture, then queued to
  // the audio outputs. The buffer queued, or null when every frame was dropped.
  coremedia::SampleBufferPtr deliverCaptured(const std::vector<float>& samples,
                                             dispatch::Time arrivedAt);
  // The stream stops by itself: the delegate's streamDidStopWithError follows on
  // the callback queue.
  void stopWithError(foundation::Error error);

 private:
  friend class ScriptedBackend;
  ScriptedStream(std::weak_ptr<ScriptedBackend> backend, ContentFilter filter,
                 StreamConfiguration configuration, std::shared_ptr<StreamDelegate> delegate);

  // Weak: the backend keeps its streams for inspection.
  const std::weak_ptr<ScriptedBackend> backend_;
  const ContentFilter filter_;
  const StreamConfiguration configuration_;
  const std::weak_ptr<StreamDelegate> delegate_;
  mutable std::mutex mutex_;
  std::vector<OutputRegistration> outputs_;
  bool running_ = false;
  std::optional<CaptureTimeline> timeline_;
};

class ScriptedBackend : public Backend, public std::enable_shared_from_this<ScriptedBackend> {
 public:
  struct ContentQuery {
    bool excludeDesktopWindows;
    bool onScreenWindowsOnly;
  };

  ScriptedBackend();

  // The shareable-content query's answer. By default: content without displays.
  void setDisplays(std::vector<Display> displays);
  // Content (absent for none) and an error (absent for none) together; with
  // neither, the completion carries neither.
  void setShareableContent(std::optional<std::vector<Display>> displays,
                           foundation::OptionalError error);
  // Make the next and every later call of these operations fail with the error;
  // an absent error makes them succeed again.
  void failAddStreamOutput(foundation::OptionalError error);
  void failStartCapture(foundation::OptionalError error);
  void failStopCapture(foundation::OptionalError error);
  // While held, completions and delegate calls wait; release sends them, in order.
  void holdCallbacks();
  void releaseCallbacks();

  void getShareableContent(bool excludeDesktopWindows, bool onScreenWindowsOnly,
                           ShareableContentHandler completion) override;
  StreamPtr makeStream(const ContentFilter& filter, const StreamConfiguration& configuration,
                       std::shared_ptr<StreamDelegate> delegate) override;

  // The operations called, in order: "getShareableContent", "makeStream",
  // "addStreamOutput", "startCapture", "stopCapture".
  std::vector<std::string> calls() const;
  std::vector<ContentQuery> contentQueries() const;
  std::vector<std::shared_ptr<ScriptedStream>> streams() const;
  // The stream made last; null before the first.
  std::shared_ptr<ScriptedStream> lastStream() const;
  // Waits until the operation has been called `count` times in all.
  bool waitForCall(const std::string& call, std::chrono::milliseconds timeout,
                   std::size_t count = 1) const;
  // The queue on which completions and delegate calls arrive.
  const dispatch::QueuePtr& callbackQueue() const { return callbacks_; }

 private:
  friend class ScriptedStream;
  // Records the call and answers the failure scripted for it.
  foundation::OptionalError record(std::string call, const foundation::OptionalError* failure);
  void callBack(dispatch::Work work);

  const dispatch::QueuePtr callbacks_;
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::optional<std::vector<Display>> displays_ = std::vector<Display>{};
  foundation::OptionalError contentError_;
  foundation::OptionalError addOutputError_;
  foundation::OptionalError startError_;
  foundation::OptionalError stopError_;
  bool held_ = false;
  std::vector<dispatch::Work> heldWork_;
  std::vector<std::string> calls_;
  std::vector<ContentQuery> queries_;
  std::vector<std::shared_ptr<ScriptedStream>> streams_;
};

// The fields of a stream's configuration that differ from the framework's
// defaults, by name in declaration order: lets a test check nothing else was set.
std::vector<std::string> fieldsChangedFromDefaults(const StreamConfiguration& configuration);

}  // namespace capture
