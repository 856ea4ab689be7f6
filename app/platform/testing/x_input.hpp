#pragma once
// For the window tests: what a user does at an X screen (Xvfb), through the
// XTest extension: keys typed into whatever window has the keyboard, and
// which dialog window that is. Kept apart from the tests' own sources: the X
// headers' macros (None, Status, True, …) must not reach them.

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

namespace quelb::testing {

class XScreen {
 public:
  // ":<n>"; throws when the display cannot be opened.
  explicit XScreen(const std::string& display);
  ~XScreen();
  XScreen(const XScreen&) = delete;
  XScreen& operator=(const XScreen&) = delete;

  // A dialog window (a top-level window transient for another) other than
  // `previous` that is on the screen and has the keyboard; 0 when none does
  // within `timeout`.
  std::uint64_t wait_for_focused_dialog(std::uint64_t previous, std::chrono::seconds timeout);
  // Presses and releases the keys of `text` (ASCII), shifted where the
  // keyboard map needs it.
  void type(std::string_view text);
  void press_return();
  void press_escape();
  // Moves the pointer to (x, y) of the screen and clicks its first button there.
  void click(int x, int y);
  // Moves the pointer to (x, y) and turns the wheel by `steps` notches, down
  // for more than 0, up for less.
  void wheel(int x, int y, int steps);
  // Moves the pointer to (x, y), pressing nothing.
  void move_to(int x, int y);

 private:
  void tap(unsigned long keysym);
  void* display_;
};

}  // namespace quelb::testing
