#pragma once
// The project list commands: the list with its background refresh, adding
// projects chosen in the folder picker, removing them (with the folder to the
// Trash when asked), favourites, and copying a project, also as the first step
// of a migration to another Unity version.
//
// Every command that changes the list first moves projects listed only in
// settings.json into the peer's database, makes its change, writes the
// database and then rewrites the settings' project list from it, holding the
// settings lock before it opens the database.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/commands/events.hpp"
#include "app/state/settings.hpp"
#include "base/tasks.hpp"
#include "core/diz_db/project_record.hpp"
#include "core/io/environment_io.hpp"

namespace quelb::commands {

class Dispatcher;

// The background refresh of the project list: every listed folder is read
// again (Unity version and revision, project type, whether it loads at all),
// each one reported to the front end as "projects-updated" the moment it is
// done, and the outcome written into the database for the next list answer.
// "projects-update-in-progress" is true while the folders are read.
//
// The list command starts a refresh at most once a minute: the instant is
// taken when a refresh starts, so one that runs longer than a minute does not
// hold the next one back.
class ProjectListRefresh {
 public:
  static constexpr std::chrono::seconds kMinimumInterval{60};

  struct Options {
    state::Now now = [] { return state::MonotonicClock::now(); };
    // Between the in-progress event and the first read.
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
  // and returns at once. `events` must outlive the refresh (the dispatcher's
  // hub outlives its states). Answers whether a refresh was started.
  bool start(std::vector<std::string> paths, std::shared_ptr<const brumo_vpm::io::DefaultEnvironmentIo> io,
             EventHub& events);

  // Waits until the refreshes started so far have ended (tests).
  void wait_for_refreshes();

 private:
  void run(const std::vector<std::string>& paths, const brumo_vpm::io::DefaultEnvironmentIo& io, EventHub& events,
           std::stop_token stop);

  Options options_;
  std::mutex mutex_;
  std::optional<state::MonotonicClock::time_point> last_started_;
  std::size_t running_ = 0;
  std::condition_variable running_cv_;
  base::tasks::ThreadPool pool_{2};
};

// Reads one project folder again. Never fails: a path that is not a folder,
// or a folder that does not load as a project, is the invalid outcome. Sends
// "projects-updated" for it.
brumo_vpm::diz_db::RealProjectInformation refresh_project_information(const brumo_vpm::io::EnvironmentIo& io,
                                                                      const std::string& path, EventHub& events);

// Reads the project folder again and writes what it found (Unity version and
// revision, project type, whether it loads) into the project's record in the
// peer's database, then tells the front end ("projects-updated"): a command
// that changed the project's type or Unity version has the list show it at
// once, not after the next background refresh. A project without a record is
// left alone; a failure is logged and never fails the caller, whose change is
// made anyway.
void record_project_information(const brumo_vpm::io::DefaultEnvironmentIo& io, const std::string& project_path,
                                EventHub& events);

// Milliseconds since 1970-01-01 UTC of a database date, before 1970 negative.
std::int64_t unix_millis(std::int64_t ticks);

void register_environment_projects(Dispatcher& dispatcher);

}  // namespace quelb::commands
