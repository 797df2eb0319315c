// The shared application's window list and its main and key windows, as the
// host's test scripts them.
#include "platform/appkit/appkit.h"

namespace appkit {

Application& Application::shared() {
  static Application application;
  return application;
}

WindowPtr Application::keyWindow() const {
  return key_;
}

WindowPtr Application::mainWindow() const {
  return main_;
}

const std::vector<WindowPtr>& Application::windows() const {
  return windows_;
}

void Application::setWindows(std::vector<WindowPtr> windows) {
  windows_ = std::move(windows);
}

void Application::setKeyWindow(WindowPtr window) {
  key_ = std::move(window);
}

void Application::setMainWindow(WindowPtr window) {
  main_ = std::move(window);
}

void Application::reset() {
  windows_.clear();
  key_.reset();
  main_.reset();
}

}  // namespace appkit
