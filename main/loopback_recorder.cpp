// Process entry: installs the real backends, starts the entry task and serves
// the main dispatch loop for good; nothing of the recorder runs on this thread.
#include <csignal>
#include <string>
#include <vector>

#include "main/entry.h"
#include "platform/avfoundation/avfoundation.h"
#include "platform/capture/capture.h"
#include "platform/coregraphics/coregraphics.h"
#include "platform/dispatch/dispatch.h"

int main(int argc, char** argv) {
  capture::installBackend(capture::makePulseBackend());
  coregraphics::installBackend(coregraphics::makePulseAccessBackend());
  avfoundation::installBackend(avfoundation::makeFFmpegBackend());
  recorder::setArguments(std::vector<std::string>(argv, argv + argc));
  // A host that closed its end of a pipe must not end the recording: a line that
  // cannot be written is lost like a signal file that cannot be written.
  std::signal(SIGPIPE, SIG_IGN);
  dispatch::detachTask(recorder::runEntryTask);
  dispatch::main();
}
