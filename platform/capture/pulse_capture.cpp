// The libpulse capture backend: displays are the sound server's outputs (sinks)
// and a stream records the monitor of its output.
#include <algorithm>
#include <mutex>
#include <optional>
#include <utility>

#include "platform/capture/capture.h"
#include "platform/capture/pulse_connection.h"

namespace capture {

namespace {

using pulse::Connection;
using pulse::Locked;
using pulse::makeError;

// The buffer size asked of the server; without it the server picks about two seconds.
constexpr std::uint64_t kFragmentMillis = 20;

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

std::uint64_t framesToNanos(std::uint64_t frames, std::uint32_t rate) {
  return frames / rate * dispatch::kNanosPerSecond +
         frames % rate * dispatch::kNanosPerSecond / rate;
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

    auto* stream = pa_stream_new(connection.context(), "Corvan capture", &spec_, nullptr);
    if (!stream) {
      *error = makeError(connection.errorCode(PA_ERR_INTERNAL));
      return false;
    }
    {
      std::lock_guard lock(mutex_);
      stream_ = stream;
    }
    pa_context_set_state_callback(connection.context(), onContextState, this);
    pa_context_set_subscribe_callback(connection.context(), onSubscription, this);
    if (auto* operation =
            pa_context_subscribe(connection.context(), PA_SUBSCRIPTION_MASK_SINK, nullptr, nullptr))
      pa_operation_unref(operation);
    pa_stream_set_state_callback(stream, onStreamState, this);
    pa_stream_set_read_callback(stream, onRead, this);

    pa_buffer_attr attributes;
    attributes.maxlength = std::uint32_t(-1);
    attributes.tlength = std::uint32_t(-1);
    attributes.prebuf = std::uint32_t(-1);
    attributes.minreq = std::uint32_t(-1);
    attributes.fragsize =
        std::uint32_t(pa_usec_to_bytes(kFragmentMillis * PA_USEC_PER_MSEC, &spec_));
    // Never moved elsewhere: a stream records its own output or nothing.
    auto flags = pa_stream_flags_t(PA_STREAM_ADJUST_LATENCY | PA_STREAM_DONT_MOVE);
    if (pa_stream_connect_record(stream, sink->monitor.c_str(), &attributes, flags) < 0) {
      *error = makeError(connection.errorCode(PA_ERR_INTERNAL));
      return false;
    }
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

  // Takes the pulse objects away and frees them. Never on the loop's thread.
  void release() {
    std::unique_ptr<Connection> connection;
    pa_stream* stream;
    {
      std::lock_guard lock(mutex_);
      connection = std::move(connection_);
      stream = std::exchange(stream_, nullptr);
    }
    if (!connection || !stream) return;
    Locked locked(*connection);
    pa_stream_set_state_callback(stream, nullptr, nullptr);
    pa_stream_set_read_callback(stream, nullptr, nullptr);
    pa_stream_disconnect(stream);
    pa_stream_unref(stream);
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
      self->fail(code != PA_OK ? code : PA_ERR_KILLED);
    }
    pa_threaded_mainloop_signal(self->loop_, 0);
  }

  static void onSubscription(pa_context*, pa_subscription_event_type_t event, std::uint32_t index,
                             void* userdata) {
    auto* self = static_cast<PulseStream*>(userdata);
    if ((event & PA_SUBSCRIPTION_EVENT_FACILITY_MASK) == PA_SUBSCRIPTION_EVENT_SINK &&
        (event & PA_SUBSCRIPTION_EVENT_TYPE_MASK) == PA_SUBSCRIPTION_EVENT_REMOVE &&
        index == self->sinkIndex_)
      self->fail(PA_ERR_NOENTITY);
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
      // A hole is silence of its length: the time line stays continuous.
      if (data) {
        auto* bytes = static_cast<const std::uint8_t*>(data);
        pending_.insert(pending_.end(), bytes, bytes + length);
      } else {
        pending_.resize(pending_.size() + length, 0);
      }
      pa_stream_drop(stream);
    }
    // Whole frames only; a partial one waits for the rest.
    auto frameBytes = pa_frame_size(&spec_);
    auto frames = pending_.size() / frameBytes;
    if (frames == 0) return;
    std::vector<std::uint8_t> bytes(pending_.begin(), pending_.begin() + frames * frameBytes);
    pending_.erase(pending_.begin(), pending_.begin() + frames * frameBytes);

    if (!origin_) origin_ = dispatch::uptimeNow() - framesToNanos(frames, spec_.rate);
    auto pts =
        coremedia::Time::make(std::int64_t(*origin_ + framesToNanos(framesRead_, spec_.rate)),
                              std::int32_t(dispatch::kNanosPerSecond));
    framesRead_ += frames;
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
  pa_stream* stream_ = nullptr;

  // The loop's own: set before its callbacks are installed, used only by them.
  pa_threaded_mainloop* loop_ = nullptr;
  std::uint32_t sinkIndex_ = PA_INVALID_INDEX;
  std::vector<std::uint8_t> pending_;
  std::optional<dispatch::Time> origin_;
  std::uint64_t framesRead_ = 0;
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
