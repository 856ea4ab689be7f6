/*
 * Chooses the window's opening page, filters the addresses it may show, and brings its sizes into
 * a form fit to store or apply. Resizes enter through WindowSizeSaver::on_resize, which scales
 * them and leaves one that differs from the configuration in pending_; a worker thread hands it to
 * save_window_size once it is due. mutex_ guards pending_ and stopping_, which both sides share,
 * and changed_ wakes the worker.
 */
#include "app/commands/start.hpp"

#include <cmath>
#include <limits>

#include "base/log.hpp"

namespace quelb::commands::start {

using state::SetupPages;
using state::WindowSize;

std::string_view first_page(std::uint32_t progress) {
  struct Page {
    SetupPages page;
    std::string_view path;
  };
  static constexpr Page kPages[] = {
      {SetupPages::Appearance, "/setup/appearance/"},        {SetupPages::UnityHub, "/setup/unity-hub/"},
      {SetupPages::ProjectPath, "/setup/project-path/"},     {SetupPages::Backups, "/setup/backups/"},
      {SetupPages::SystemSetting, "/setup/system-setting/"},
  };
  // The table order decides: with Appearance and Backups set and the rest clear, the answer is
  // still the Unity Hub page.
  for (const auto& page : kPages) {
    if ((progress & state::bit(page.page)) == 0) return page.path;
  }
  return "/projects/";
}

bool is_app_origin_url(std::string_view text, const brumo_vpm::url::Origin& app_origin) {
  auto url = brumo_vpm::url::Url::parse(text);
  if (!url || url->scheme() != "http") return false;
  return url->origin() == app_origin;
}

std::optional<WindowSize> initial_window_size(const WindowSize& saved) {
  if (saved.width < kMinAppliedSize || saved.height < kMinAppliedSize) return std::nullopt;
  return WindowSize{std::min(saved.width, kMaxWindowSide), std::min(saved.height, kMaxWindowSide)};
}

std::optional<WindowSize> logical_size(double physical_width, double physical_height, double scale) {
  if (!(scale > 0) || !std::isfinite(scale)) return std::nullopt;
  auto side = [scale](double physical) -> std::uint32_t {
    double logical = std::round(physical / scale);  // halves away from zero
    if (!(logical > 0)) return 0;
    // Converting a double beyond the 32-bit range is undefined, so the bound is tested before the
    // cast. 1501 physical pixels at scale 1.5 give 1000.67 and become 1001.
    if (logical >= static_cast<double>(std::numeric_limits<std::uint32_t>::max())) {
      return std::numeric_limits<std::uint32_t>::max();
    }
    return static_cast<std::uint32_t>(logical);
  };
  return WindowSize{side(physical_width), side(physical_height)};
}

void save_window_size(state::GuiConfigState& config, std::uint32_t width, std::uint32_t height, bool maximized) {
  base::log_info(kTarget, "saving window size: {}x{}, full: {}", width, height, maximized);
  auto edit = config.load_mut();
  if (maximized) {
    edit->fullscreen = true;
  } else {
    edit->window_size = WindowSize{width, height};
    edit->fullscreen = false;
  }
  auto saved = std::move(edit).save();
  if (!saved) base::log_error(kTarget, "failed to save window size: {}", saved.error().message());
}

// thread_ is the last member declared, so the mutex, the condition variable and pending_ exist
// before run() starts to use them.
WindowSizeSaver::WindowSizeSaver(std::shared_ptr<state::GuiConfigState> config, std::chrono::milliseconds delay)
    : config_(std::move(config)), delay_(delay), thread_([this] { run(); }) {}

WindowSizeSaver::~WindowSizeSaver() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  changed_.notify_all();
  thread_.join();
}

void WindowSizeSaver::on_resize(double physical_width, double physical_height, double scale, bool maximized) {
  auto size = logical_size(physical_width, physical_height, scale);
  if (!size || size->width < kMinSavedSize || size->height < kMinSavedSize) return;
  // The size the configuration holds already (the window's first size, or a
  // drag that ends where it began) needs no write.
  const auto& saved = config_->get()->config;
  // A maximized window compares the flag alone, since save_window_size would leave the stored size
  // untouched.
  bool unchanged = maximized ? saved.fullscreen : (!saved.fullscreen && saved.window_size == *size);
  {
    std::lock_guard lock(mutex_);
    if (unchanged) {
      pending_.reset();
    } else {
      // A new resize replaces the waiting one together with its deadline: with a delay of one
      // second, resizes at 0, 0.4 and 0.9 s leave a save due at 1.9 s.
      pending_ = Pending{*size, maximized, std::chrono::steady_clock::now() + delay_};
    }
  }
  changed_.notify_all();
}

void WindowSizeSaver::run() {
  std::unique_lock lock(mutex_);
  for (;;) {
    changed_.wait(lock, [&] { return stopping_ || pending_; });
    if (stopping_) return;
    auto due = pending_->due;
    if (changed_.wait_until(lock, due, [&] { return stopping_ || (pending_ && pending_->due != due); })) {
      continue;  // stopped, or a newer resize moved the save later
    }
    Pending save = *pending_;
    pending_.reset();
    // The write runs unlocked so that on_resize need not wait for it; a resize arriving meanwhile
    // fills pending_ again and the next round picks it up.
    lock.unlock();
    save_window_size(*config_, save.size.width, save.size.height, save.maximized);
    lock.lock();
  }
}

}  // namespace quelb::commands::start
