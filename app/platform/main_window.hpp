#pragma once
// The main window as a later start's hand-over needs it: brought to the front.
// The window shell implements it; the hand-over gets none before the window
// exists.

#include "base/io_error.hpp"

namespace quelb::platform {

class MainWindowControl {
 public:
  virtual ~MainWindowControl() = default;
  virtual base::IoResult<void> unminimize() = 0;
  virtual base::IoResult<void> set_focus() = 0;
};

}  // namespace quelb::platform
