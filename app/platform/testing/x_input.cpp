/*
 * Plays a user's keyboard and pointer on an X display and finds the dialog that has the keyboard.
 * Typed text goes character by character through keysym_of to tap, which turns a keysym into key
 * events; the pointer methods send motion first and then buttons. All of it uses the one
 * connection the constructor opens and the destructor closes, and each input method ends its
 * events with XSync, so the server has processed them when it returns.
 */
#include "app/platform/testing/x_input.hpp"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <cstdlib>
#include <stdexcept>
#include <thread>

namespace quelb::testing {

namespace {

Display* as_display(void* display) { return static_cast<Display*>(display); }

unsigned long keysym_of(char c) {
  switch (c) {
    case '/': return XK_slash;
    case '.': return XK_period;
    case '-': return XK_minus;
    case '_': return XK_underscore;
    case '~': return XK_asciitilde;
    case ' ': return XK_space;
    default: break;
  }
  // Xlib names the keysyms of letters and digits by the character itself, but punctuation by words
  // such as "slash", hence the cases above.
  const char name[2] = {c, '\0'};
  const KeySym keysym = XStringToKeysym(name);
  if (keysym == NoSymbol) throw std::invalid_argument(std::string("no key for ") + c);
  return keysym;
}

// Whether `window` is `ancestor` or lies inside it. The focus may also be
// PointerRoot or None, which are not windows.
bool inside(Display* display, Window window, Window ancestor) {
  // PointerRoot is the value 1, which the loop would otherwise query as a window; None is 0 and
  // ends the loop by itself.
  if (window == PointerRoot) return false;
  while (window != 0) {
    if (window == ancestor) return true;
    Window root = 0, parent = 0, *children = nullptr;
    unsigned int count = 0;
    // A window that has gone since it was named makes the query fail and counts as outside.
    if (XQueryTree(display, window, &root, &parent, &children, &count) == 0) return false;
    if (children != nullptr) XFree(children);
    if (window == root) return false;
    window = parent;
  }
  return false;
}

}  // namespace

XScreen::XScreen(const std::string& display) : display_(XOpenDisplay(display.c_str())) {
  if (display_ == nullptr) throw std::runtime_error("cannot open display " + display);
  // A window may go between two questions about it; Xlib's own handler
  // would end the test for that.
  XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
}

XScreen::~XScreen() { XCloseDisplay(as_display(display_)); }

std::uint64_t XScreen::wait_for_focused_dialog(std::uint64_t previous, std::chrono::seconds timeout) {
  Display* display = as_display(display_);
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    Window focus = 0;
    int revert = 0;
    XGetInputFocus(display, &focus, &revert);
    Window root = 0, parent = 0, *children = nullptr;
    unsigned int count = 0;
    XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count);
    Window found = 0;
    for (unsigned int i = 0; i < count && found == 0; ++i) {
      Window transient_for = 0;
      XWindowAttributes attributes{};
      // Only children of the root window are considered, and each must name an owner through its
      // transient hint and be mapped; one that vanishes during these questions is skipped like the
      // others.
      if (children[i] == previous || XGetTransientForHint(display, children[i], &transient_for) == 0 ||
          XGetWindowAttributes(display, children[i], &attributes) == 0 || attributes.map_state != IsViewable) {
        continue;
      }
      // The keyboard may belong to a window nested in the dialog, so the focus is followed up
      // through its parents.
      if (inside(display, focus, children[i])) found = children[i];
    }
    if (children != nullptr) XFree(children);
    if (found != 0) return found;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return 0;
}

void XScreen::tap(unsigned long keysym) {
  Display* display = as_display(display_);
  const KeyCode code = XKeysymToKeycode(display, keysym);
  if (code == 0) throw std::invalid_argument("no key code for a key");
  // Index 0 is what the key gives without Shift. On a usual layout 'A' shares its key with 'a', so
  // the unshifted keysym differs from the one asked for and Shift is held; for 'a' the two are
  // equal and it is not.
  const bool shifted = XkbKeycodeToKeysym(display, code, 0, 0) != keysym;
  const KeyCode shift = XKeysymToKeycode(display, XK_Shift_L);
  if (shifted) XTestFakeKeyEvent(display, shift, 1, CurrentTime);
  XTestFakeKeyEvent(display, code, 1, CurrentTime);
  XTestFakeKeyEvent(display, code, 0, CurrentTime);
  if (shifted) XTestFakeKeyEvent(display, shift, 0, CurrentTime);
  XSync(display, 0);
}

void XScreen::type(std::string_view text) {
  for (const char c : text) tap(keysym_of(c));
}

void XScreen::press_return() { tap(XK_Return); }

void XScreen::press_escape() { tap(XK_Escape); }

void XScreen::wheel(int x, int y, int steps) {
  Display* display = as_display(display_);
  XTestFakeMotionEvent(display, -1, x, y, CurrentTime);
  // The X server's wheel is buttons 4 (up) and 5 (down).
  const unsigned int button = steps > 0 ? 5 : 4;
  // With steps = -3 the button is 4 and is pressed and released three times; 0 only moves the
  // pointer.
  for (int i = 0; i < std::abs(steps); ++i) {
    XTestFakeButtonEvent(display, button, 1, CurrentTime);
    XTestFakeButtonEvent(display, button, 0, CurrentTime);
  }
  XSync(display, 0);
}

void XScreen::move_to(int x, int y) {
  Display* display = as_display(display_);
  XTestFakeMotionEvent(display, -1, x, y, CurrentTime);
  XSync(display, 0);
}

void XScreen::click(int x, int y) {
  Display* display = as_display(display_);
  // A button event carries no position and acts where the pointer is, so the motion must come
  // first.
  XTestFakeMotionEvent(display, -1, x, y, CurrentTime);
  XTestFakeButtonEvent(display, 1, 1, CurrentTime);
  XTestFakeButtonEvent(display, 1, 0, CurrentTime);
  XSync(display, 0);
}

}  // namespace quelb::testing
