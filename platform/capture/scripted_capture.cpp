/*
 * Stands in for a sound server: callers set the answers in advance and push the audio in
 * themselves. Calls on the backend and its streams are logged by name, and a preset error, if
 * there is one, becomes the answer. Completions and delegate messages go through one serial queue
 * that can be held and released, so they run in the order they were issued. Samples take another
 * path: deliverCaptured places a chunk on the stream's time line, which startCapture must have
 * made, and deliver queues the buffer on the queues of matching outputs. The backend owns its
 * streams, while they refer back to it weakly, so neither keeps the other alive in a circle.
 */
#include "platform/capture/scripted_capture.h"

#include <algorithm>
#include <cstring>

namespace capture {

// The delegate arrives as a shared pointer but is kept weakly: its owner must hold on to it, or
// stopWithError finds nobody to tell.
ScriptedStream::ScriptedStream(std::weak_ptr<ScriptedBackend> backend, ContentFilter filter,
                               StreamConfiguration configuration,
                               std::shared_ptr<StreamDelegate> delegate)
    : backend_(std::move(backend)),
      filter_(std::move(filter)),
      configuration_(std::move(configuration)),
      delegate_(delegate) {}

bool ScriptedStream::addStreamOutput(std::shared_ptr<StreamOutput> output, StreamOutputType type,
                                     dispatch::QueuePtr sampleHandlerQueue,
                                     foundation::Error* error) {
  auto backend = backend_.lock();
  // Only the address of the preset error is taken here; record reads the value under the backend's
  // lock.
  auto failure = backend ? backend->record("addStreamOutput", &backend->addOutputError_)
                         : foundation::OptionalError{};
  {
    std::lock_guard lock(mutex_);
    // A refused output is listed too, with its last field false, so outputs() shows the attempt
    // while deliver passes it over.
    outputs_.push_back({output, type, std::move(sampleHandlerQueue), !failure});
  }
  if (failure && error) *error = *failure;
  return !failure;
}

void ScriptedStream::startCapture(CompletionHandler completion) {
  auto backend = backend_.lock();
  if (!backend) return;
  auto failure = backend->record("startCapture", &backend->startError_);
  {
    std::lock_guard lock(mutex_);
    // Made during the call rather than in the completion, so chunks can be placed while callbacks
    // are held. A second start replaces the time line and begins the count afresh. The rate is
    // raised to at least 1 because a zero rate makes place drop every chunk and a negative one
    // would wrap to a huge unsigned value.
    timeline_.emplace(std::uint32_t(std::max(configuration_.sampleRate, 1)), dispatch::uptimeNow());
  }
  std::weak_ptr<ScriptedStream> weakSelf =
      std::static_pointer_cast<ScriptedStream>(shared_from_this());
  backend->callBack([weakSelf, failure, completion = std::move(completion)] {
    // The lock ends with this block, before the completion runs, so the completion may call
    // isRunning without deadlock and already sees true. If the stream has gone by then, the
    // completion still runs.
    if (auto self = weakSelf.lock(); self && !failure) {
      std::lock_guard lock(self->mutex_);
      self->running_ = true;
    }
    if (completion) completion(failure);
  });
}

void ScriptedStream::stopCapture(CompletionHandler completion) {
  auto backend = backend_.lock();
  if (!backend) return;
  auto failure = backend->record("stopCapture", &backend->stopError_);
  // Unlike a start, a successful stop shows at once, even while callbacks are held; a refused one
  // leaves the state alone.
  if (!failure) {
    std::lock_guard lock(mutex_);
    running_ = false;
  }
  backend->callBack([failure, completion = std::move(completion)] {
    if (completion) completion(failure);
  });
}

std::vector<ScriptedStream::OutputRegistration> ScriptedStream::outputs() const {
  std::lock_guard lock(mutex_);
  return outputs_;
}

bool ScriptedStream::isRunning() const {
  std::lock_guard lock(mutex_);
  return running_;
}

// Turns interleaved samples into one buffer, stamped with the capture time of its first kept
// frame. At 48000 Hz in stereo, 9600 samples are 4800 frames, or 100 ms. If that first chunk
// arrives 60 ms after the start, its first 40 ms, 1920 frames, are older than the stream: copying
// begins at sample 3840, 23040 bytes remain and the stamp is the start time. The buffer is
// returned even when no output takes it.
coremedia::SampleBufferPtr ScriptedStream::deliverCaptured(const std::vector<float>& samples,
                                                           dispatch::Time arrivedAt) {
  const auto channels = std::size_t(std::max(configuration_.channelCount, 1));
  std::optional<CaptureTimeline::Placement> placement;
  {
    std::lock_guard lock(mutex_);
    if (!timeline_) return nullptr;
    placement = timeline_->place(samples.size() / channels, arrivedAt);
  }
  // Also the answer for a chunk of less than one frame. Past this point at least one frame is
  // kept, which the dereference of first below relies on.
  if (!placement) return nullptr;
  auto format = std::make_shared<const coremedia::FormatDescription>(
      coremedia::AudioFormat{double(configuration_.sampleRate), std::uint32_t(channels),
                             coremedia::AudioFormat::SampleType::float32, true});
  auto first = samples.begin() + std::ptrdiff_t(placement->skippedFrames * channels);
  // Rounds down to whole frames: 961 stereo samples give 480 frames, and the last sample is
  // discarded rather than kept for the next chunk.
  auto last = samples.begin() + std::ptrdiff_t(samples.size() / channels * channels);
  std::vector<std::uint8_t> bytes(std::size_t(last - first) * sizeof(float));
  std::memcpy(bytes.data(), &*first, bytes.size());
  auto buffer = std::make_shared<const coremedia::SampleBuffer>(
      format,
      coremedia::Time::make(std::int64_t(placement->start),
                            std::int32_t(dispatch::kNanosPerSecond)),
      std::move(bytes));
  deliver(buffer, StreamOutputType::audio);
  return buffer;
}

// Returns how many outputs had work queued, not how many received the buffer: the stream or the
// output may be gone when the work runs. The running state is not consulted.
std::size_t ScriptedStream::deliver(coremedia::SampleBufferPtr buffer, StreamOutputType type) {
  std::weak_ptr<Stream> weakSelf = weak_from_this();
  std::size_t queued = 0;
  // Walks a copy of the list, so the stream's lock is not held while work is queued.
  for (const auto& registration : outputs()) {
    if (!registration.added || registration.type != type || !registration.queue) continue;
    registration.queue->async([weakSelf, output = registration.output, buffer, type] {
      auto self = weakSelf.lock();
      auto strongOutput = output.lock();
      if (self && strongOutput) strongOutput->streamDidOutputSampleBuffer(*self, buffer, type);
    });
    ++queued;
  }
  return queued;
}

void ScriptedStream::stopWithError(foundation::Error error) {
  {
    std::lock_guard lock(mutex_);
    running_ = false;
  }
  auto backend = backend_.lock();
  if (!backend) return;
  std::weak_ptr<Stream> weakSelf = weak_from_this();
  backend->callBack([weakSelf, delegate = delegate_, error = std::move(error)] {
    auto self = weakSelf.lock();
    auto strongDelegate = delegate.lock();
    if (self && strongDelegate) strongDelegate->streamDidStopWithError(*self, error);
  });
}

ScriptedBackend::ScriptedBackend()
    : callbacks_(dispatch::makeSerialQueue("io.corvan.capture.scripted-callbacks")) {}

void ScriptedBackend::setDisplays(std::vector<Display> displays) {
  setShareableContent(std::move(displays), std::nullopt);
}

// No list at all yields null content, whereas an empty list yields content without displays.
// Content and error are independent, so a query can be answered with both.
void ScriptedBackend::setShareableContent(std::optional<std::vector<Display>> displays,
                                          foundation::OptionalError error) {
  std::lock_guard lock(mutex_);
  displays_ = std::move(displays);
  contentError_ = std::move(error);
}

// The error is copied out at each call, not used up: later attempts keep failing until this is
// called with an empty value.
void ScriptedBackend::failAddStreamOutput(foundation::OptionalError error) {
  std::lock_guard lock(mutex_);
  addOutputError_ = std::move(error);
}

void ScriptedBackend::failStartCapture(foundation::OptionalError error) {
  std::lock_guard lock(mutex_);
  startError_ = std::move(error);
}

void ScriptedBackend::failStopCapture(foundation::OptionalError error) {
  std::lock_guard lock(mutex_);
  stopError_ = std::move(error);
}

// Affects only callbacks issued from now on; those already queued still run. Sample buffers use
// the outputs' own queues and are not held.
void ScriptedBackend::holdCallbacks() {
  std::lock_guard lock(mutex_);
  held_ = true;
}

void ScriptedBackend::releaseCallbacks() {
  // Queued under the lock, so that a callback caused meanwhile cannot overtake them.
  std::lock_guard lock(mutex_);
  held_ = false;
  for (auto& job : heldWork_) callbacks_->async(std::move(job));
  heldWork_.clear();
}

void ScriptedBackend::getShareableContent(bool excludeDesktopWindows, bool onScreenWindowsOnly,
                                          ShareableContentHandler completion) {
  ShareableContentPtr content;
  foundation::OptionalError error;
  {
    // The answer is fixed at the time of the call: changing the displays while callbacks are held
    // does not alter it.
    std::lock_guard lock(mutex_);
    queries_.push_back({excludeDesktopWindows, onScreenWindowsOnly});
    if (displays_) {
      auto made = std::make_shared<ShareableContent>();
      for (const auto& display : *displays_)
        made->displays.push_back(std::make_shared<const Display>(display));
      content = std::move(made);
    }
    error = contentError_;
  }
  // Logged after the query is stored, so a thread woken by waitForCall already finds it in
  // contentQueries.
  record("getShareableContent", nullptr);
  callBack([content, error, completion = std::move(completion)] {
    if (completion) completion(content, error);
  });
}

StreamPtr ScriptedBackend::makeStream(const ContentFilter& filter,
                                      const StreamConfiguration& configuration,
                                      std::shared_ptr<StreamDelegate> delegate) {
  // The backend must itself be owned by a shared pointer; otherwise the weak reference is empty
  // and the stream's calls find no backend.
  std::shared_ptr<ScriptedStream> stream(
      new ScriptedStream(weak_from_this(), filter, configuration, std::move(delegate)));
  {
    std::lock_guard lock(mutex_);
    streams_.push_back(stream);
  }
  // Comes after the stream is stored, so whoever waited for this call gets it from lastStream.
  record("makeStream", nullptr);
  return stream;
}

std::vector<std::string> ScriptedBackend::calls() const {
  std::lock_guard lock(mutex_);
  return calls_;
}

std::vector<ScriptedBackend::ContentQuery> ScriptedBackend::contentQueries() const {
  std::lock_guard lock(mutex_);
  return queries_;
}

std::vector<std::shared_ptr<ScriptedStream>> ScriptedBackend::streams() const {
  std::lock_guard lock(mutex_);
  return streams_;
}

std::shared_ptr<ScriptedStream> ScriptedBackend::lastStream() const {
  std::lock_guard lock(mutex_);
  return streams_.empty() ? nullptr : streams_.back();
}

// Counts calls since the backend was made, including those before the wait: with two starts
// logged, a count of 2 returns at once and 3 waits for another. False means the timeout passed
// first.
bool ScriptedBackend::waitForCall(const std::string& call, std::chrono::milliseconds timeout,
                                  std::size_t count) const {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, timeout, [&] {
    return std::size_t(std::count(calls_.begin(), calls_.end(), call)) >= count;
  });
}

foundation::OptionalError ScriptedBackend::record(std::string call,
                                                  const foundation::OptionalError* failure) {
  foundation::OptionalError answer;
  {
    std::lock_guard lock(mutex_);
    calls_.push_back(std::move(call));
    if (failure) answer = *failure;
  }
  // Signalled after the lock is released, so a woken waiter need not block on it again.
  changed_.notify_all();
  return answer;
}

// Checking the hold and queueing happen under one lock, so a release cannot slip in between and
// leave work stranded in the held list.
void ScriptedBackend::callBack(dispatch::Work work) {
  std::lock_guard lock(mutex_);
  if (held_)
    heldWork_.push_back(std::move(work));
  else
    callbacks_->async(std::move(work));
}

// Lists names in the fixed order below, whatever order the fields were set in. A field explicitly
// set to its default value is not reported, and a new field needs its own line here to be noticed.
std::vector<std::string> fieldsChangedFromDefaults(const StreamConfiguration& configuration) {
  const StreamConfiguration defaults;
  std::vector<std::string> changed;
  auto note = [&](bool differs, const char* name) {
    if (differs) changed.emplace_back(name);
  };
  note(configuration.width != defaults.width, "width");
  note(configuration.height != defaults.height, "height");
  note(configuration.minimumFrameInterval != defaults.minimumFrameInterval, "minimumFrameInterval");
  note(configuration.capturesAudio != defaults.capturesAudio, "capturesAudio");
  note(configuration.excludesCurrentProcessAudio != defaults.excludesCurrentProcessAudio,
       "excludesCurrentProcessAudio");
  note(configuration.sampleRate != defaults.sampleRate, "sampleRate");
  note(configuration.channelCount != defaults.channelCount, "channelCount");
  return changed;
}

}  // namespace capture
