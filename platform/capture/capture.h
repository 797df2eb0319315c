// ScreenCaptureKit in the shape the recorder expects: shareable content and its
// displays, content filter, stream configuration, and a stream that delivers
// sample buffers to its outputs and reports a stop to its delegate.
//
// The backend is chosen once, by the program's entry or the test fixture
// (installBackend); every operation below goes through it.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/coremedia/coremedia.h"
#include "platform/dispatch/dispatch.h"
#include "platform/foundation/foundation.h"

namespace capture {

// SCDisplay. On Linux a display is one of the sound server's outputs.
struct Display {
  std::uint32_t displayID = 0;
  std::string name;  // the output's name (a PulseAudio sink name)
  int width = 0;
  int height = 0;
};
using DisplayPtr = std::shared_ptr<const Display>;

// SCShareableContent.
struct ShareableContent {
  std::vector<DisplayPtr> displays;
};
using ShareableContentPtr = std::shared_ptr<const ShareableContent>;
using ShareableContentHandler =
    std::function<void(ShareableContentPtr content, foundation::OptionalError error)>;

// SCContentFilter: one display, excluding the windows listed (always none here).
class ContentFilter {
 public:
  ContentFilter(DisplayPtr display, std::vector<std::string> excludingWindows = {})
      : display_(std::move(display)), excluded_(std::move(excludingWindows)) {}
  const DisplayPtr& display() const { return display_; }
  const std::vector<std::string>& excludedWindows() const { return excluded_; }

 private:
  DisplayPtr display_;
  std::vector<std::string> excluded_;
};

// SCStreamConfiguration with the framework's defaults.
struct StreamConfiguration {
  int width = 1920;
  int height = 1080;
  coremedia::Time minimumFrameInterval = coremedia::Time::invalid();
  bool capturesAudio = false;
  bool excludesCurrentProcessAudio = false;
  int sampleRate = 48000;
  int channelCount = 2;

  void setWidth(int v) { width = v; }
  void setHeight(int v) { height = v; }
  void setMinimumFrameInterval(coremedia::Time v) { minimumFrameInterval = v; }
  void setCapturesAudio(bool v) { capturesAudio = v; }
  void setExcludesCurrentProcessAudio(bool v) { excludesCurrentProcessAudio = v; }
};

// SCStreamOutputType.
enum class StreamOutputType : long { screen = 0, audio = 1, microphone = 2 };

class Stream;

// SCStreamDelegate.
class StreamDelegate {
 public:
  virtual ~StreamDelegate() = default;
  virtual void streamDidStopWithError(Stream& stream, const foundation::Error& error) = 0;
};

// SCStreamOutput.
class StreamOutput {
 public:
  virtual ~StreamOutput() = default;
  virtual void streamDidOutputSampleBuffer(Stream& stream, const coremedia::SampleBufferPtr& buffer,
                                           StreamOutputType type) = 0;
};

using CompletionHandler = std::function<void(foundation::OptionalError error)>;

// SCStream. The stream holds its delegate and outputs weakly and a strong
// reference to each (and to itself) for the duration of every call into them.
class Stream : public std::enable_shared_from_this<Stream> {
 public:
  virtual ~Stream() = default;
  // addStreamOutput:type:sampleHandlerQueue:error:. Buffers of that type are
  // delivered on the queue, one at a time and in order.
  virtual bool addStreamOutput(std::shared_ptr<StreamOutput> output, StreamOutputType type,
                               dispatch::QueuePtr sampleHandlerQueue, foundation::Error* error) = 0;
  // startCaptureWithCompletionHandler: and stopCaptureWithCompletionHandler:;
  // completions arrive on a thread of the backend's choosing, never inside the call.
  virtual void startCapture(CompletionHandler completion) = 0;
  virtual void stopCapture(CompletionHandler completion) = 0;
};
using StreamPtr = std::shared_ptr<Stream>;

class Backend {
 public:
  virtual ~Backend() = default;
  // getShareableContentExcludingDesktopWindows:onScreenWindowsOnly:completionHandler:
  virtual void getShareableContent(bool excludeDesktopWindows, bool onScreenWindowsOnly,
                                   ShareableContentHandler completion) = 0;
  // initWithFilter:configuration:delegate:
  virtual StreamPtr makeStream(const ContentFilter& filter,
                               const StreamConfiguration& configuration,
                               std::shared_ptr<StreamDelegate> delegate) = 0;
};

void installBackend(std::shared_ptr<Backend> backend);
// The installed backend; the libpulse one when none was installed.
std::shared_ptr<Backend> backend();

// The operations by their platform names, through the installed backend.
inline void getShareableContent(bool excludeDesktopWindows, bool onScreenWindowsOnly,
                                ShareableContentHandler completion) {
  backend()->getShareableContent(excludeDesktopWindows, onScreenWindowsOnly, std::move(completion));
}
inline StreamPtr makeStream(const ContentFilter& filter, const StreamConfiguration& configuration,
                            std::shared_ptr<StreamDelegate> delegate) {
  return backend()->makeStream(filter, configuration, std::move(delegate));
}

// The libpulse backend (PulseAudio or PipeWire's pulse server). Without a server
// string ("unix:/path") the server is the one libpulse finds by itself
// (PULSE_SERVER, the user's runtime directory).
std::shared_ptr<Backend> makePulseBackend(std::string server = {});

}  // namespace capture
