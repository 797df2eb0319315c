// The libpulse capture backend: displays are the sound server's outputs (sinks)
// and a stream records the monitor of its output, then of whichever output
// becomes the default, since what the machine plays is what its default plays.
#include <algorithm>
#include <mutex>
#include <optional>
#include <utility>

#include "platform/capture/capture.h"
#include "platform/capture/capture_timeline.h"
#include "platform/pulse/pulse_connection.h"

namespace capture {

namespace {

using pulse::Connection;
using pulse::Locked;
using pulse::makeError;

// The buffer size asked of the server; without it the server picks about two seconds.
constexpr std::uint64_t kFragmentMillis = 20;
// New streams opened in a row without audio arriving before the stream gives up.
constexpr int kMaxReopens = 3;

struct Sink {
  std::uint32_t index;
  std::string name;
  std::string monitor;
};

struct SinkListing {
  explicit SinkListing(pa_threaded_mainloop* l) : loop(l) {}
  pa_threaded_mainloop* loop;
  std::string defaultSink;
  std::vector<Sink> sinks;
  bool serverDone = false;
  bool sinksDone = false;
  int failure = PA_OK;
};

void onServerInfo(pa_context* context, const pa_server_info* info, void* userdata) {
  auto* listing = static_cast<SinkListing*>(userdata);
  if (info && info->default_sink_name)
    listing->defaultSink = info->default_sink_name;
  else if (!info)
    listing->failure = pa_context_errno(context);
  listing->serverDone = true;
  pa_threaded_mainloop_signal(listing->loop, 0);
}

void onSinkInfo(pa_context* context, const pa_sink_info* info, int eol, void* userdata) {
  auto* listing = static_cast<SinkListing*>(userdata);
  if (eol == 0 && info) {
    listing->sinks.push_back({info->index, info->name ? info->name : "",
                              info->monitor_source_name ? info->monitor_source_name : ""});
    return;
  }
  if (eol < 0) listing->failure = pa_context_errno(context);
  listing->sinksDone = true;
  pa_threaded_mainloop_signal(listing->loop, 0);
}

// Lists the server's sinks, the default first, then the others in server order.
// With the connection's lock held.
std::optional<std::vector<Sink>> listSinks(Connection& connection, foundation::Error* error) {
  SinkListing listing(connection.loop());
  auto* serverInfo = pa_context_get_server_info(connection.context(), onServerInfo, &listing);
  auto* sinkInfo = pa_context_get_sink_info_list(connection.context(), onSinkInfo, &listing);
  bool done = serverInfo && sinkInfo &&
              connection.waitFor([&] { return listing.serverDone && listing.sinksDone; },
                                 pulse::kRequestTimeout);
  // A request still running after a timeout must never call back into this frame.
  for (auto* operation : {serverInfo, sinkInfo}) {
    if (!operation) continue;
    if (pa_operation_get_state(operation) == PA_OPERATION_RUNNING) pa_operation_cancel(operation);
    pa_operation_unref(operation);
  }
  if (!done || listing.failure != PA_OK) {
    *error = makeError(listing.failure != PA_OK ? listing.failure
                                                : connection.errorCode(PA_ERR_TIMEOUT));
    return std::nullopt;
  }
  std::stable_partition(listing.sinks.begin(), listing.sinks.end(),
                        [&](const Sink& sink) { return sink.name == listing.defaultSink; });
  return std::move(listing.sinks);
}

class PulseStream final : public Stream {
 public:
  PulseStream(std::string server, DisplayPtr display, const StreamConfiguration& configuration,
              std::weak_ptr<StreamDelegate> delegate)
      : server_(std::move(server)),
        display_(std::move(display)),
        delegate_(std::move(delegate)),
        events_(dispatch::makeSerialQueue("io.corvan.capture.pulse-events")) {
    spec_.format = PA_SAMPLE_FLOAT32LE;
    spec_.rate = std::uint32_t(std::max(configuration.sampleRate, 0));
    spec_.channels = std::uint8_t(std::clamp(configuration.channelCount, 0, 255));
    format_ = std::make_shared<coremedia::FormatDescription>(coremedia::AudioFormat{
        double(spec_.rate), spec_.channels, coremedia::AudioFormat::SampleType::float32, true});
  }

  // Never on the loop's thread: the loop's callbacks hold no strong reference.
  ~PulseStream() override { release(); }

  bool addStreamOutput(std::shared_ptr<StreamOutput> output, StreamOutputType type,
                       dispatch::QueuePtr queue, foundation::Error* error) override {
    if (!output) {
      if (error) *error = makeError(PA_ERR_INVALID);
      return false;
    }
    if (!queue) queue = dispatch::makeSerialQueue("io.corvan.capture.pulse-samples");
    std::lock_guard lock(mutex_);
    outputs_.push_back({output, type, std::move(queue)});
    return true;
  }

  void startCapture(CompletionHandler completion) override {
    {
      std::lock_guard lock(mutex_);
      if (state_ != State::idle) {
        completeLater(std::move(completion), makeError(PA_ERR_BADSTATE));
        return;
      }
      state_ = State::starting;
    }
    auto self = std::static_pointer_cast<PulseStream>(shared_from_this());
    dispatch::detachTask([self, completion = std::move(completion)]() mutable {
      self->start(std::move(completion));
    });
  }

  void stopCapture(CompletionHandler completion) override {
    {
      std::lock_guard lock(mutex_);
      if (state_ != State::running) {
        completeLater(std::move(completion), makeError(PA_ERR_BADSTATE));
        return;
      }
      state_ = State::stopped;
    }
    auto self = std::static_pointer_cast<PulseStream>(shared_from_this());
    dispatch::detachTask([self, completion = std::move(completion)]() mutable {
      self->release();
      self->completeLater(std::move(completion), std::nullopt);
    });
  }

 private:
  enum class State { idle, starting, running, stopped };
  struct Output {
    std::weak_ptr<StreamOutput> output;
    StreamOutputType type;
    dispatch::QueuePtr queue;
  };

  void completeLater(CompletionHandler completion, foundation::OptionalError error) {
    if (!completion) return;
    events_->async(
        [completion = std::move(completion), error = std::move(error)] { completion(error); });
  }

  // On a task thread: connects, then records the output's monitor.
  void start(CompletionHandler completion) {
    foundation::Error error;
    if (auto connection = Connection::open(server_, pulse::kRequestTimeout, &error)) {
      auto& opened = *connection;
      {
        std::lock_guard lock(mutex_);
        connection_ = std::move(connection);
      }
      Locked locked(opened);
      if (setUp(opened, &error)) {
        std::lock_guard lock(mutex_);
        state_ = State::running;
        // Queued under the loop's lock: a failure's delegate call can only follow it.
        completeLater(std::move(completion), std::nullopt);
        return;
      }
    }
    release();
    {
      std::lock_guard lock(mutex_);
      state_ = State::idle;
    }
    completeLater(std::move(completion), error);
  }

  // With the loop's lock held: true once the record stream is ready.
  bool setUp(Connection& connection, foundation::Error* error) {
    loop_ = connection.loop();
    if (!display_ || !pa_sample_spec_valid(&spec_)) {
      *error = makeError(display_ ? PA_ERR_INVALID : PA_ERR_NOENTITY);
      return false;
    }
    auto sinks = listSinks(connection, error);
    if (!sinks) return false;
    auto sink = std::find_if(sinks->begin(), sinks->end(),
                             [&](const Sink& s) { return s.name == display_->name; });
    if (sink == sinks->end()) {
      *error = makeError(PA_ERR_NOENTITY);
      return false;
    }
    sinkIndex_ = sink->index;
    sinkName_ = sink->name;

    context_ = connection.context();
    pa_context_set_state_callback(context_, onContextState, this);
    pa_context_set_subscribe_callback(context_, onSubscription, this);
    if (auto* operation = pa_context_subscribe(
            context_,
            pa_subscription_mask_t(PA_SUBSCRIPTION_MASK_SINK | PA_SUBSCRIPTION_MASK_SERVER),
            nullptr, nullptr))
      pa_operation_unref(operation);
    timeline_.emplace(spec_.rate, dispatch::uptimeNow());
    if (!openStream(sink->monitor)) {
      *error = makeError(connection.errorCode(PA_ERR_INTERNAL));
      return false;
    }
    auto* stream = loopStream_;
    bool settled = connection.waitFor(
        [&] {
          auto state = pa_stream_get_state(stream);
          return state == PA_STREAM_READY || state == PA_STREAM_FAILED ||
                 state == PA_STREAM_TERMINATED;
        },
        pulse::kRequestTimeout);
    if (settled && pa_stream_get_state(stream) == PA_STREAM_READY && connection.isReady())
      return true;
    *error =
        makeError(connection.errorCode(settled ? PA_ERR_CONNECTIONTERMINATED : PA_ERR_TIMEOUT));
    return false;
  }

  // With the loop's lock held: a record stream on that monitor, with its callbacks.
  bool openStream(const std::string& monitor) {
    auto* stream = pa_stream_new(context_, "Corvan capture", &spec_, nullptr);
    if (!stream) return false;
    loopStream_ = stream;
    pa_stream_set_state_callback(stream, onStreamState, this);
    pa_stream_set_read_callback(stream, onRead, this);
    pa_stream_set_moved_callback(stream, onMoved, this);
    pa_buffer_attr attributes;
    attributes.maxlength = std::uint32_t(-1);
    attributes.tlength = std::uint32_t(-1);
    attributes.prebuf = std::uint32_t(-1);
    attributes.minreq = std::uint32_t(-1);
    attributes.fragsize =
        std::uint32_t(pa_usec_to_bytes(kFragmentMillis * PA_USEC_PER_MSEC, &spec_));
    // Movable: the stream follows the default output from one monitor to the next.
    auto flags = pa_stream_flags_t(PA_STREAM_ADJUST_LATENCY);
    return pa_stream_connect_record(stream, monitor.c_str(), &attributes, flags) == 0;
  }

  // With the loop's lock held: detaches the stream and lets it go, with any
  // partial frame it left.
  void closeStream() {
    pending_.clear();
    auto* stream = std::exchange(loopStream_, nullptr);
    if (!stream) return;
    pa_stream_set_state_callback(stream, nullptr, nullptr);
    pa_stream_set_read_callback(stream, nullptr, nullptr);
    pa_stream_set_moved_callback(stream, nullptr, nullptr);
    if (pa_stream_get_state(stream) == PA_STREAM_READY ||
        pa_stream_get_state(stream) == PA_STREAM_CREATING)
      pa_stream_disconnect(stream);
    pa_stream_unref(stream);
  }

  // Takes the pulse objects away and frees them. Never on the loop's thread.
  void release() {
    std::unique_ptr<Connection> connection;
    {
      std::lock_guard lock(mutex_);
      connection = std::move(connection_);
    }
    if (!connection) return;
    Locked locked(*connection);
    // Nothing may reach the stream once it is gone, not even a pending look-up.
    released_ = true;
    pa_context_set_subscribe_callback(connection->context(), nullptr, nullptr);
    closeStream();
  }

  // The loop's callbacks: the loop's lock is held, and no strong reference to
  // the stream may be taken here (its last release would stop the loop from inside).

  static void onContextState(pa_context* context, void* userdata) {
    auto* self = static_cast<PulseStream*>(userdata);
    auto state = pa_context_get_state(context);
    if (state == PA_CONTEXT_FAILED || state == PA_CONTEXT_TERMINATED)
      self->fail(pa_context_errno(context) != PA_OK ? pa_context_errno(context)
                                                    : PA_ERR_CONNECTIONTERMINATED);
    pa_threaded_mainloop_signal(self->loop_, 0);
  }

  static void onStreamState(pa_stream* stream, void* userdata) {
    auto* self = static_cast<PulseStream*>(userdata);
    auto state = pa_stream_get_state(stream);
    if (state == PA_STREAM_FAILED || state == PA_STREAM_TERMINATED) {
      int code = pa_context_errno(pa_stream_get_context(stream));
      // A server that drops the stream with its output (PipeWire does) while
      // it still runs: record the default output from a new stream. A stream
      // that keeps failing before any audio is given up.
      if (self->isRunning() && pa_context_get_state(self->context_) == PA_CONTEXT_READY &&
          self->reopens_ < kMaxReopens) {
        ++self->reopens_;
        self->closeStream();
        self->followDefault();
      } else {
        self->fail(code != PA_OK ? code : PA_ERR_KILLED);
      }
    }
    pa_threaded_mainloop_signal(self->loop_, 0);
  }

  bool isRunning() {
    std::lock_guard lock(mutex_);
    return state_ == State::running;
  }

  static void onSubscription(pa_context*, pa_subscription_event_type_t event, std::uint32_t index,
                             void* userdata) {
    auto* self = static_cast<PulseStream*>(userdata);
    auto facility = event & PA_SUBSCRIPTION_EVENT_FACILITY_MASK;
    auto type = event & PA_SUBSCRIPTION_EVENT_TYPE_MASK;
    if (facility == PA_SUBSCRIPTION_EVENT_SERVER) {
      self->followDefault();
    } else if (facility == PA_SUBSCRIPTION_EVENT_SINK && type == PA_SUBSCRIPTION_EVENT_REMOVE &&
               index == self->sinkIndex_) {
      self->sinkIndex_ = PA_INVALID_INDEX;
      self->sinkName_.clear();
      self->followDefault();
    }
  }

  // The server moved the stream by itself (its source went away): back to the
  // default output's monitor, whatever the server chose.
  static void onMoved(pa_stream*, void* userdata) {
    static_cast<PulseStream*>(userdata)->followDefault();
  }

  // Looks up the default output and moves the stream to its monitor. Every
  // step is asynchronous on the loop; a later change starts the walk again,
  // and only the newest walk acts.
  void followDefault() {
    if (released_) return;
    auto* operation = pa_context_get_server_info(context_, onDefaultServerInfo, this);
    if (operation) {
      ++follows_;
      pa_operation_unref(operation);
    }
  }

  static void onDefaultServerInfo(pa_context* context, const pa_server_info* info, void* userdata) {
    auto* self = static_cast<PulseStream*>(userdata);
    if (--self->follows_ > 0 || self->released_) return;
    std::string name = info && info->default_sink_name ? info->default_sink_name : "";
    if (!name.empty() && name == self->sinkName_ && self->loopStream_) return;
    if (name.empty()) {
      self->noOutputLeft();
      return;
    }
    if (auto* operation =
            pa_context_get_sink_info_by_name(context, name.c_str(), onDefaultSink, self)) {
      ++self->follows_;
      pa_operation_unref(operation);
    }
  }

  static void onDefaultSink(pa_context* context, const pa_sink_info* info, int eol,
                            void* userdata) {
    auto* self = static_cast<PulseStream*>(userdata);
    if (eol > 0) return;
    if (--self->follows_ > 0 || self->released_) return;
    if (info && info->monitor_source_name) {
      self->useSink(*info);
      return;
    }
    // PipeWire's pulse server names "@DEFAULT_SINK@" as the default for a
    // moment after the default goes away: then any output will do until it
    // announces the new default.
    if (auto* operation = pa_context_get_sink_info_list(context, onAnySink, self)) {
      ++self->follows_;
      self->pickingAny_ = true;
      pa_operation_unref(operation);
    }
  }

  static void onAnySink(pa_context*, const pa_sink_info* info, int eol, void* userdata) {
    auto* self = static_cast<PulseStream*>(userdata);
    if (!self->pickingAny_ || (eol == 0 && (!info || !info->monitor_source_name))) return;
    self->pickingAny_ = false;
    if (--self->follows_ > 0 || self->released_) return;
    if (eol == 0)
      self->useSink(*info);
    else
      self->noOutputLeft();
  }

  // Records that output's monitor from now on.
  void useSink(const pa_sink_info& info) {
    sinkIndex_ = info.index;
    sinkName_ = info.name ? info.name : "";
    if (!loopStream_) {
      if (!openStream(info.monitor_source_name)) fail(errorCode());
      return;
    }
    if (auto* operation = pa_context_move_source_output_by_name(
            context_, pa_stream_get_index(loopStream_), info.monitor_source_name, nullptr, nullptr))
      pa_operation_unref(operation);
  }

  // Only when the recorded output itself is gone: a default that is briefly
  // unset while another output remains is no reason to stop.
  void noOutputLeft() {
    if (sinkIndex_ == PA_INVALID_INDEX || !loopStream_) fail(PA_ERR_NOENTITY);
  }

  int errorCode() const {
    int code = pa_context_errno(context_);
    return code != PA_OK ? code : PA_ERR_INTERNAL;
  }

  static void onRead(pa_stream* stream, std::size_t, void* userdata) {
    static_cast<PulseStream*>(userdata)->read(stream);
  }

  void read(pa_stream* stream) {
    while (pa_stream_readable_size(stream) > 0) {
      const void* data = nullptr;
      std::size_t length = 0;
      if (pa_stream_peek(stream, &data, &length) < 0) {
        fail(pa_context_errno(pa_stream_get_context(stream)));
        return;
      }
      if (length == 0) break;
      // A hole carries no audio; the time line leaves the stretch it stands for as a gap.
      if (data) {
        auto* bytes = static_cast<const std::uint8_t*>(data);
        pending_.insert(pending_.end(), bytes, bytes + length);
      }
      pa_stream_drop(stream);
    }
    // Whole frames only; a partial one waits for the rest.
    auto frameBytes = pa_frame_size(&spec_);
    auto frames = pending_.size() / frameBytes;
    if (frames == 0) return;
    reopens_ = 0;
    auto end = pending_.begin() + std::ptrdiff_t(frames * frameBytes);
    auto placement = timeline_->place(frames, dispatch::uptimeNow());
    if (!placement) {
      pending_.erase(pending_.begin(), end);
      return;
    }
    auto begin = pending_.begin() + std::ptrdiff_t(placement->skippedFrames * frameBytes);
    std::vector<std::uint8_t> bytes(begin, end);
    pending_.erase(pending_.begin(), end);
    auto pts = coremedia::Time::make(std::int64_t(placement->start),
                                     std::int32_t(dispatch::kNanosPerSecond));
    deliver(std::make_shared<coremedia::SampleBuffer>(format_, pts, std::move(bytes)));
  }

  void deliver(const coremedia::SampleBufferPtr& buffer) {
    std::vector<Output> outputs;
    {
      std::lock_guard lock(mutex_);
      if (state_ == State::stopped) return;
      outputs = outputs_;
    }
    std::weak_ptr<Stream> weakSelf = weak_from_this();
    for (auto& output : outputs) {
      if (output.type != StreamOutputType::audio) continue;
      output.queue->async([weakSelf, weakOutput = output.output, buffer] {
        auto self = weakSelf.lock();
        auto strongOutput = weakOutput.lock();
        if (self && strongOutput)
          strongOutput->streamDidOutputSampleBuffer(*self, buffer, StreamOutputType::audio);
      });
    }
  }

  // Once per run: the stream stops by itself and tells its delegate.
  void fail(int code) {
    std::lock_guard lock(mutex_);
    if (state_ != State::running) return;
    state_ = State::stopped;
    std::weak_ptr<Stream> weakSelf = weak_from_this();
    events_->async([weakSelf, delegate = delegate_, error = makeError(code)] {
      auto self = weakSelf.lock();
      if (!self) return;
      if (auto strongDelegate = delegate.lock())
        strongDelegate->streamDidStopWithError(*self, error);
      static_cast<PulseStream&>(*self).release();
    });
  }

  const std::string server_;
  const DisplayPtr display_;
  const std::weak_ptr<StreamDelegate> delegate_;
  const dispatch::QueuePtr events_;
  pa_sample_spec spec_{};
  coremedia::FormatDescriptionPtr format_;

  std::mutex mutex_;  // guards what follows, up to the loop's own fields
  State state_ = State::idle;
  std::vector<Output> outputs_;
  std::unique_ptr<Connection> connection_;

  // The loop's own: set before its callbacks are installed, used only by them.
  pa_threaded_mainloop* loop_ = nullptr;
  pa_context* context_ = nullptr;
  pa_stream* loopStream_ = nullptr;
  bool released_ = false;
  bool pickingAny_ = false;
  int reopens_ = 0;                             // new streams since audio last arrived
  std::uint32_t sinkIndex_ = PA_INVALID_INDEX;  // the output recorded; invalid once it is gone
  std::string sinkName_;
  int follows_ = 0;  // look-ups of the default still under way
  std::vector<std::uint8_t> pending_;
  std::optional<CaptureTimeline> timeline_;
};

class PulseBackend final : public Backend {
 public:
  explicit PulseBackend(std::string server) : server_(std::move(server)) {}

  void getShareableContent(bool, bool, ShareableContentHandler completion) override {
    dispatch::detachTask([server = server_, completion = std::move(completion)] {
      foundation::Error error;
      std::optional<std::vector<Sink>> sinks;
      if (auto connection = Connection::open(server, pulse::kRequestTimeout, &error)) {
        Locked locked(*connection);
        sinks = listSinks(*connection, &error);
      }
      if (!sinks) {
        completion(nullptr, error);
        return;
      }
      auto content = std::make_shared<ShareableContent>();
      for (const auto& sink : *sinks)
        content->displays.push_back(
            std::make_shared<const Display>(Display{sink.index, sink.name, 2, 2}));
      completion(std::move(content), std::nullopt);
    });
  }

  StreamPtr makeStream(const ContentFilter& filter, const StreamConfiguration& configuration,
                       std::shared_ptr<StreamDelegate> delegate) override {
    return std::make_shared<PulseStream>(server_, filter.display(), configuration, delegate);
  }

 private:
  const std::string server_;
};

}  // namespace

std::shared_ptr<Backend> makePulseBackend(std::string server) {
  return std::make_shared<PulseBackend>(std::move(server));
}

}  // namespace capture
