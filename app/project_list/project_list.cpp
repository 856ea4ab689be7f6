/*
 * Reads project folders and stores what they hold in the database, either for one project on the
 * calling thread or for a whole list on a background pool. Both ways share
 * read_project_information, which turns an unreadable project into an outcome without details, so
 * one bad folder does not end a refresh. The background path goes from start, which limits how
 * often it runs, to run, which reads in parallel and then writes one batch. Changes reach the
 * database file only through save, after a successful update.
 */
#include "app/project_list/project_list.hpp"

#include <algorithm>
#include <utility>

#include "app/project_files/copy_project.hpp"
#include "base/log.hpp"
#include "base/paths.hpp"
#include "core/diz_db/connection.hpp"
#include "core/diz_db/projects.hpp"
#include "core/unity_project/unity_project.hpp"

namespace quelb::project_list {

namespace {

using brumo_vpm::diz_db::DizDatabaseConnection;
using brumo_vpm::diz_db::RealProjectInformation;
using brumo_vpm::io::DefaultEnvironmentIo;
using utils::kProjectsLogTarget;

// Reads one project folder; the invalid outcome for a path that is not a
// folder, or a folder that does not load as a project.
RealProjectInformation read_project_information(const brumo_vpm::io::EnvironmentIo& io, const std::string& path) {
  if (!io.is_dir(base::paths::from_utf8(path))) return {path, std::nullopt};
  auto project = brumo_vpm::unity_project::UnityProject::load(base::paths::from_utf8(path));
  if (!project) {
    base::log_with_toast(base::LogLevel::Error, kProjectsLogTarget, base::Toast::No,
                         "Error updating project information of {}: {}", path, project.error().describe());
    // The path is kept so the listener can still tell which project failed to load.
    return {path, std::nullopt};
  }
  return {path, RealProjectInformation::Loaded{project->unity_version(), project->unity_revision(),
                                               project->detect_project_type()}};
}

}  // namespace

void record_project_information(const DefaultEnvironmentIo& io, const std::string& project_path,
                                const Listener& listener) {
  // Done before connecting, so no connection is held open during the folder read.
  auto info = read_project_information(io, project_path);
  auto connection = DizDatabaseConnection::connect(io);
  if (!connection) {
    base::log_error(kProjectsLogTarget, "Error opening database: {}", connection.error().describe());
    return;
  }
  // Two layers: an error means the lookup failed, while an empty value means the project has no
  // record.
  auto record = brumo_vpm::diz_db::get_project(*connection, project_path);
  if (!record) {
    base::log_error(kProjectsLogTarget, "Error updating database: {}", record.error().describe());
    return;
  }
  // Not listed: there is nothing to bring up to date.
  if (!*record) return;
  // The record's path as stored, which the list shows and the front end
  // finds its entry by.
  info.path = std::string(*(*record)->path());
  // A copy, because `info` is moved into the update and the listener is told only after the save
  // has succeeded.
  const RealProjectInformation reported = info;
  auto updated = brumo_vpm::diz_db::update_project_information(*connection, {std::move(info)});
  if (updated) updated = connection->save(io);
  if (!updated) {
    base::log_error(kProjectsLogTarget, "Error updating database: {}", updated.error().describe());
    return;
  }
  listener.updated(reported);
}

ProjectListRefresh::ProjectListRefresh(Options options) : options_(std::move(options)) {}

// Runs before any member is destroyed, since running jobs still use the mutex, the counter and the
// options.
ProjectListRefresh::~ProjectListRefresh() { pool_.shutdown(base::tasks::ShutdownMode::Cancel); }

bool ProjectListRefresh::start(std::vector<std::string> paths, std::shared_ptr<const DefaultEnvironmentIo> io,
                               Listener listener) {
  // Held across the check and the update of last_started_, so two callers at once cannot both
  // start a refresh.
  std::lock_guard lock(mutex_);
  const auto now = options_.now();
  // Exactly 60 s after the last start is still too early. The first call finds no earlier start
  // and goes ahead.
  if (last_started_ && now - *last_started_ <= kMinimumInterval) {
    base::log_info(kProjectsLogTarget, "skipped sync with real project since last update was less than 1 minute ago");
    return false;
  }
  last_started_ = now;
  base::log_info(kProjectsLogTarget, "starting sync with real project...");
  // A count, not a flag: the pool has two threads, so a long refresh can overlap the next. It is
  // raised before the job is submitted, so a waiter cannot miss the job.
  ++running_;
  (void)pool_.submit(
      [this, paths = std::move(paths), io = std::move(io), listener = std::move(listener)](std::stop_token stop) {
        // Runs without the mutex, so a slow refresh does not block start; the lock is taken only
        // to lower the count.
        run(paths, *io, listener, stop);
        std::lock_guard done(mutex_);
        --running_;
        running_cv_.notify_all();
      });
  return true;
}

void ProjectListRefresh::wait_for_refreshes() {
  std::unique_lock lock(mutex_);
  running_cv_.wait(lock, [this] { return running_ == 0; });
}

void ProjectListRefresh::run(const std::vector<std::string>& paths, const DefaultEnvironmentIo& io,
                             const Listener& listener, std::stop_token stop) {
  listener.in_progress(true);
  // False means the stop came during the delay. The listener still gets its closing report, so it
  // is not left showing a read in progress.
  if (!base::tasks::sleep_for(options_.start_delay, stop)) {
    listener.in_progress(false);
    return;
  }
  base::log_info(kProjectsLogTarget, "loading real project information of {} projects", paths.size());
  // Reads run in parallel, at least one at a time even if the option is 0. Each project is
  // reported as soon as it is read, so reports can come in a different order from `paths`.
  auto outcomes =
      base::tasks::fan_out(base::tasks::shared_pool(), paths.size(),
                           {.max_in_flight = std::max<std::size_t>(1, options_.max_in_flight)}, [&](std::size_t index) {
                             auto info = read_project_information(io, paths[index]);
                             listener.updated(info);
                             return info;
                           });
  // Sent before the result is checked and before the database work, so it also comes when the
  // fan-out gave no outcomes; in that case nothing is written.
  listener.in_progress(false);
  if (!outcomes) return;

  base::log_info(kProjectsLogTarget, "updating database real project information of {} projects", outcomes->size());
  auto connection = DizDatabaseConnection::connect(io);
  if (!connection) {
    base::log_error(kProjectsLogTarget, "Error opening database: {}", connection.error().describe());
    return;
  }
  // One update and one save cover the whole list. A failure here is only logged, as the listener
  // already has the results.
  auto updated = brumo_vpm::diz_db::update_project_information(*connection, std::move(*outcomes));
  if (updated) updated = connection->save(io);
  if (!updated) {
    base::log_error(kProjectsLogTarget, "Error updating database: {}", updated.error().describe());
  } else {
    base::log_info(kProjectsLogTarget, "updated database based on real project information");
  }
}

}  // namespace quelb::project_list
