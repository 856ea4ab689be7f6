#include "core/utils/leftover_files.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <iterator>
#include <optional>
#include <set>
#include <utility>

#include <fmt/format.h>

#include "base/log.hpp"
#include "base/paths.hpp"
#include "base/unique_fd.hpp"
#include "core/io/writer_lock.hpp"

namespace brumo_vpm::utils {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kLogTarget = "brumo_vpm::utils::leftover_files";

bool is_number(std::string_view text) {
  return !text.empty() && text.find_first_not_of("0123456789") == std::string_view::npos;
}

using FileId = std::pair<dev_t, ino_t>;

// Every regular file that a process of this user other than this one has
// open. Processes of other users cannot be looked into and are passed over.
std::set<FileId> files_open_elsewhere() {
  std::set<FileId> open;
  const std::string self = std::to_string(::getpid());
  DIR* processes = ::opendir("/proc");
  if (processes == nullptr) return open;
  while (const dirent* process = ::readdir(processes)) {
    const std::string_view pid = process->d_name;
    if (!is_number(pid) || pid == self) continue;
    const std::string fd_folder = "/proc/" + std::string(pid) + "/fd";
    DIR* descriptors = ::opendir(fd_folder.c_str());
    if (descriptors == nullptr) continue;
    while (const dirent* descriptor = ::readdir(descriptors)) {
      if (!is_number(descriptor->d_name)) continue;
      struct stat target = {};
      // Follows the descriptor's link to the open file, removed or not.
      if (::stat((fd_folder + "/" + descriptor->d_name).c_str(), &target) == 0 && S_ISREG(target.st_mode)) {
        open.emplace(target.st_dev, target.st_ino);
      }
    }
    ::closedir(descriptors);
  }
  ::closedir(processes);
  return open;
}

// Removes the record `id` while it is still the file `opened`.
void remove_record(const io::EnvironmentIo& data, const std::string& id, const struct stat& opened) {
  const fs::path path = fs::path(io::kUnfinishedFolder) / id;
  auto full = data.resolve(path);
  struct stat still = {};
  if (full && ::lstat(full->c_str(), &still) == 0 && still.st_dev == opened.st_dev && still.st_ino == opened.st_ino) {
    (void)data.remove_file(path);
  }
}

bool lies_in(const fs::path& path, const fs::path& folder) {
  const fs::path relative = path.lexically_normal().lexically_relative(folder.lexically_normal());
  return !relative.empty() && *relative.begin() != "..";
}

// For an entry no longer under its temporary name: whether its record may
// go. What stands at the final path is finished only when it is the entry
// renamed: same identity, this user's.
bool finish_renamed(const io::EntryRecord::Named& named, const FinishEntry& finish) {
  const std::string final_text = base::paths::to_utf8_lossy(named.final_path);
  if (!named.final_path.is_absolute()) return true;
  auto identity = io::entry_identity(named.final_path);
  if (!identity) {
    if (identity.error().kind() == base::IoErrorKind::NotFound) return true;  // removed since
    base::log_warn(kLogTarget, "could not look at {}, left by a run that ended early: {}", final_text,
                   identity.error().message());
    return false;
  }
  struct stat found = {};
  if (*identity != named.identity || ::lstat(named.final_path.c_str(), &found) != 0 || found.st_uid != ::geteuid()) {
    base::log_info(kLogTarget, "left {} alone: not the one a run that ended early made there", final_text);
    return true;
  }
  if (!finish) return false;
  if (auto done = finish(named.purpose, named.final_path); !done) {
    base::log_warn(kLogTarget, "could not finish {} ({}), left by a run that ended early: {}", final_text,
                   named.purpose, done.error().message());
    return false;
  }
  base::log_warn(kLogTarget, "finished {} ({}), left by a run that ended early", final_text, named.purpose);
  return true;
}

// For the record of a package change's journal: whether the record may go.
// It stays while the project folder it names holds that journal, which the
// project's next open is to finish or undo, and while the project's folder
// cannot be looked at (a drive not there now). Once the journal is gone (a
// kill came before it was made or after it was removed), what the change
// left of its folders goes with the record: Temp/brumo and Temp, if empty.
bool journal_settled(const io::JournalRecord& record) {
  auto identity = io::folder_identity(record.project);
  if (!identity) {
    if (identity.error().kind() != base::IoErrorKind::NotFound) return false;
    struct stat parent = {};
    // Its folder gone too: perhaps a drive not there now.
    return ::lstat(record.project.parent_path().c_str(), &parent) == 0;
  }
  // Another folder stands there now: no journal in it is this record's.
  if (*identity != record.project_identity) return true;
  const fs::path work(io::kProjectWorkFolder);
  const fs::path journal = work / (record.journal_id + std::string(io::kJournalSuffix));
  const io::ProjectFolderIo project(record.project);
  auto found = project.symlink_metadata(journal);
  if (found) return false;
  const auto kind = found.error().kind();
  if (kind != base::IoErrorKind::NotFound && kind != base::IoErrorKind::NotADirectory) return false;
  (void)project.remove_dir(work);
  (void)project.remove_dir(*work.begin());
  return true;
}

}  // namespace

std::vector<fs::path> remove_unfinished_entries(const io::EnvironmentIo& data, std::stop_token stop,
                                                const FinishEntry& finish) {
  std::vector<fs::path> removed;
  const fs::path records(io::kUnfinishedFolder);
  auto listing = data.read_dir(records);
  if (!listing) return removed;
  const auto data_root = data.resolve("");
  // The records no running work holds, each held by this sweep until it is
  // settled.
  struct Claimed {
    base::UniqueFd fd;
    std::string id;
    struct stat opened;
    io::EntryRecord record;
  };
  std::vector<Claimed> claimed;
  // Looked up once, and only when some record gets that far.
  std::optional<std::set<FileId>> open_elsewhere;
  while (auto next = (*listing)->next()) {
    if (stop.stop_requested()) return removed;
    if (!*next) break;
    const std::string& id = (*next)->file_name();
    if (!io::is_temporary_entry_id(id)) continue;
    auto record_path = data.resolve(records / id);
    if (!record_path) continue;

    base::UniqueFd fd(::open(record_path->c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (!fd.valid()) continue;
    struct stat opened = {};
    if (::fstat(fd.get(), &opened) != 0 || !S_ISREG(opened.st_mode) || opened.st_uid != ::geteuid()) continue;
    if (static_cast<std::uint64_t>(opened.st_size) > io::kMaxRecordBytes) continue;
    auto unheld = io::try_sweeper_lock(fd.get(), *record_path);
    if (!unheld || !*unheld) continue;
    if (!open_elsewhere) open_elsewhere = files_open_elsewhere();
    if (open_elsewhere->contains({opened.st_dev, opened.st_ino})) continue;

    std::string text(static_cast<std::size_t>(opened.st_size), '\0');
    if (::pread(fd.get(), text.data(), text.size(), 0) != static_cast<ssize_t>(text.size())) continue;
    claimed.push_back({std::move(fd), id, opened, io::parse_entry_record(text)});
  }
  listing->reset();
  // The deepest entries first: an entry inside another one (a file written
  // whole inside a new project's folder under its temporary name) is settled
  // while its folder is still there. The records of package changes last:
  // a change inside such a folder goes with it.
  const auto depth = [](const Claimed& one) {
    return one.record.journal ? -1 : static_cast<int>(std::distance(one.record.entry.begin(), one.record.entry.end()));
  };
  std::stable_sort(claimed.begin(), claimed.end(),
                   [&](const Claimed& a, const Claimed& b) { return depth(a) > depth(b); });
  for (const auto& [fd, id, opened, record] : claimed) {
    if (stop.stop_requested()) break;
    if (record.journal) {
      if (journal_settled(*record.journal)) remove_record(data, id, opened);
      continue;
    }
    const fs::path& entry = record.entry;
    // A record is whole before its entry is made, so one cut short names
    // nothing that exists; and the entry's name holds the id, so a record
    // naming anything else is none of ours. Either way only the record goes.
    const bool named = entry.is_absolute() && entry.filename().native().find(id) != std::string::npos;
    if (named) {
      struct stat found = {};
      if (::lstat(entry.c_str(), &found) == 0) {
        if (found.st_uid != ::geteuid() || !(S_ISDIR(found.st_mode) || S_ISREG(found.st_mode))) {
          base::log_warn(kLogTarget, "left {} alone: not a file or folder of this user",
                         base::paths::to_utf8_lossy(entry));
        } else if (auto gone = io::remove_temporary_entry(entry); !gone) {
          base::log_warn(kLogTarget, "could not remove {}, left by a run that ended early: {}",
                         base::paths::to_utf8_lossy(entry), gone.error().message());
          continue;
        } else {
          // Among the user's own files, the user hears of it.
          const bool in_data_folder = data_root && lies_in(entry, *data_root);
          base::log(in_data_folder ? base::LogLevel::Info : base::LogLevel::Warn, kLogTarget,
                    fmt::format("removed {}, left by a run that ended early", base::paths::to_utf8_lossy(entry)));
          removed.push_back(entry);
        }
      } else if (errno != ENOENT) {
        continue;
      } else if (struct stat folder = {}; ::lstat(entry.parent_path().c_str(), &folder) != 0) {
        continue;  // its folder gone too: perhaps a drive not there now
      } else if (record.named && !finish_renamed(*record.named, finish)) {
        continue;
      }
    }
    remove_record(data, id, opened);
  }
  return removed;
}

}  // namespace brumo_vpm::utils
