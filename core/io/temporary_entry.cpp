#include "core/io/temporary_entry.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "base/durable_file.hpp"
#include "base/hex.hpp"
#include "base/log.hpp"
#include "base/paths.hpp"
#include "base/random.hpp"
#include "core/io/environment_io.hpp"

namespace brumo_vpm::io {

namespace fs = std::filesystem;
using base::IoError;
using base::IoErrorKind;
using base::IoResult;

namespace {

constexpr std::string_view kLogTarget = "brumo_vpm::io::temporary_entry";
constexpr std::size_t kIdBytes = 8;
constexpr std::string_view kBesideInfix = ".quelb-";
// Room for the dot, the infix and the id within a 255-byte name.
constexpr std::size_t kFinalNameInBeside = 200;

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

// The name cut to `limit` bytes, never inside a UTF-8 sequence.
std::string clipped(std::string_view name, std::size_t limit) {
  if (name.size() <= limit) return std::string(name);
  std::size_t end = limit;
  while (end > 0 && (static_cast<unsigned char>(name[end]) & 0xC0) == 0x80) --end;
  return std::string(name.substr(0, end));
}

}  // namespace

IoResult<void> remove_temporary_entry(const fs::path& path) {
  std::error_code error;
  fs::remove_all(path, error);  // a link is removed, never followed
  if (error && error != std::errc::no_such_file_or_directory) {
    return std::unexpected(
        IoError::from_errno(error.value(), fmt::format("remove {}", base::paths::to_utf8_lossy(path))));
  }
  return {};
}

namespace {

IoResult<EntryIdentity> identity_of(const fs::path& path, int flags) {
  struct statx found{};
  if (::statx(AT_FDCWD, path.c_str(), flags, STATX_INO | STATX_BTIME, &found) != 0) {
    return os_failure("read the identity of", path);
  }
  EntryIdentity identity{.device = ::makedev(found.stx_dev_major, found.stx_dev_minor), .inode = found.stx_ino};
  if ((found.stx_mask & STATX_BTIME) != 0) {
    identity.born_seconds = found.stx_btime.tv_sec;
    identity.born_nanoseconds = found.stx_btime.tv_nsec;
  }
  return identity;
}

std::string identity_text(const EntryIdentity& identity) {
  return fmt::format("{} {} {} {}", identity.device, identity.inode, identity.born_seconds, identity.born_nanoseconds);
}

std::optional<EntryIdentity> parse_identity(std::string_view text) {
  EntryIdentity identity;
  const char* at = text.data();
  const char* const last = at + text.size();
  const auto number = [&](auto& value, bool spaced) {
    auto [next, error] = std::from_chars(at, last, value);
    if (error != std::errc{} || (spaced ? next == last || *next != ' ' : next != last)) return false;
    at = spaced ? next + 1 : next;
    return true;
  };
  if (!number(identity.device, true) || !number(identity.inode, true) || !number(identity.born_seconds, true) ||
      !number(identity.born_nanoseconds, false)) {
    return std::nullopt;
  }
  return identity;
}

// The fields after a record's first NUL, each ended by a NUL; none when the
// last one was cut short.
std::optional<std::vector<std::string_view>> nul_fields(std::string_view bytes) {
  std::vector<std::string_view> fields;
  for (std::size_t start = 0; start < bytes.size();) {
    const std::size_t stop = bytes.find('\0', start);
    if (stop == std::string_view::npos) return std::nullopt;
    fields.push_back(bytes.substr(start, stop - start));
    start = stop + 1;
  }
  return fields;
}

// A package change's record starts with a NUL, which no entry's path does.
constexpr std::string_view kJournalKind = std::string_view("\0journal\0", 9);

std::string journal_record_bytes(const JournalRecord& journal) {
  std::string bytes(kJournalKind);
  for (const std::string& field :
       {journal.project.native(), identity_text(journal.project_identity), journal.journal_id, journal.secret}) {
    bytes += field;
    bytes += '\0';
  }
  return bytes;
}

std::optional<JournalRecord> parse_journal_record(std::string_view bytes) {
  if (!bytes.starts_with(kJournalKind)) return std::nullopt;
  auto fields = nul_fields(bytes.substr(kJournalKind.size()));
  if (!fields || fields->size() != 4) return std::nullopt;
  for (const auto& field : *fields) {
    if (field.empty()) return std::nullopt;
  }
  auto identity = parse_identity((*fields)[1]);
  if (!identity) return std::nullopt;
  JournalRecord journal{fs::path(std::string((*fields)[0])), *identity, std::string((*fields)[2]),
                        std::string((*fields)[3])};
  if (!journal.project.is_absolute()) return std::nullopt;
  return journal;
}

// Removes the record at `path`, held or not.
void unlink_record(const fs::path& path) {
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
    const IoError error = IoError::from_errno(errno, "remove");
    base::log_warn(kLogTarget, "could not remove the record {}: {}", base::paths::to_utf8_lossy(path), error.message());
  }
}

// A new record in `data`: its id, its absolute path and the file, held with
// the writer's lock, holding `bytes_for(id)` (synced unless `sync` is No,
// its folder's names too).
struct NewRecord {
  std::string id;
  fs::path path;
  std::unique_ptr<File> file;
};

IoResult<NewRecord> create_record(const EnvironmentIo& data,
                                  const std::function<IoResult<std::string>(std::string_view id)>& bytes_for,
                                  TemporaryEntry::Sync sync) {
  const fs::path records(kUnfinishedFolder);
  if (auto made = data.create_dir_all(records); !made) return std::unexpected(made.error());
  for (int attempt = 0;; ++attempt) {
    auto random = base::random_bytes(kIdBytes);
    if (!random) return std::unexpected(random.error());
    std::string id = base::to_hex(*random);
    auto record_path = data.resolve(records / id);
    if (!record_path) return std::unexpected(record_path.error());
    auto bytes = bytes_for(id);
    if (!bytes) return std::unexpected(bytes.error());
    auto record = data.open_with_options({.write = true, .create_new = true, .writer_lock = true}, records / id);
    if (!record) {
      if (record.error().kind() == IoErrorKind::AlreadyExists && attempt < 3) continue;
      return std::unexpected(record.error());
    }
    // Written and on the disk before what it names exists, so that nothing
    // of the work can outlive a crash without the record that proves it ours.
    auto written = (*record)->write_all(*bytes);
    if (written && sync == TemporaryEntry::Sync::Yes) written = (*record)->sync_all();
    if (!written) {
      unlink_record(*record_path);
      return std::unexpected(written.error());
    }
    if (sync == TemporaryEntry::Sync::Yes) base::sync_folder_names(record_path->parent_path());
    return NewRecord{std::move(id), std::move(*record_path), std::move(*record)};
  }
}

}  // namespace

IoResult<EntryIdentity> entry_identity(const fs::path& path) { return identity_of(path, AT_SYMLINK_NOFOLLOW); }

IoResult<EntryIdentity> folder_identity(const fs::path& path) { return identity_of(path, 0); }

// The note a rename with a purpose adds to the record: fields that each end
// with a NUL, which no path holds, so that a note cut short shows as such.
std::string rename_note(const fs::path& final_path, std::string_view purpose, const EntryIdentity& identity) {
  std::string note(1, '\0');
  note += final_path.native();
  note += '\0';
  note += purpose;
  note += '\0';
  note += identity_text(identity);
  note += '\0';
  return note;
}

EntryRecord parse_entry_record(std::string_view bytes) {
  EntryRecord record;
  if (bytes.starts_with(kJournalKind)) {
    record.journal = parse_journal_record(bytes);
    return record;
  }
  const std::size_t end = bytes.find('\0');
  record.entry = fs::path(std::string(bytes.substr(0, end)));
  if (end == std::string_view::npos) return record;
  auto fields = nul_fields(bytes.substr(end + 1));  // none when cut short
  if (!fields || fields->size() != 3 || (*fields)[0].empty() || (*fields)[1].empty()) return record;
  auto identity = parse_identity((*fields)[2]);
  if (!identity) return record;
  record.named = EntryRecord::Named{fs::path(std::string((*fields)[0])), std::string((*fields)[1]), *identity};
  return record;
}

bool is_temporary_entry_id(std::string_view text) {
  return text.size() == 2 * kIdBytes && text.find_first_not_of("0123456789abcdef") == std::string_view::npos;
}

struct TemporaryEntry::State {
  fs::path record_path;  // absolute
  std::unique_ptr<File> record;
  fs::path entry;
  fs::path final;  // beside() only
  bool reserved = false;
  bool named_final = false;

  ~State() {
    if (reserved) reservations().give_back(final);
  }
  void end_record() {
    if (!record) return;
    // Removed while its lock is held, so no sweep takes it for abandoned.
    unlink_record(record_path);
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

IoResult<TemporaryEntry> TemporaryEntry::announce(const EnvironmentIo& data, const fs::path& folder,
                                                  const std::function<std::string(std::string_view id)>& name_for,
                                                  Sync sync) {
  auto entry_folder = data.resolve(folder);
  if (!entry_folder) return std::unexpected(entry_folder.error());
  fs::path entry;
  auto record = create_record(
      data,
      [&](std::string_view id) -> IoResult<std::string> {
        entry = *entry_folder / name_for(id);
        return entry.native();
      },
      sync);
  if (!record) return std::unexpected(record.error());
  auto state = std::make_unique<State>();
  state->record_path = std::move(record->path);
  state->record = std::move(record->file);
  state->entry = std::move(entry);
  return TemporaryEntry(std::move(state));
}

IoResult<TemporaryEntry> TemporaryEntry::beside(const EnvironmentIo& data, const fs::path& final_path, Kind kind) {
  const fs::path folder = final_path.parent_path();
  const std::string name = final_path.filename().native();
  if (folder.empty() || name.empty() || name == "." || name == "..") {
    return base::io_error(IoErrorKind::InvalidInput,
                          fmt::format("no entry can be made beside {}", base::paths::to_utf8_lossy(final_path)));
  }
  struct stat existing{};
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

IoResult<void> TemporaryEntry::take_final_name(std::string_view purpose) {
  if (!purpose.empty()) {
    auto identity = entry_identity(state_->entry);
    if (!identity) return std::unexpected(identity.error());
    // On the disk before the rename: after it, only this proves the folder
    // at the final path the one this work made.
    auto noted = state_->record->write_all(rename_note(state_->final, purpose, *identity));
    if (noted) noted = state_->record->sync_all();
    if (!noted) return noted;
  }
  if (auto renamed = base::rename_no_replace(state_->entry, state_->final); !renamed) return renamed;
  state_->named_final = true;
  base::sync_folder_names(state_->final.parent_path());
  return {};
}

IoResult<void> TemporaryEntry::finish() {
  if (auto named = take_final_name(); !named) return named;
  release();
  return {};
}

void TemporaryEntry::release() { state_->end_record(); }

IoResult<void> TemporaryEntry::discard() {
  // Released, or given up to a later start: no longer this object's.
  if (!state_->record) return {};
  if (state_->named_final) {
    // Back under its temporary name first: a kill during the removal then
    // leaves it to the next start, never half removed under its final name.
    if (auto back = base::rename_no_replace(state_->final, state_->entry); !back) {
      state_->record.reset();
      return back;
    }
    state_->named_final = false;
  }
  if (auto removed = remove_temporary_entry(state_->entry); !removed) {
    // The record stays, for a later start to try again.
    state_->record.reset();
    return removed;
  }
  state_->end_record();
  return {};
}

}  // namespace brumo_vpm::io

namespace brumo_vpm::io {

struct WorkRecord::State {
  fs::path path;  // absolute
  std::unique_ptr<File> file;
};

WorkRecord::WorkRecord(std::unique_ptr<State> state) : state_(std::move(state)) {}
WorkRecord::WorkRecord(WorkRecord&& other) noexcept = default;
WorkRecord& WorkRecord::operator=(WorkRecord&& other) noexcept = default;
WorkRecord::~WorkRecord() = default;

IoResult<WorkRecord> WorkRecord::announce(const EnvironmentIo& data, const JournalRecord& journal) {
  if (!journal.project.is_absolute() || journal.journal_id.empty() || journal.secret.empty()) {
    return base::io_error(IoErrorKind::InvalidInput,
                          "a package change's record needs its project's absolute path, "
                          "the journal's id and its secret");
  }
  auto record = create_record(
      data, [&](std::string_view) -> IoResult<std::string> { return journal_record_bytes(journal); },
      TemporaryEntry::Sync::Yes);
  if (!record) return std::unexpected(record.error());
  auto state = std::make_unique<State>();
  state->path = std::move(record->path);
  state->file = std::move(record->file);
  return WorkRecord(std::move(state));
}

void WorkRecord::end() {
  if (!state_ || !state_->file) return;
  // Removed while its lock is held, so no sweep takes it for abandoned.
  unlink_record(state_->path);
  state_->file.reset();
}

std::vector<FoundJournalRecord> find_journal_records(const EnvironmentIo& data, std::string_view journal_id) {
  std::vector<FoundJournalRecord> found;
  const fs::path records(kUnfinishedFolder);
  auto listing = data.read_dir(records);
  if (!listing) return found;
  while (auto next = (*listing)->next()) {
    if (!*next) break;
    const std::string& id = (*next)->file_name();
    if (!is_temporary_entry_id(id)) continue;
    auto file = data.open_with_options({.read = true, .regular_only = true}, records / id);
    if (!file) continue;
    // A record holds a few paths and ids; a larger file is no record of ours.
    std::string bytes;
    char buffer[4096];
    bool whole = false;
    while (bytes.size() <= kMaxRecordBytes) {
      auto got = (*file)->read(buffer, sizeof buffer);
      if (!got) break;
      if (*got == 0) {
        whole = true;
        break;
      }
      bytes.append(buffer, *got);
    }
    if (!whole || bytes.size() > kMaxRecordBytes) continue;
    auto journal = parse_journal_record(bytes);
    if (journal && journal->journal_id == journal_id) found.push_back({id, std::move(*journal)});
  }
  return found;
}

void remove_record(const EnvironmentIo& data, std::string_view id) {
  if (!is_temporary_entry_id(id)) return;
  auto path = data.resolve(fs::path(kUnfinishedFolder) / std::string(id));
  if (path) unlink_record(*path);
}

}  // namespace brumo_vpm::io
