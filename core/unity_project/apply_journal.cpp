#include "core/unity_project/apply_journal.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <string_view>
#include <utility>

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>
#include <fmt/format.h>

#include "base/log.hpp"
#include "base/paths.hpp"
#include "base/random.hpp"
#include "core/io/writer_lock.hpp"
#include "core/unity_project/errors.hpp"
#include "core/unity_project/unity_project.hpp"

namespace brumo_vpm::unity_project {
namespace fs = std::filesystem;
namespace json = boost::json;

namespace {

constexpr std::string_view kLogTarget = "brumo_vpm::unity_project::pending_project_changes";
const fs::path kTempFolder = "Temp";
constexpr std::string_view kJournalSuffix = ".journal";
constexpr std::string_view kBack = "back";
constexpr std::string_view kDone = "done";

std::string_view kind_name(Swap::Kind kind) {
  switch (kind) {
    case Swap::Kind::Package: return "package";
    case Swap::Kind::File: return "file";
    case Swap::Kind::Legacy: return "legacy";
    case Swap::Kind::LegacyCompanion: return "legacy-companion";
  }
  return "package";
}

std::optional<Swap::Kind> kind_of(std::string_view name) {
  for (auto kind : {Swap::Kind::Package, Swap::Kind::File, Swap::Kind::Legacy, Swap::Kind::LegacyCompanion}) {
    if (kind_name(kind) == name) return kind;
  }
  return std::nullopt;
}

bool is_legacy(const Swap& swap) { return swap.kind == Swap::Kind::Legacy || swap.kind == Swap::Kind::LegacyCompanion; }

// Whether anything stands at `path`, links not followed.
base::IoResult<bool> exists(const io::EnvironmentIo& io, const fs::path& path) {
  auto full = io.resolve(path);
  if (!full) return std::unexpected(std::move(full.error()));
  struct stat status = {};
  if (::lstat(full->c_str(), &status) == 0) return true;
  if (errno == ENOENT || errno == ENOTDIR) return false;
  return std::unexpected(base::IoError::from_errno(errno, fmt::format("metadata {}", full->string())));
}

bool is_not_found(const base::IoResult<void>& result) {
  return !result && result.error().kind() == base::IoErrorKind::NotFound;
}

// ---- the steps of one swap; each is done once, whatever ran before ----

base::IoResult<void> move_aside(const io::EnvironmentIo& io, const Swap& swap) {
  auto aside = exists(io, swap.aside);
  if (!aside) return std::unexpected(std::move(aside.error()));
  if (*aside) return {};
  if (swap.incoming) {
    // Moved in already: what stood there was moved aside before, if anything.
    auto waiting = exists(io, *swap.incoming);
    if (!waiting) return std::unexpected(std::move(waiting.error()));
    if (!*waiting) return {};
  }
  auto moved = io.rename(swap.path, swap.aside);
  if (is_not_found(moved)) return {};
  return moved;
}

base::IoResult<void> move_in(const io::EnvironmentIo& io, const Swap& swap) {
  if (!swap.incoming) return {};
  auto waiting = exists(io, *swap.incoming);
  if (!waiting) return std::unexpected(std::move(waiting.error()));
  if (!*waiting) return {};
  return io.rename(*swap.incoming, swap.path);
}

base::IoResult<void> take_back_out(const io::EnvironmentIo& io, const Swap& swap) {
  if (!swap.incoming) return {};
  auto waiting = exists(io, *swap.incoming);
  if (!waiting) return std::unexpected(std::move(waiting.error()));
  if (*waiting) return {};
  auto standing = exists(io, swap.path);
  if (!standing) return std::unexpected(std::move(standing.error()));
  if (!*standing) return {};
  return io.rename(swap.path, *swap.incoming);
}

base::IoResult<void> put_back(const io::EnvironmentIo& io, const Swap& swap) {
  auto aside = exists(io, swap.aside);
  if (!aside) return std::unexpected(std::move(aside.error()));
  if (!*aside) return {};
  return io.rename(swap.aside, swap.path);
}

// A legacy asset goes aside with the old packages, so that it leaves with
// them. One that cannot be moved (another file system) is deleted where it
// is; a missing one is logged, its ".meta" companion's absence is not.
void move_legacy_aside(const io::EnvironmentIo& io, const Swap& swap) {
  auto aside = exists(io, swap.aside);
  if (aside && *aside) return;
  auto moved = io.rename(swap.path, swap.aside);
  if (moved) return;
  if (is_not_found(moved)) {
    if (swap.kind == Swap::Kind::Legacy) {
      base::log_error(kLogTarget, "error removing legacy asset at {}: {}", swap.path.string(),
                      moved.error().describe());
    }
    return;
  }
  auto folder = io.is_dir(swap.path);
  auto removed = folder ? io.remove_dir_all(swap.path) : io.remove_file(swap.path);
  if (!removed) {
    base::log_error(kLogTarget, "error removing legacy asset at {}: {}", swap.path.string(),
                    removed.error().describe());
  }
}

// The packages a failed undo leaves moved in, and those it leaves aside.
RollingBackError rolling_back_error(const io::EnvironmentIo& io, const std::vector<Swap>& plan, base::IoError original,
                                    base::IoError rollback) {
  RollingBackError error{std::move(original), std::move(rollback), {}, {}};
  for (const auto& swap : plan) {
    if (swap.kind != Swap::Kind::Package) continue;
    if (swap.incoming) {
      auto waiting = exists(io, *swap.incoming);
      if (waiting && !*waiting) error.remaining_installed_packages.push_back(swap.name);
    }
  }
  for (const auto& swap : plan) {
    if (swap.kind != Swap::Kind::Package) continue;
    auto aside = exists(io, swap.aside);
    if (aside && *aside) error.remaining_removed_packages.push_back(swap.name);
  }
  return error;
}

base::IoResult<void> run_forward(const io::EnvironmentIo& io, const std::vector<Swap>& plan) {
  for (const auto& swap : plan) {
    if (is_legacy(swap)) continue;
    if (auto moved = move_aside(io, swap); !moved) return moved;
  }
  for (const auto& swap : plan) {
    if (auto moved = move_in(io, swap); !moved) return moved;
  }
  for (const auto& swap : plan) {
    if (is_legacy(swap)) move_legacy_aside(io, swap);
  }
  return {};
}

// Everything moved in goes back out first, then everything moved aside comes
// back, each in plan order; the first failure stops it.
base::IoResult<void> run_back(const io::EnvironmentIo& io, const std::vector<Swap>& plan) {
  for (const auto& swap : plan) {
    if (auto moved = take_back_out(io, swap); !moved) return moved;
  }
  for (const auto& swap : plan) {
    if (auto moved = put_back(io, swap); !moved) return moved;
  }
  return {};
}

// How a decided plan ended: run to its end, undone whole, or stuck between
// the two with `error` saying why (a RollingBackError when the undo of a
// failed forward run failed).
struct Carried {
  enum class End { Forward, Back, Stuck } end;
  std::optional<base::IoError> error;  // what stopped the forward run, if anything
};

using Note = std::function<base::IoResult<void>(std::string_view line)>;

// Runs a decided plan to its end: forward unless it was turning back, and
// back when forward fails, noting the turn in the journal first.
Carried carry_out(const io::EnvironmentIo& io, const std::vector<Swap>& plan, bool turning_back, const Note& note) {
  if (turning_back) {
    auto back = run_back(io, plan);
    if (!back) return {Carried::End::Stuck, std::move(back.error())};
    return {Carried::End::Back, std::nullopt};
  }
  auto forward = run_forward(io, plan);
  if (forward) return {Carried::End::Forward, std::nullopt};
  if (auto noted = note(kBack); !noted) {
    base::log_error(kLogTarget, "could not note in the journal that the change turns back: {}",
                    noted.error().describe());
  }
  if (auto back = run_back(io, plan); !back) {
    return {Carried::End::Stuck, rolling_back_error(io, plan, forward.error(), back.error()).to_io_error()};
  }
  return {Carried::End::Back, std::move(forward.error())};
}

// ---- the journal's text ----

std::string plan_text(const std::vector<Swap>& plan, std::optional<std::uint64_t> held_until) {
  json::array swaps;
  for (const auto& swap : plan) {
    json::object entry{{"kind", kind_name(swap.kind)},
                       {"name", swap.name},
                       {"path", swap.path.generic_string()},
                       {"aside", swap.aside.generic_string()}};
    if (swap.incoming) entry["incoming"] = swap.incoming->generic_string();
    swaps.push_back(std::move(entry));
  }
  json::object text{{"swaps", std::move(swaps)}};
  if (held_until) text["heldUntil"] = *held_until;
  return json::serialize(text);
}

// A path a journal may name: relative, below the project, no "..".
std::optional<fs::path> project_path(const json::value* text, const fs::path& below = {}) {
  if (text == nullptr || !text->is_string() || text->get_string().empty()) return std::nullopt;
  fs::path path = base::paths::from_utf8(text->get_string());
  if (path.is_absolute() || path.has_root_name() || path.has_root_directory()) return std::nullopt;
  for (const auto& part : path) {
    if (part == "..") return std::nullopt;
  }
  if (!below.empty()) {
    auto [end, _] = std::mismatch(below.begin(), below.end(), path.begin(), path.end());
    if (end != below.end()) return std::nullopt;
  }
  return path;
}

struct ReadJournal {
  std::optional<std::vector<Swap>> plan;  // none when it was never decided
  bool back = false;
  bool done = false;
  std::optional<std::uint64_t> held_until;
};

ReadJournal read_journal(std::string_view text, const fs::path& work) {
  ReadJournal out;
  const auto end = text.find('\n');
  if (end == std::string_view::npos) return out;
  json::error_code ec;
  json::value parsed = json::parse(text.substr(0, end), ec);
  if (ec || !parsed.is_object()) return out;
  const auto* swaps = parsed.as_object().if_contains("swaps");
  if (swaps == nullptr || !swaps->is_array()) return out;
  std::vector<Swap> plan;
  for (const auto& item : swaps->as_array()) {
    if (!item.is_object()) return out;
    const auto& entry = item.as_object();
    const auto* kind = entry.if_contains("kind");
    const auto* name = entry.if_contains("name");
    if (kind == nullptr || !kind->is_string() || name == nullptr || !name->is_string()) return out;
    auto swap_kind = kind_of(kind->get_string());
    auto path = project_path(entry.if_contains("path"));
    auto aside = project_path(entry.if_contains("aside"), work);
    if (!swap_kind || !path || !aside) return out;
    Swap swap{*swap_kind, std::string(name->get_string()), *path, *aside, std::nullopt};
    if (entry.contains("incoming")) {
      swap.incoming = project_path(entry.if_contains("incoming"), work);
      if (!swap.incoming) return out;
    }
    plan.push_back(std::move(swap));
  }
  if (const auto* held = parsed.as_object().if_contains("heldUntil")) {
    if (!held->is_uint64() && !held->is_int64()) return out;
    out.held_until = held->to_number<std::uint64_t>();
  }
  out.plan = std::move(plan);
  for (std::size_t at = end + 1; at < text.size();) {
    const auto next = text.find('\n', at);
    if (next == std::string_view::npos) break;  // a note cut short was never acted on
    const auto line = text.substr(at, next - at);
    out.back |= line == kBack;
    out.done |= line == kDone;
    at = next + 1;
  }
  return out;
}

bool is_uuid(std::string_view text) {
  if (text.size() != 36) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
    const char c = text[i];
    if (dash ? c != '-' : !((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

// Temp/brumo and Temp go once nothing else is in them.
void remove_empty_folders(const io::EnvironmentIo& io) {
  (void)io.remove_dir(ApplyJournal::folder());
  (void)io.remove_dir(kTempFolder);
}

// One cut apply, its journal open and locked by this sweep alone.
void recover(const io::EnvironmentIo& io, int fd, const fs::path& journal, const fs::path& work) {
  std::string text;
  char buffer[8192];
  for (;;) {
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      base::log_error(kLogTarget, "could not read {}: {}", journal.string(),
                      base::IoError::last_os_error("read").describe());
      return;
    }
    if (got == 0) break;
    text.append(buffer, static_cast<std::size_t>(got));
  }
  const ReadJournal read = read_journal(text, work);
  auto note = [fd](std::string_view line) -> base::IoResult<void> {
    const std::string text = std::string(line) + "\n";
    if (::lseek(fd, 0, SEEK_END) < 0 || ::write(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size()) ||
        ::fsync(fd) != 0) {
      return std::unexpected(base::IoError::last_os_error("write the journal"));
    }
    return {};
  };
  if (read.plan && !read.done) {
    bool turning_back = read.back;
    if (read.held_until && !turning_back) {
      auto version = saved_editor_version(io);
      const bool reached = version && version->major == *read.held_until;
      if (!reached) {
        if (is_open_in_unity(io)) return;  // the editor's work is under way
        if (auto noted = note(kBack); !noted) return;
        turning_back = true;
      }
    }
    const Carried carried = carry_out(io, *read.plan, turning_back, note);
    if (carried.end == Carried::End::Stuck) {
      base::log_error(kLogTarget,
                      "a change of this project's packages was cut short and cannot be finished or undone yet: {}",
                      carried.error->describe());
      return;
    }
    base::log_warn(kLogTarget, "a change of this project's packages was cut short; it is {} now",
                   carried.end == Carried::End::Forward ? "finished" : "undone");
    if (auto noted = note(kDone); !noted) return;
  }
  (void)io.remove_dir_all(work);
  (void)io.remove_file(journal);
}

}  // namespace

const fs::path& ApplyJournal::folder() {
  static const fs::path kFolder = kTempFolder / "brumo";
  return kFolder;
}

ApplyJournal::ApplyJournal(std::shared_ptr<const io::EnvironmentIo> io, std::string id,
                           std::unique_ptr<io::File> journal)
    : io_(std::move(io)),
      id_(std::move(id)),
      work_(folder() / id_),
      journal_path_(folder() / (id_ + std::string(kJournalSuffix))),
      journal_(std::move(journal)) {}

ApplyJournal::ApplyJournal(ApplyJournal&& other) noexcept
    : io_(std::move(other.io_)),
      state_(other.state_),
      id_(std::move(other.id_)),
      work_(std::move(other.work_)),
      journal_path_(std::move(other.journal_path_)),
      journal_(std::move(other.journal_)) {
  other.state_ = State::Finished;
}

ApplyJournal::~ApplyJournal() {
  // Held: let go now. Undecided: nothing in the project moved, only the work
  // goes. Decided but not finished: an undo failed, and the next open takes
  // it up.
  if (state_ == State::Held) {
    finish();
    return;
  }
  if (state_ != State::Begun) return;
  (void)io_->remove_dir_all(work_);
  (void)io_->remove_file(journal_path_);
  journal_.reset();
  remove_empty_folders(*io_);
}

base::IoResult<ApplyJournal> ApplyJournal::begin(std::shared_ptr<const io::EnvironmentIo> shared) {
  const io::EnvironmentIo& io = *shared;
  if (auto created = io.create_dir_all(folder()); !created) return std::unexpected(std::move(created.error()));
  for (int attempt = 0;; ++attempt) {
    auto id = base::uuid_v4();
    if (!id) return std::unexpected(std::move(id.error()));
    io::FileOpenOptions options;
    options.write = true;
    options.create_new = true;
    options.writer_lock = true;
    auto file = io.open_with_options(options, folder() / (*id + std::string(kJournalSuffix)));
    if (!file) {
      // A sweep took a journal that had just been made for a cut one.
      if (file.error().kind() == base::IoErrorKind::AlreadyExists && attempt < 8) continue;
      remove_empty_folders(io);
      return std::unexpected(std::move(file.error()));
    }
    ApplyJournal journal(shared, std::move(*id), std::move(*file));
    for (const auto& sub :
         {journal.remove_folder(), journal.install_folder(), journal.stage_folder(), journal.aside_folder()}) {
      if (auto made = io.create_dir_all(sub); !made) return std::unexpected(std::move(made.error()));
    }
    return journal;
  }
}

base::IoResult<void> ApplyJournal::decide_and_run(std::vector<Swap> plan, std::optional<std::uint64_t> held_until) {
  const std::string text = plan_text(plan, held_until) + "\n";
  // A plan the next open could not read back would leave it unable to finish.
  if (auto read = read_journal(text, work_); !read.plan || *read.plan != plan || read.held_until != held_until) {
    return base::io_error(base::IoErrorKind::InvalidInput, "a package change's plan does not read back whole");
  }
  if (auto written = journal_->write_all(text); !written) return written;
  if (auto synced = journal_->sync_all(); !synced) return synced;
  state_ = State::Decided;
  Carried carried = carry_out(*io_, plan, false, [this](std::string_view line) -> base::IoResult<void> {
    if (auto written = journal_->write_all(std::string(line) + "\n"); !written) return written;
    return journal_->sync_all();
  });
  switch (carried.end) {
    case Carried::End::Forward: return {};
    case Carried::End::Back: finish(); return std::unexpected(std::move(*carried.error));
    case Carried::End::Stuck:
      // The journal stays, with the folders the undo could not move: the
      // next open of the project tries again.
      state_ = State::Finished;
      journal_.reset();
      return std::unexpected(std::move(*carried.error));
  }
  return {};
}

void ApplyJournal::hold() {
  if (state_ == State::Decided) state_ = State::Held;
}

void ApplyJournal::finish() {
  if (state_ == State::Finished) return;
  if ((state_ == State::Decided || state_ == State::Held) && journal_) {
    // Read before the work folder goes: a plan run to its end must never be
    // taken for one whose moves are still to come.
    if (!journal_->write_all(std::string(kDone) + "\n") || !journal_->sync_all()) {
      base::log_error(kLogTarget, "could not note in the journal that the change is done; it stays in {}",
                      work_.string());
      state_ = State::Finished;
      journal_.reset();
      return;
    }
  }
  state_ = State::Finished;
  (void)io_->remove_dir_all(work_);
  (void)io_->remove_file(journal_path_);
  journal_.reset();
  remove_empty_folders(*io_);
}

void recover_interrupted_applies(const io::EnvironmentIo& io) {
  auto listing = io.read_dir(ApplyJournal::folder());
  if (!listing) {
    // A kill between an apply's last two steps leaves Temp empty, and
    // nothing tells whose it was: Unity's scratch folder, which Unity makes
    // again, holds its lock file in it while it runs.
    if (listing.error().kind() == base::IoErrorKind::NotFound) (void)io.remove_dir(kTempFolder);
    return;
  }
  std::vector<std::string> journals;
  while (auto next = (*listing)->next()) {
    if (!*next) break;
    const std::string& name = (*next)->file_name();
    if (!name.ends_with(kJournalSuffix)) continue;
    if (!is_uuid(std::string_view(name).substr(0, name.size() - kJournalSuffix.size()))) continue;
    journals.push_back(name);
  }
  listing->reset();
  for (const auto& name : journals) {
    const fs::path journal = ApplyJournal::folder() / name;
    const fs::path work = ApplyJournal::folder() / name.substr(0, name.size() - kJournalSuffix.size());
    auto full = io.resolve(journal);
    if (!full) continue;
    // Opened for writing through the project's file access: never through a link.
    auto file = io.open_with_options({.read = true, .write = true, .regular_only = true}, journal);
    if (!file || (*file)->descriptor() < 0) continue;
    const int fd = (*file)->descriptor();
    auto unheld = io::try_exclusive_lock(fd, *full);
    if (!unheld || !*unheld) continue;  // its apply is running, or another sweep has it
    struct stat opened = {};
    struct stat named = {};
    if (::fstat(fd, &opened) != 0 || !S_ISREG(opened.st_mode)) continue;
    if (::lstat(full->c_str(), &named) != 0 || named.st_dev != opened.st_dev || named.st_ino != opened.st_ino) {
      continue;  // finished and removed meanwhile
    }
    recover(io, fd, journal, work);
  }
  remove_empty_folders(io);
}

}  // namespace brumo_vpm::unity_project
