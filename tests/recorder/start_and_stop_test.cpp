// SystemAudioRecorder's start and stop sequence against the scripted backends:
// the order of the start steps, what a failed start leaves, stops during
// start-up, the once-only guard and the WARN line.
#include <algorithm>

#include "main/entry.h"
#include "main/recorder_error.h"
#include "recorder_harness.h"

namespace recorder::testing {
namespace {

using Kind = avfoundation::ScriptedWriterEvent::Kind;

// The one error that every scripted failure in these tests injects, whichever step is made to
// fail. What tells the steps apart is therefore the list of backend calls or the prefix of the
// printed line, not the error itself.
const foundation::Error kPlatformError =
    foundation::Error::withDescription("org.pulseaudio.error", 6, "Connection refused");
// How kPlatformError reads once printed: domain, code, then the description in quotes. It is
// spelled out by hand instead of being built from the error, so a change to one has to be repeated
// in the other.
const std::string kPlatformErrorText =
    "Error Domain=org.pulseaudio.error Code=6 \"Connection refused\"";

using StartTest = RecorderHarness;

// The three files are created beforehand, so finding them gone shows that the start removed them.
// With the callbacks held, start-up stands still at the content query, which lets the test look at
// the folder between two steps.
TEST_F(StartTest, ClearsFilesThenAsksForContentThenStartsTheCaptureOnTheFirstDisplay) {
  const auto output = path("out.m4a"), ready = path("ready"), stop = path("stop");
  touch(output);
  touch(ready);
  touch(stop);
  // The display with ID 7 is listed first and the one called "main" with ID 1 second. Expecting 7
  // further down proves that the choice goes by position in the list, not by name or lowest ID.
  captureBackend->setDisplays({{7, "second", 2, 2}, {1, "main", 2, 2}});
  captureBackend->holdCallbacks();
  auto recorder = makeRecorder(ready, stop);
  auto started = startAsync(recorder);

  // The query's answer is still held back here, so whatever is gone from the folder was removed
  // before the content was asked for.
  ASSERT_TRUE(captureBackend->waitForCall("getShareableContent", kWait));
  EXPECT_FALSE(exists(output));
  EXPECT_FALSE(exists(ready));
  EXPECT_FALSE(exists(stop));
  captureBackend->releaseCallbacks();
  ASSERT_EQ(started.wait_for(kWait), std::future_status::ready);
  // get() rethrows whatever the start threw, so a failed start ends the test here and not in a
  // confusing mismatch of calls.
  started.get();

  // Comparing the whole list catches an extra or reordered call as well as an absent one.
  EXPECT_EQ(captureBackend->calls(), (std::vector<std::string>{"getShareableContent", "makeStream",
                                                               "addStreamOutput", "startCapture"}));
  ASSERT_EQ(captureBackend->contentQueries().size(), 1u);
  EXPECT_FALSE(captureBackend->contentQueries()[0].excludeDesktopWindows);
  EXPECT_TRUE(captureBackend->contentQueries()[0].onScreenWindowsOnly);

  auto stream = captureBackend->lastStream();
  EXPECT_EQ(stream->filter().display()->displayID, 7u);
  EXPECT_TRUE(stream->filter().excludedWindows().empty());
  const auto& configuration = stream->configuration();
  // Naming the changed fields guards the rest of the configuration too: a further setting moved
  // from its default makes the list longer and fails, even though no expectation below mentions
  // it.
  EXPECT_EQ(capture::fieldsChangedFromDefaults(configuration),
            (std::vector<std::string>{"width", "height", "minimumFrameInterval", "capturesAudio"}));
  EXPECT_EQ(configuration.width, 2);
  EXPECT_EQ(configuration.height, 2);
  EXPECT_EQ(configuration.minimumFrameInterval, coremedia::Time::make(1, 1));
  EXPECT_TRUE(configuration.capturesAudio);
  EXPECT_FALSE(configuration.excludesCurrentProcessAudio);
  // lock() gives a pointer only while something still owns the recorder. Here the local variable
  // does, so the comparison shows that delegate and output are the very object under test.
  EXPECT_EQ(stream->delegate().lock(), recorder);

  const auto outputs = stream->outputs();
  ASSERT_EQ(outputs.size(), 1u);
  EXPECT_EQ(outputs[0].type, capture::StreamOutputType::audio);
  EXPECT_EQ(outputs[0].queue->label(), "io.corvan.system-audio.samples");
  EXPECT_EQ(outputs[0].output.lock(), recorder);

  // The ready file holds the bare word, while the printed line ends in a newline.
  EXPECT_EQ(readFile(ready), "READY");
  EXPECT_EQ(standardOutput(), "READY\n");
  EXPECT_EQ(standardError(), "");
  EXPECT_FALSE(exists(stop));
}

TEST_F(StartTest, WritesTheReadyFileAndRunsThePollBeforeReadyIsPrinted) {
  const auto ready = path("ready"), stop = path("stop");
  std::promise<void> checked;
  std::string readyFileAtPrint;
  bool pollRanBeforePrintReturned = false;
  // Holds the "READY" write open: a stop file created now must already be found.
  osinfo::setStandardStreamsCapture([&](int fd, const std::string& text) {
    // Other text written to the streams also passes through this hook. Filtering matters because
    // checked can be fulfilled once: a second set_value() would throw.
    if (fd != 1 || text != "READY\n") return;
    // Read from inside the print, so the content can only have been written before the line went
    // out.
    readyFileAtPrint = readFile(ready);
    touch(stop);
    // This blocks the thread that is printing. If the stop file were first polled after the print
    // had returned, nothing could call stopCapture in the meantime, the wait would time out and
    // the flag would stay false.
    pollRanBeforePrintReturned = captureBackend->waitForCall("stopCapture", kWait);
    checked.set_value();
  });
  captureBackend->setDisplays({{1, "main", 2, 2}});
  auto recorder = makeRecorder(ready, stop);
  auto started = startAsync(recorder);
  ASSERT_EQ(started.wait_for(kWait), std::future_status::ready);
  started.get();
  // Waiting for the promise makes sure that the hook has stored both results before this thread
  // reads them.
  checked.get_future().wait();
  EXPECT_EQ(readyFileAtPrint, "READY");
  EXPECT_TRUE(pollRanBeforePrintReturned);
  EXPECT_EQ(waitForExit(), 0);
}

// No ready or stop path is passed to startRunning, so the printed line is the one sign of
// readiness and the stop has to come from stopAsync.
TEST_F(StartTest, WithoutSignalPathsOnlyTheLineSignalsReadiness) {
  auto recorder = startRunning();
  EXPECT_EQ(standardOutput(), "READY\n");
  stopAsync(recorder);
  EXPECT_EQ(waitForExit(), 0);
}

// One way for start-up to fail. calls is the complete list up to and including the failing step:
// AddOutputFails ends at "addStreamOutput", so a start that went on to startCapture regardless
// would not match.
struct StartFailure {
  const char* name;
  std::function<void(capture::ScriptedBackend&)> script;
  std::vector<std::string> calls;
  std::string text;  // the error as the "ERROR " line shows it
};

class StartFailureTest : public RecorderHarness,
                         public ::testing::WithParamInterface<StartFailure> {};

// Runs the start to its failure, checks what is left behind, then stops the same recorder. The
// stop must still end in one orderly exit although there is nothing to stop or finalise.
TEST_P(StartFailureTest, FailsWithTheErrorAndLeavesFilesRemovedNothingPrintedAndNoStream) {
  const auto& failure = GetParam();
  const auto output = path("out.m4a"), ready = path("ready"), stop = path("stop");
  touch(output);
  touch(ready);
  touch(stop);
  failure.script(*captureBackend);
  auto recorder = makeRecorder(ready, stop);

  auto started = startAsync(recorder);
  ASSERT_EQ(started.wait_for(kWait), std::future_status::ready);
  // Stays empty if the start does not throw. Each row expects a non-empty text, so an unexpected
  // success fails at the comparison below.
  std::string text;
  try {
    started.get();
  } catch (...) {
    text = errorText(std::current_exception());
  }
  EXPECT_EQ(text, failure.text);
  EXPECT_EQ(captureBackend->calls(), failure.calls);
  EXPECT_FALSE(exists(output));
  EXPECT_FALSE(exists(ready));
  EXPECT_FALSE(exists(stop));
  EXPECT_EQ(standardOutput(), "");

  // No stream was kept, so the stop has no capture to stop.
  stopAsync(recorder);
  EXPECT_EQ(waitForExit(), 0);
  EXPECT_EQ(captureCalls("stopCapture"), 0u);
  // The recorder reports a failed start through its exception alone. The "ERROR " line belongs to
  // the entry task, which EntryTest covers.
  EXPECT_EQ(standardError(), "");
}

INSTANTIATE_TEST_SUITE_P(
    EveryFailingStep, StartFailureTest,
    ::testing::Values(
        StartFailure{"ContentError",
                     [](capture::ScriptedBackend& b) {
                       // A usable display comes together with the error, so this row also checks
                       // that the error wins over content that could have been used.
                       b.setShareableContent(std::vector<capture::Display>{{1, "main", 2, 2}},
                                             kPlatformError);
                     },
                     {"getShareableContent"},
                     kPlatformErrorText},
        StartFailure{
            "NeitherContentNorError",
            [](capture::ScriptedBackend& b) { b.setShareableContent(std::nullopt, std::nullopt); },
            {"getShareableContent"},
            "Error Domain=io.corvan.system-audio Code=1 \"The shareable content query "
            "returned no content.\""},
        StartFailure{"NoDisplay",
                     [](capture::ScriptedBackend& b) { b.setDisplays({}); },
                     {"getShareableContent"},
                     "missingDisplay"},
        StartFailure{"AddOutputFails",
                     [](capture::ScriptedBackend& b) {
                       // Without a display the start would already end in missingDisplay and not
                       // reach the step this row is about.
                       b.setDisplays({{1, "main", 2, 2}});
                       b.failAddStreamOutput(kPlatformError);
                     },
                     {"getShareableContent", "makeStream", "addStreamOutput"},
                     kPlatformErrorText},
        StartFailure{"StartCaptureFails",
                     [](capture::ScriptedBackend& b) {
                       b.setDisplays({{1, "main", 2, 2}});
                       b.failStartCapture(kPlatformError);
                     },
                     {"getShareableContent", "makeStream", "addStreamOutput", "startCapture"},
                     kPlatformErrorText}),
    [](const auto& info) { return std::string(info.param.name); });

using EntryTest = RecorderHarness;

// Goes through runEntryTask with real arguments, since turning the thrown error into a line and a
// status happens there and not in the recorder.
TEST_F(EntryTest, AFailedStartIsReportedAsOneErrorLineAndStatusOne) {
  captureBackend->setDisplays({{1, "main", 2, 2}});
  captureBackend->failStartCapture(kPlatformError);
  setArguments({"loopback-recorder", path("out.m4a")});
  // The task is detached and hands back no result, so the recorded exit is what the test waits
  // for.
  dispatch::detachTask(runEntryTask);
  EXPECT_EQ(waitForExit(), 1);
  EXPECT_EQ(standardError(), "ERROR " + kPlatformErrorText + "\n");
  EXPECT_EQ(standardOutput(), "");
}

using StopTest = RecorderHarness;

// Keeps the capture start's completion until the test sends it.
class HeldStartBackend : public capture::Backend {
 public:
  // Wraps the scripted backend and passes on all calls but startCapture. The inner backend
  // therefore still records the other calls, and captureCalls() keeps counting them.
  explicit HeldStartBackend(std::shared_ptr<capture::ScriptedBackend> inner)
      : inner_(std::move(inner)) {}

  void getShareableContent(bool excludeDesktopWindows, bool onScreenWindowsOnly,
                           capture::ShareableContentHandler completion) override {
    inner_->getShareableContent(excludeDesktopWindows, onScreenWindowsOnly, std::move(completion));
  }
  capture::StreamPtr makeStream(const capture::ContentFilter& filter,
                                const capture::StreamConfiguration& configuration,
                                std::shared_ptr<capture::StreamDelegate> delegate) override {
    return std::make_shared<Stream>(inner_->makeStream(filter, configuration, std::move(delegate)),
                                    *this);
  }

  // Delivers the completion handler to the test once the start has been requested. A promise takes
  // one value, so one backend serves a single capture start.
  std::promise<capture::CompletionHandler> startRequested;

 private:
  class Stream : public capture::Stream {
   public:
    Stream(capture::StreamPtr inner, HeldStartBackend& backend)
        : inner_(std::move(inner)), backend_(backend) {}
    bool addStreamOutput(std::shared_ptr<capture::StreamOutput> output,
                         capture::StreamOutputType type, dispatch::QueuePtr queue,
                         foundation::Error* error) override {
      return inner_->addStreamOutput(std::move(output), type, std::move(queue), error);
    }
    void startCapture(capture::CompletionHandler completion) override {
      // Neither calls the handler nor forwards the start, so start-up stays pending until the test
      // invokes the handler itself.
      backend_.startRequested.set_value(std::move(completion));
    }
    void stopCapture(capture::CompletionHandler completion) override {
      // Forwarded, so that a stop reaching this stream would show up in the count the test expects
      // to be 0.
      inner_->stopCapture(std::move(completion));
    }

   private:
    capture::StreamPtr inner_;
    // A plain reference that does not keep the backend alive: the backend has to outlive the
    // streams it makes.
    HeldStartBackend& backend_;
  };

  std::shared_ptr<capture::ScriptedBackend> inner_;
};

// The exit is recorded and does not end the process, which is why start-up can go on after it and
// be checked.
TEST_F(StopTest, StopWhileTheContentIsAskedForExitsAtOnce) {
  captureBackend->setDisplays({{1, "main", 2, 2}});
  captureBackend->holdCallbacks();
  auto recorder = makeRecorder();
  auto started = startAsync(recorder);
  ASSERT_TRUE(captureBackend->waitForCall("getShareableContent", kWait));
  stopAsync(recorder);
  EXPECT_EQ(waitForExit(), 0);
  // Released after the exit has been seen, which proves that the stop did not wait for the query's
  // answer.
  captureBackend->releaseCallbacks();
  // Start-up carries on unhindered; the capture it starts is not asked to stop.
  ASSERT_EQ(started.wait_for(kWait), std::future_status::ready);
  EXPECT_EQ(captureCalls("stopCapture"), 0u);
  EXPECT_TRUE(writerBackend->record().writers.empty());
  // Start-up finishing after the stop must not bring about a second exit.
  EXPECT_EQ(exits().size(), 1u);
}

TEST_F(StopTest, StopWhileTheCaptureStartsExitsAtOnceWithoutStoppingIt) {
  captureBackend->setDisplays({{1, "main", 2, 2}});
  auto held = std::make_shared<HeldStartBackend>(captureBackend);
  // Has to be installed before start-up, which takes its stream from the installed backend.
  capture::installBackend(held);
  auto recorder = makeRecorder();
  auto started = startAsync(recorder);
  auto startRequested = held->startRequested.get_future();
  ASSERT_EQ(startRequested.wait_for(kWait), std::future_status::ready);
  stopAsync(recorder);
  EXPECT_EQ(waitForExit(), 0);
  // std::nullopt means that the capture started without an error. Even this late success must not
  // lead to stopCapture or another exit.
  startRequested.get()(std::nullopt);
  ASSERT_EQ(started.wait_for(kWait), std::future_status::ready);
  EXPECT_EQ(captureCalls("stopCapture"), 0u);
  EXPECT_EQ(exits().size(), 1u);
}

TEST_F(StopTest, ManyStopsAtOnceRunOneSequenceAndExitOnce) {
  const auto stop = path("stop");
  auto recorder = startRunning({}, stop);
  auto stream = captureBackend->lastStream();
  stream->deliver(audioBuffer(0), capture::StreamOutputType::audio);
  captureBackend->failStopCapture(kPlatformError);
  avfoundation::ScriptedWriterFaults faults;
  // Keeps the stop sequence open for 300 ms after finishing begins, so that the triggers below
  // land while it is running and not after it.
  faults.finishDelay = 300ms;
  writerBackend->setFaults(faults);
  // Polls for at most 50 x 20 ms = 1 s until the buffer has reached the writer, because the stop
  // needs something to finalise. Running out of time is not reported here.
  for (int i = 0; i < 50 && writerBackend->record().appended.empty(); ++i)
    std::this_thread::sleep_for(20ms);

  // The stop file keeps the watcher starting tasks while the sequence waits.
  touch(stop);
  std::vector<std::thread> triggers;
  // 8 threads with 8 calls each give 64 stops, on top of those the stop file triggers.
  for (int i = 0; i < 8; ++i)
    triggers.emplace_back([&] {
      for (int j = 0; j < 8; ++j) stopAsync(recorder);
    });
  for (auto& t : triggers) t.join();

  EXPECT_EQ(waitForExit(), 0);
  // Twice the finish delay, so a second sequence running behind the first would have had time to
  // finish and be counted.
  std::this_thread::sleep_for(600ms);
  EXPECT_EQ(exits().size(), 1u);
  EXPECT_EQ(captureCalls("stopCapture"), 1u);
  const auto kinds = writerBackend->eventKinds();
  EXPECT_EQ(std::count(kinds.begin(), kinds.end(), Kind::markAsFinished), 1);
  EXPECT_EQ(std::count(kinds.begin(), kinds.end(), Kind::finishWriting), 1);
  // The full text is compared, so a second WARN line from a repeated sequence would fail as well.
  EXPECT_EQ(standardError(), "WARN stopCapture failed: " + kPlatformErrorText + "\n");
  EXPECT_TRUE(exists(stop));
}

// One combination of the two things that can go wrong in a stop. A failing stopCapture adds the
// WARN line and leaves the status alone; a failing finish turns the status to 1 and prints
// nothing.
struct StopOutcome {
  const char* name;
  bool stopCaptureFails;
  bool finishFails;
  std::string standardError;
  int status;
};

class StopOutcomeTest : public RecorderHarness,
                        public ::testing::WithParamInterface<StopOutcome> {};

TEST_P(StopOutcomeTest, TheWriterAloneDecidesTheStatus) {
  const auto& outcome = GetParam();
  auto recorder = startRunning();
  captureBackend->lastStream()->deliver(audioBuffer(0), capture::StreamOutputType::audio);
  if (outcome.stopCaptureFails) captureBackend->failStopCapture(kPlatformError);
  if (outcome.finishFails) {
    avfoundation::ScriptedWriterFaults faults;
    faults.finishError = kPlatformError;
    writerBackend->setFaults(faults);
  }
  for (int i = 0; i < 50 && writerBackend->record().appended.empty(); ++i)
    std::this_thread::sleep_for(20ms);
  stopAsync(recorder);
  EXPECT_EQ(waitForExit(), outcome.status);
  EXPECT_EQ(standardError(), outcome.standardError);
  const auto kinds = writerBackend->eventKinds();
  const auto marked = std::find(kinds.begin(), kinds.end(), Kind::markAsFinished);
  const auto finished = std::find(kinds.begin(), kinds.end(), Kind::finishWriting);
  // Both checks are needed. If markAsFinished did not occur, marked is the end iterator and the
  // first one fails; if finishWriting did not occur, finished is the end iterator, the first one
  // could pass and the second catches it.
  EXPECT_LT(marked, finished);
  EXPECT_NE(finished, kinds.end());
}

INSTANTIATE_TEST_SUITE_P(
    Outcomes, StopOutcomeTest,
    ::testing::Values(StopOutcome{"CaptureStopFails", true, false,
                                  "WARN stopCapture failed: " + kPlatformErrorText + "\n", 0},
                      StopOutcome{"FinishFails", false, true, "", 1},
                      StopOutcome{"BothFail", true, true,
                                  "WARN stopCapture failed: " + kPlatformErrorText + "\n", 1},
                      StopOutcome{"NothingFails", false, false, "", 0}),
    [](const auto& info) { return std::string(info.param.name); });

// No stopAsync here: the stream's own error is what sets off the stop sequence.
TEST_F(StopTest, AStopAfterTheStreamStoppedItselfStillStopsTheCaptureAndFinalises) {
  auto recorder = startRunning();
  auto stream = captureBackend->lastStream();
  stream->deliver(audioBuffer(0), capture::StreamOutputType::audio);
  for (int i = 0; i < 50 && writerBackend->record().appended.empty(); ++i)
    std::this_thread::sleep_for(20ms);
  // Scripted before stopWithError, since the stop sequence may begin as soon as the stream reports
  // its error.
  captureBackend->failStopCapture(kPlatformError);
  stream->stopWithError(kPlatformError);
  EXPECT_EQ(waitForExit(), 0);
  // The order counts: the stream's error is reported before the stop sequence tries stopCapture
  // and warns about it.
  EXPECT_EQ(standardError(), "ERROR stream stopped: " + kPlatformErrorText +
                                 "\nWARN stopCapture failed: " + kPlatformErrorText + "\n");
  const auto kinds = writerBackend->eventKinds();
  // Looks for the completion and not just the request to finish, so the file was really finalised
  // despite both errors.
  EXPECT_NE(std::find(kinds.begin(), kinds.end(), Kind::finishCompleted), kinds.end());
}

}  // namespace
}  // namespace recorder::testing
