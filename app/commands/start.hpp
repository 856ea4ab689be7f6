#pragma once
// The start-up task's decisions and the main window's size keeping: which page
// the window opens on, which size it opens at, which addresses it may show,
// and the saving of its size one second after the last resize.
//
// The window itself belongs to the window shell (app/platform); what is here
// needs no display, so it is tested without one.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <thread>

#include "app/state/config.hpp"
#include "core/url/url.hpp"

namespace quelb::commands::start {

inline constexpr std::string_view kTarget = "QUELB::commands::start";
inline constexpr std::string_view kWindowLabel = "main";
inline constexpr std::string_view kWindowTitle = "QUELB";

// The first setup page whose bit is not set in setupProcessProgress, or
// "/projects/" when all five are.
std::string_view first_page(std::uint32_t setup_process_progress);

// The navigation filter of the main window: true only for an http URL whose
// whole origin (scheme, host and port) is the program's own. Links elsewhere
// are opened outside the window by the front end.
bool is_app_origin_url(std::string_view url, const brumo_vpm::url::Origin& app_origin);

// Sizes in logical pixels. A saved size is applied when both sides are at
// least kMinAppliedSize; sides beyond kMaxWindowSide (a hand-edited or
// damaged file) are brought down to it.
inline constexpr std::uint32_t kMinAppliedSize = 101;
inline constexpr std::uint32_t kMinSavedSize = 100;
inline constexpr std::uint32_t kMaxWindowSide = 16384;
std::optional<state::WindowSize> initial_window_size(const state::WindowSize& saved);

// Physical pixels at `scale` to logical ones, rounded half away from zero and
// bounded to 32 bits; nullopt for a scale that is not a positive number.
std::optional<state::WindowSize> logical_size(double physical_width, double physical_height, double scale);

// Writes a window size into the GUI configuration: a maximized window keeps
// its earlier size and sets `fullscreen`; otherwise the size is stored and
// `fullscreen` cleared.
void save_window_size(state::GuiConfigState& config, std::uint32_t width, std::uint32_t height, bool maximized);

// Saves the window's size `delay` after the last of a run of resizes, so a
// drag writes the configuration once. Sizes below kMinSavedSize are never
// saved, nor is the size the configuration holds already. A save still
// waiting when the saver is destroyed is dropped.
class WindowSizeSaver {
 public:
  explicit WindowSizeSaver(std::shared_ptr<state::GuiConfigState> config,
                           std::chrono::milliseconds delay = std::chrono::seconds(1));
  ~WindowSizeSaver();
  WindowSizeSaver(const WindowSizeSaver&) = delete;
  WindowSizeSaver& operator=(const WindowSizeSaver&) = delete;

  void on_resize(double physical_width, double physical_height, double scale, bool maximized);

 private:
  struct Pending {
    state::WindowSize size;
    bool maximized;
    std::chrono::steady_clock::time_point due;
  };
  void run();

  std::shared_ptr<state::GuiConfigState> config_;
  std::chrono::milliseconds delay_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::optional<Pending> pending_;
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace quelb::commands::start
