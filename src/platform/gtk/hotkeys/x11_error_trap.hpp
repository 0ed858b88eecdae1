// Catches the X errors of one display while it lives: Xlib reports a refused grab only
// through the process-wide error handler, after a round trip.
#pragma once

#include <X11/Xlib.h>

namespace quor::platform::gtk {

class X11ErrorTrap {
 public:
  explicit X11ErrorTrap(Display* display);
  ~X11ErrorTrap();
  X11ErrorTrap(const X11ErrorTrap&) = delete;
  X11ErrorTrap& operator=(const X11ErrorTrap&) = delete;

  // Waits for the server to answer every request so far; gives the first error code, 0 if none.
  int sync();

 private:
  static int on_error(Display* display, XErrorEvent* event);

  Display* display_;
  int first_error_ = 0;
  XErrorHandler previous_;
  X11ErrorTrap* outer_;
};

}  // namespace quor::platform::gtk
