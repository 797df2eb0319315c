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
#include "platform/foundation/foundation.h"
#include "platform/osinfo/osinfo.h"

int main(int argc, char** argv) {
  foundation::openClosedStandardDescriptors();
  // Work that no thread can ever run would leave the recording hanging.
  dispatch::setThreadShortageHandler([] {
    osinfo::writeStandardError("ERROR no thread could be started to run the recorder\n");
    osinfo::exitProcess(1);
  });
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
