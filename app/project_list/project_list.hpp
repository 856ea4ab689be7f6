#pragma once
// The project list kept in line with the project folders (app/project_list/):
// the background refresh, which reads every listed folder again (Unity version
// and revision, project type, whether it loads at all) and records what it
// found in the peer's database for the next list answer; and the same for one
// project, after a command changed it. Each reports what it learns to a
// Listener as it goes; the command layer turns that into the front end's
// events, so nothing here speaks the front end's records.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "base/tasks.hpp"
#include "core/diz_db/project_record.hpp"
#include "core/io/environment_io.hpp"

namespace quelb::project_list {

using Clock = std::chrono::steady_clock;

// What a refresh reports, from the threads that do its work.
struct Listener {
  // The folders are being read (true), or no longer (false).
  std::function<void(bool reading)> in_progress = [](bool) {};
  // One project read again: a path that is not a folder, or a folder that
  // does not load as a project, comes without `loaded`.
  std::function<void(const brumo_vpm::diz_db::RealProjectInformation&)> updated =
      [](const brumo_vpm::diz_db::RealProjectInformation&) {};
};

// The background refresh: every folder is reported the moment it is read, and
// the outcome written into the database once all are. A refresh starts at most
// once a minute: the instant is taken when a refresh starts, so one that runs
// longer than a minute does not hold the next one back.
class ProjectListRefresh {
 public:
  static constexpr std::chrono::seconds kMinimumInterval{60};

  struct Options {
    std::function<Clock::time_point()> now = [] { return Clock::now(); };
    // Between the in-progress report and the first read.
    std::chrono::milliseconds start_delay{1000};
    // Project folders one refresh reads at once: a list of hundreds of
    // projects must not open hundreds of folders together.
    std::size_t max_in_flight = 16;
  };

  ProjectListRefresh() : ProjectListRefresh(Options{}) {}
  explicit ProjectListRefresh(Options options);
  // Refreshes that have not started never will; running ones end first.
  ~ProjectListRefresh();
  ProjectListRefresh(const ProjectListRefresh&) = delete;
  ProjectListRefresh& operator=(const ProjectListRefresh&) = delete;

  // Starts a refresh of `paths` unless the last one started 60 s ago or less,
  // and returns at once; whatever `listener` refers to must outlive the
  // refresh. Answers whether a refresh was started.
  bool start(std::vector<std::string> paths, std::shared_ptr<const brumo_vpm::io::DefaultEnvironmentIo> io,
             Listener listener);

  // Waits until the refreshes started so far have ended (tests).
  void wait_for_refreshes();

 private:
  void run(const std::vector<std::string>& paths, const brumo_vpm::io::DefaultEnvironmentIo& io,
           const Listener& listener, std::stop_token stop);

  Options options_;
  std::mutex mutex_;
  std::optional<Clock::time_point> last_started_;
  std::size_t running_ = 0;
  std::condition_variable running_cv_;
  base::tasks::ThreadPool pool_{2};
};

// Reads the project folder again and writes what it found into the project's
// record in the peer's database, then reports it (under the path as the
// record stores it, which the list shows): a command that changed the
// project's type or Unity version has the list show it at once, not after the
// next background refresh. A project without a record is left alone; a
// failure is logged and never fails the caller, whose change is made anyway.
void record_project_information(const brumo_vpm::io::DefaultEnvironmentIo& io, const std::string& project_path,
                                const Listener& listener);

}  // namespace quelb::project_list
