#include "platform/gtk/hotkeys/x11_error_trap.hpp"

namespace quor::platform::gtk {
namespace {

// Only the main thread grabs keys, so one innermost trap at a time.
X11ErrorTrap* innermost = nullptr;

}  // namespace

X11ErrorTrap::X11ErrorTrap(Display* display)
    : display_(display), previous_(XSetErrorHandler(&X11ErrorTrap::on_error)), outer_(innermost) {
  innermost = this;
}

X11ErrorTrap::~X11ErrorTrap() {
  XSync(display_, False);
  innermost = outer_;
  XSetErrorHandler(previous_);
}

int X11ErrorTrap::sync() {
  XSync(display_, False);
  return first_error_;
}

int X11ErrorTrap::on_error(Display* display, XErrorEvent* event) {
  // Errors of other connections (the toolkit's own) go to the handler that was there before.
  for (X11ErrorTrap* trap = innermost; trap; trap = trap->outer_) {
    if (trap->display_ == display) {
      if (trap->first_error_ == 0) trap->first_error_ = event->error_code;
      return 0;
    }
  }
  X11ErrorTrap* outermost = innermost;
  while (outermost && outermost->outer_) outermost = outermost->outer_;
  return outermost && outermost->previous_ ? outermost->previous_(display, event) : 0;
}

}  // namespace quor::platform::gtk
