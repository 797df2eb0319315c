// Windows of the in-process window model. A new window has a content view that
// fills its content area, as a real window does; tests may take it away.
#include "platform/appkit/appkit.h"

namespace appkit {

WindowPtr Window::create(Rect contentRect, std::string title) {
  WindowPtr window(new Window());
  window->title_ = std::move(title);
  window->contentRect_ = contentRect;
  window->setContentView(std::make_shared<View>());
  return window;
}

bool Window::isVisible() const {
  return visible_;
}

void Window::setVisible(bool visible) {
  visible_ = visible;
}

ViewPtr Window::contentView() const {
  return contentView_;
}

void Window::setContentView(ViewPtr view) {
  if (contentView_) contentView_->setContentViewOf(nullptr);
  contentView_ = std::move(view);
  if (!contentView_) return;
  contentView_->removeFromSuperview();
  contentView_->setContentViewOf(shared_from_this());
  contentView_->setFrame(Rect{{0, 0}, contentRect_.size});
}

const std::string& Window::title() const {
  return title_;
}

void Window::setContentSize(Size size) {
  contentRect_.size = size;
  if (contentView_) contentView_->setFrame(Rect{{0, 0}, size});
}

}  // namespace appkit
