#include "core/utils/leftover_files.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <optional>
#include <set>
#include <utility>

#include <fmt/format.h>

#include "base/durable_file.hpp"
#include "base/hex.hpp"
#include "base/log.hpp"
#include "base/paths.hpp"
#include "base/random.hpp"
#include "base/unique_fd.hpp"
#include "core/io/writer_lock.hpp"

namespace brumo_vpm::utils {

namespace fs = std::filesystem;
using base::IoError;
using base::IoErrorKind;
using base::IoResult;

namespace {

constexpr std::string_view kLogTarget = "brumo_vpm::utils::leftover_files";
constexpr std::size_t kIdBytes = 8;
constexpr std::string_view kBesideInfix = ".quelb-";
// Room for the dot, the infix and the id within a 255-byte name.
constexpr std::size_t kFinalNameInBeside = 200;
// A record holds one path; anything longer is no record of ours.
constexpr std::size_t kMaxRecordBytes = 64 * 1024;

bool is_number(std::string_view text) {
  return !text.empty() && text.find_first_not_of("0123456789") == std::string_view::npos;
}

bool is_id(std::string_view text) {
  return text.size() == 2 * kIdBytes && text.find_first_not_of("0123456789abcdef") == std::string_view::npos;
}

std::unexpected<IoError> os_failure(std::string_view what, const fs::path& path, int error = errno) {
  return std::unexpected(IoError::from_errno(error, fmt::format("{} {}", what, base::paths::to_utf8_lossy(path))));
}

// The final paths that entries of this program are being built for. Two
// pieces of work for one path would each find it free and build their entry,
// and one would fail at its very end.
class Reservations {
 public:
  bool take(const fs::path& path) {
    std::lock_guard lock(mutex_);
    return paths_.insert(path.lexically_normal().native()).second;
  }
  void give_back(const fs::path& path) {
    std::lock_guard lock(mutex_);
    paths_.erase(path.lexically_normal().native());
  }

 private:
  std::mutex mutex_;
  std::set<std::string> paths_;
};

Reservations& reservations() {
  static Reservations instance;
  return instance;
}

// "." + the name cut to `limit` bytes, never inside a UTF-8 sequence.
std::string clipped(std::string_view name, std::size_t limit) {
  if (name.size() <= limit) return std::string(name);
  std::size_t end = limit;
  while (end > 0 && (static_cast<unsigned char>(name[end]) & 0xC0) == 0x80) --end;
  return std::string(name.substr(0, end));
}

IoResult<void> remove_entry(const fs::path& path) {
  std::error_code error;
  fs::remove_all(path, error);  // a link is removed, never followed
  if (error && error != std::errc::no_such_file_or_directory) {
    return std::unexpected(IoError::from_errno(error.value(), fmt::format("remove {}", base::paths::to_utf8_lossy(path))));
  }
  return {};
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

bool lies_in(const fs::path& path, const fs::path& folder) {
  const fs::path relative = path.lexically_normal().lexically_relative(folder.lexically_normal());
  return !relative.empty() && *relative.begin() != "..";
}

}  // namespace

struct TemporaryEntry::State {
  fs::path record_path;  // absolute
  std::unique_ptr<io::File> record;
  fs::path entry;
  fs::path final;  // beside() only
  bool reserved = false;

  ~State() {
    if (reserved) reservations().give_back(final);
  }
  void end_record() {
    if (!record) return;
    // Removed while its lock is held, so no sweep takes it for abandoned.
    if (::unlink(record_path.c_str()) != 0 && errno != ENOENT) {
      base::log_warn(kLogTarget, "could not remove the record {}: {}", base::paths::to_utf8_lossy(record_path),
                     IoError::last_os_error("remove").message());
    }
    record.reset();
  }
};

TemporaryEntry::TemporaryEntry(std::unique_ptr<State> state) : state_(std::move(state)) {}
TemporaryEntry::TemporaryEntry(TemporaryEntry&& other) noexcept = default;
TemporaryEntry& TemporaryEntry::operator=(TemporaryEntry&& other) noexcept {
  if (this != &other) {
    if (state_ && state_->record) (void)discard();
    state_ = std::move(other.state_);
  }
  return *this;
}

TemporaryEntry::~TemporaryEntry() {
  if (!state_ || !state_->record) return;
  if (auto removed = discard(); !removed) {
    base::log_warn(kLogTarget, "could not remove {}: {}", base::paths::to_utf8_lossy(state_->entry),
                   removed.error().message());
  }
}

const fs::path& TemporaryEntry::path() const { return state_->entry; }
const fs::path& TemporaryEntry::final_path() const { return state_->final; }

IoResult<TemporaryEntry> TemporaryEntry::announce(const io::EnvironmentIo& data, const fs::path& folder,
                                                  const std::function<std::string(std::string_view id)>& name_for) {
  const fs::path records(kUnfinishedFolder);
  if (auto made = data.create_dir_all(records); !made) return std::unexpected(made.error());
  auto entry_folder = data.resolve(folder);
  if (!entry_folder) return std::unexpected(entry_folder.error());
  for (int attempt = 0;; ++attempt) {
    auto random = base::random_bytes(kIdBytes);
    if (!random) return std::unexpected(random.error());
    const std::string id = base::to_hex(*random);
    auto record_path = data.resolve(records / id);
    if (!record_path) return std::unexpected(record_path.error());
    auto record = data.open_with_options({.write = true, .create_new = true, .writer_lock = true}, records / id);
    if (!record) {
      if (record.error().kind() == IoErrorKind::AlreadyExists && attempt < 3) continue;
      return std::unexpected(record.error());
    }
    auto state = std::make_unique<State>();
    state->record_path = std::move(*record_path);
    state->record = std::move(*record);
    state->entry = *entry_folder / name_for(id);
    // Written and on the disk before the entry exists, so that no entry can
    // outlive a crash without the record that proves it ours.
    auto written = state->record->write_all(state->entry.native());
    if (written) written = state->record->sync_all();
    if (!written) {
      state->end_record();
      return std::unexpected(written.error());
    }
    base::sync_folder_names(state->record_path.parent_path());
    return TemporaryEntry(std::move(state));
  }
}

IoResult<TemporaryEntry> TemporaryEntry::beside(const io::EnvironmentIo& data, const fs::path& final_path, Kind kind) {
  const fs::path folder = final_path.parent_path();
  const std::string name = final_path.filename().native();
  if (folder.empty() || name.empty() || name == "." || name == "..") {
    return base::io_error(IoErrorKind::InvalidInput,
                          fmt::format("no entry can be made beside {}", base::paths::to_utf8_lossy(final_path)));
  }
  struct stat existing {};
  if (::lstat(final_path.c_str(), &existing) == 0) return os_failure("create", final_path, EEXIST);
  if (errno != ENOENT) return os_failure("create", final_path);
  if (!reservations().take(final_path)) return os_failure("create", final_path, EEXIST);

  auto entry = announce(data, folder, [&](std::string_view id) {
    return "." + clipped(name, kFinalNameInBeside) + std::string(kBesideInfix) + std::string(id);
  });
  if (!entry) {
    reservations().give_back(final_path);
    return entry;
  }
  entry->state_->final = final_path;
  entry->state_->reserved = true;
  if (kind == Kind::Folder && ::mkdir(entry->path().c_str(), 0777) != 0) {
    auto failure = os_failure("create folder", entry->path());
    entry->release();
    return failure;
  }
  return entry;
}

IoResult<void> TemporaryEntry::finish() {
  if (auto renamed = base::rename_no_replace(state_->entry, state_->final); !renamed) return renamed;
  base::sync_folder_names(state_->final.parent_path());
  state_->end_record();
  return {};
}

void TemporaryEntry::release() { state_->end_record(); }

IoResult<void> TemporaryEntry::discard() {
  if (auto removed = remove_entry(state_->entry); !removed) {
    // The record stays, for a later start to try again.
    state_->record.reset();
    return removed;
  }
  state_->end_record();
  return {};
}

std::vector<fs::path> remove_unfinished_entries(const io::EnvironmentIo& data, std::stop_token stop) {
  std::vector<fs::path> removed;
  const fs::path records(kUnfinishedFolder);
  auto listing = data.read_dir(records);
  if (!listing) return removed;
  const auto data_root = data.resolve("");
  // Looked up once, and only when some record gets that far.
  std::optional<std::set<FileId>> open_elsewhere;
  while (auto next = (*listing)->next()) {
    if (stop.stop_requested()) break;
    if (!*next) break;
    const std::string& id = (*next)->file_name();
    if (!is_id(id)) continue;
    auto record_path = data.resolve(records / id);
    if (!record_path) continue;

    base::UniqueFd fd(::open(record_path->c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (!fd.valid()) continue;
    struct stat opened = {};
    if (::fstat(fd.get(), &opened) != 0 || !S_ISREG(opened.st_mode) || opened.st_uid != ::geteuid()) continue;
    if (static_cast<std::uint64_t>(opened.st_size) > kMaxRecordBytes) continue;
    auto unheld = io::try_sweeper_lock(fd.get(), *record_path);
    if (!unheld || !*unheld) continue;
    if (!open_elsewhere) open_elsewhere = files_open_elsewhere();
    if (open_elsewhere->contains({opened.st_dev, opened.st_ino})) continue;

    std::string text(static_cast<std::size_t>(opened.st_size), '\0');
    if (::pread(fd.get(), text.data(), text.size(), 0) != static_cast<ssize_t>(text.size())) continue;
    const fs::path entry(text);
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
        } else if (auto gone = remove_entry(entry); !gone) {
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
      }
    }
    struct stat still = {};
    if (::lstat(record_path->c_str(), &still) == 0 && still.st_dev == opened.st_dev && still.st_ino == opened.st_ino) {
      (void)data.remove_file(records / id);
    }
  }
  return removed;
}

}  // namespace brumo_vpm::utils
