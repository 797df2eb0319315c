#include "addons/signin/flows.h"

namespace signin {

appkit::WindowPtr PresentationWindow() {
  // Fetched anew for each lookup: the host's windows change between requests.
  auto& application = appkit::Application::shared();
  if (auto window = application.keyWindow()) return window;
  if (auto window = application.mainWindow()) return window;
  const auto& windows = application.windows();
  return windows.empty() ? nullptr : windows.front();
}

}  // namespace signin
