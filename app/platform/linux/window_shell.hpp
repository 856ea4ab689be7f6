#pragma once
// The window shell on Linux: GTK 3 and WebKitGTK 4.1. One window, "main",
// showing the loopback front end in a web view whose website data lives only
// for the run (no cookies, storage or cache survive it) and which may navigate
// only where the filter allows; new windows are never opened.
//
// GTK runs on the thread that created the shell (the main thread), in run().
// Other threads reach it through post(). This library is linked only by the
// executables, so the unit tests need neither GTK nor a display.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "app/platform/main_window.hpp"

namespace quelb::platform {

// Logical pixels.
struct WindowSize {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

struct WindowOptions {
  std::string title;
  std::string url;
  std::optional<WindowSize> size;  // the shell's default when absent
  bool maximized = false;
  std::function<bool(std::string_view url)> allow_navigation;
  // Physical width and height, the scale factor and whether it is maximized.
  std::function<void(double width, double height, double scale, bool maximized)> on_resize;
  std::function<void()> on_load_finished;
  // For tests and benchmarks: `on_shown` runs on the shell's thread once the
  // page has drawn an element that matches `selector` (shown_probe.hpp).
  struct ShownProbe {
    std::string selector;
    std::function<void()> on_shown;
  };
  std::optional<ShownProbe> shown_probe;
};

class WindowShell {
 public:
  // nullptr when no display can be opened.
  static std::unique_ptr<WindowShell> create(int* argc, char*** argv);
  virtual ~WindowShell() = default;

  // Creates, sizes and shows the main window. On the shell's thread.
  virtual void open_main_window(WindowOptions options) = 0;
  // The main window for the hand-over of a later start; nullptr before it exists.
  // On the shell's thread.
  virtual MainWindowControl* main_window() = 0;
  // Runs the event loop until the main window is closed or `stop_fd` becomes
  // readable: a stop signal arrived (stop_signals.hpp), before the loop ran
  // as well.
  virtual void run(int stop_fd) = 0;
  // Runs `task` on the shell's thread; callable from any thread.
  virtual void post(std::function<void()> task) = 0;
  // "2.42.5"
  virtual std::string webview_version() const = 0;
};

// The GTK file chooser; asked from any thread but the shell's.
void install_gtk_dialogs(WindowShell& shell);

}  // namespace quelb::platform
