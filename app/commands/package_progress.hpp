#pragma once
// How far the packages one command puts into one project got (applying
// package changes, creating a project, the migrations), and the pages' way to
// stop it.
//
// Those commands keep the plain call the pages know (one answer, no channel
// argument): the progress goes to every page as the named event
// "package-install-progress", whose payload names the project, as the project
// list's refresh tells its progress. A page that shows the project stops the
// work by sending "package-install-cancel" with the same project path; the
// first report is sent once that is listened for, so a page offers its Cancel
// only when it can work. The command then answers CommandError::cancelled()
// and the installations' undo leaves the project as it was.
//
// Reports go out when a package changes its step at once, and while bytes
// arrive at most every kByteReportInterval; the last one, sent when the
// object goes, has `running` false, and nothing follows it.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "app/commands/events.hpp"
#include "core/environment/package_installer.hpp"
#include "core/records/package_manifest.hpp"

namespace quelb::commands {

inline constexpr std::string_view kPackageInstallProgressEvent = "package-install-progress";
inline constexpr std::string_view kPackageInstallCancelEvent = "package-install-cancel";

class PackageInstallProgress {
 public:
  static constexpr std::chrono::milliseconds kByteReportInterval{100};

  // Listens for the pages' cancel of `project_path` (the folder as the pages
  // name it) and sends the first report, listing `expected` as waiting. A
  // stop of `program_stop` (the program ending) stops the work too, without
  // counting as a cancel.
  PackageInstallProgress(EventHub& hub, std::string project_path, std::stop_token program_stop,
                         const std::vector<const brumo_vpm::records::PackageManifest*>& expected = {});
  // Sends the last report.
  ~PackageInstallProgress();
  PackageInstallProgress(const PackageInstallProgress&) = delete;
  PackageInstallProgress& operator=(const PackageInstallProgress&) = delete;

  // For the installer; it must not outlive this object.
  brumo_vpm::environment::package_installer::InstallReporter reporter();
  // Stopped by the pages' cancel or the program's end.
  std::stop_token stop_token() const { return shared_->stop.get_token(); }
  // Whether a page asked to stop.
  bool cancelled() const { return shared_->cancelled.load(); }
  // Whether `error` is the failure of work that a page's cancel stopped: the
  // command then answers CommandError::cancelled(), not the failure.
  bool cut_short(const base::IoError& error) const;

 private:
  enum class Step { Waiting, Downloading, Installing, Done };
  struct Package {
    std::string name;
    std::optional<std::string> display_name;
    std::string version;
    Step step = Step::Waiting;
    std::uint64_t received = 0;
    std::optional<std::uint64_t> total;
  };
  // What the cancel listener reaches; it may still run while this object goes.
  struct Shared {
    std::string project_path;
    std::stop_source stop;
    std::atomic<bool> cancelled{false};
  };

  Package& entry(const brumo_vpm::records::PackageManifest& manifest);  // mutex_ held
  void report(const brumo_vpm::records::PackageManifest& manifest,
              const brumo_vpm::environment::package_installer::InstallReport& report);
  void send(bool running);  // mutex_ held
  std::string payload(bool running) const;
  static std::string_view step_name(Step step);

  EventHub& hub_;
  std::shared_ptr<Shared> shared_ = std::make_shared<Shared>();
  std::optional<std::stop_callback<std::function<void()>>> on_program_stop_;
  EventHub::ListenerId listener_ = 0;
  std::mutex mutex_;  // the packages, and the order of the reports
  std::vector<Package> packages_;
  std::chrono::steady_clock::time_point last_sent_{};
};

}  // namespace quelb::commands
