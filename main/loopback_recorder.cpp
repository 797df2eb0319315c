// Process entry: installs the real backends, starts the entry task and serves
// the main dispatch loop for good; nothing of the recorder runs on this thread.
#include <string>
#include <vector>

#include "main/entry.h"
#include "platform/avfoundation/avfoundation.h"
#include "platform/capture/capture.h"
#include "platform/coregraphics/coregraphics.h"
#include "platform/dispatch/dispatch.h"

int main(int argc, char** argv) {
  capture::installBackend(capture::makePulseBackend());
  coregraphics::installAccessBackend(coregraphics::makePulseAccessBackend());
  avfoundation::installBackend(avfoundation::makeFFmpegBackend());
  recorder::setArguments(std::vector<std::string>(argv, argv + argc));
  dispatch::detachTask(recorder::runEntryTask);
  dispatch::main();
}
