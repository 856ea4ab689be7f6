#include "core/unity_project/apply_journal.hpp"

#include <algorithm>
#include <functional>
#include <string_view>
#include <utility>

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>
#include <fmt/format.h>

#include "base/hex.hpp"
#include "base/log.hpp"
#include "base/paths.hpp"
#include "base/random.hpp"
#include "core/io/safe_name.hpp"
#include "core/unity_project/errors.hpp"
#include "core/unity_project/legacy_assets.hpp"
#include "core/unity_project/migrate_vpm.hpp"
#include "core/unity_project/project_text.hpp"
#include "core/unity_project/unity_project.hpp"
#include "core/unity_project/upm_manifest.hpp"
#include "core/unity_project/vpm_manifest.hpp"

namespace brumo_vpm::unity_project {
namespace fs = std::filesystem;
namespace json = boost::json;

namespace {

constexpr std::string_view kLogTarget = "brumo_vpm::unity_project::pending_project_changes";
const fs::path kTempFolder = "Temp";
constexpr std::string_view kBack = "back";
constexpr std::string_view kDone = "done";
constexpr std::size_t kSecretBytes = 32;
// A plan names a few paths for every package; a far larger file is no journal
// of ours.
constexpr std::size_t kMaxJournalBytes = 16 * 1024 * 1024;
// The longest name a file system takes.
constexpr std::size_t kMaxNameBytes = 255;

// A live apply runs its plan once, from the start; a recovery runs a plan
// that a kill may have cut anywhere, and so reads what is missing as done.
enum class Run : std::uint8_t { Live, Recovering };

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
  auto found = io.symlink_metadata(path);
  if (found) return true;
  const auto kind = found.error().kind();
  if (kind == base::IoErrorKind::NotFound || kind == base::IoErrorKind::NotADirectory) return false;
  return std::unexpected(std::move(found.error()));
}

bool is_not_found(const base::IoResult<void>& result) {
  return !result && result.error().kind() == base::IoErrorKind::NotFound;
}

// ---- the steps of one swap; each is done once, whatever ran before ----

base::IoResult<void> move_aside(const io::EnvironmentIo& io, const Swap& swap, Run run) {
  if (run == Run::Recovering) {
    auto aside = exists(io, swap.aside);
    if (!aside) return std::unexpected(std::move(aside.error()));
    if (*aside) return {};
    if (swap.incoming) {
      // Moved in already: what stood there was moved aside before, if anything.
      auto waiting = exists(io, *swap.incoming);
      if (!waiting) return std::unexpected(std::move(waiting.error()));
      if (!*waiting) return {};
    }
  }
  // Nothing there to move aside: a package being installed for the first
  // time, a folder the user removed.
  auto moved = io.rename(swap.path, swap.aside);
  if (is_not_found(moved)) return {};
  return moved;
}

base::IoResult<void> move_in(const io::EnvironmentIo& io, const Swap& swap, Run run) {
  if (!swap.incoming) return {};
  if (run == Run::Recovering) {
    auto waiting = exists(io, *swap.incoming);
    if (!waiting) return std::unexpected(std::move(waiting.error()));
    if (!*waiting) return {};
  }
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
// them. One that cannot be moved aside stays where it is: a rename fails for
// a mount point, another file system or a folder not ours to change, where a
// removal in place would reach beyond the project's own files. That, and a
// missing asset, is logged; a missing ".meta" companion is not.
void move_legacy_aside(const io::EnvironmentIo& io, const Swap& swap) {
  auto aside = exists(io, swap.aside);
  if (aside && *aside) return;
  auto moved = io.rename(swap.path, swap.aside);
  if (moved) return;
  if (is_not_found(moved) && swap.kind == Swap::Kind::LegacyCompanion) return;
  base::log_error(kLogTarget, "error removing legacy asset at {}: {}", swap.path.string(), moved.error().describe());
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

base::IoResult<void> run_forward(const io::EnvironmentIo& io, const std::vector<Swap>& plan, Run run) {
  for (const auto& swap : plan) {
    if (is_legacy(swap)) continue;
    if (auto moved = move_aside(io, swap, run); !moved) return moved;
  }
  for (const auto& swap : plan) {
    if (auto moved = move_in(io, swap, run); !moved) return moved;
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
  enum class End : std::uint8_t { Forward, Back, Stuck } end;
  std::optional<base::IoError> error;  // what stopped the forward run, if anything
};

using Note = std::function<base::IoResult<void>(std::string_view line)>;

// Runs a decided plan to its end: forward unless it was turning back, and
// back when forward fails, noting the turn in the journal first.
Carried carry_out(const io::EnvironmentIo& io, const std::vector<Swap>& plan, bool turning_back, Run run,
                  const Note& note) {
  if (turning_back) {
    auto back = run_back(io, plan);
    if (!back) return {Carried::End::Stuck, std::move(back.error())};
    return {Carried::End::Back, std::nullopt};
  }
  auto forward = run_forward(io, plan, run);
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

std::string secret_text(std::string_view secret) { return json::serialize(json::object{{"secret", secret}}); }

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

// Whether `text` is names joined by single slashes: none empty (no leading,
// doubled or trailing slash), none "." or "..", none holding a NUL, none
// longer than a file system takes.
bool is_plain_relative_path(std::string_view text) {
  if (text.empty()) return false;
  for (std::size_t start = 0;;) {
    const std::size_t end = text.find('/', start);
    const auto name = text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    if (name.empty() || name == "." || name == ".." || name.size() > kMaxNameBytes ||
        name.find('\0') != std::string_view::npos) {
      return false;
    }
    if (end == std::string_view::npos) return true;
    start = end + 1;
  }
}

bool is_slot(std::string_view text) {
  return !text.empty() && text.size() <= 9 && text.find_first_not_of("0123456789") == std::string_view::npos &&
         (text.size() == 1 || text.front() != '0');
}

// The text after `prefix` when `text` starts with it; none otherwise.
std::optional<std::string_view> after(std::string_view text, std::string_view prefix) {
  if (!text.starts_with(prefix)) return std::nullopt;
  return text.substr(prefix.size());
}

// The slot of "<work>/<sub>/<slot>/<name>" whose last part is `name`.
std::optional<std::string_view> slot_of(std::string_view text, std::string_view work, std::string_view sub,
                                        std::string_view name) {
  auto rest = after(text, fmt::format("{}/{}/", work, sub));
  if (!rest) return std::nullopt;
  const auto slash = rest->find('/');
  if (slash == std::string_view::npos || rest->substr(slash + 1) != name) return std::nullopt;
  const auto slot = rest->substr(0, slash);
  if (!is_slot(slot)) return std::nullopt;
  return slot;
}

std::string_view last_name(std::string_view path) {
  const auto slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// One swap of a plan as a text object, checked against the shape an apply
// gives its swaps; none when it has any other.
std::optional<Swap> read_swap(const json::object& entry, std::string_view work,
                              const std::set<std::string, std::less<>>& installing) {
  const auto text = [&](std::string_view key) -> std::optional<std::string_view> {
    const auto* value = entry.if_contains(key);
    if (value == nullptr || !value->is_string()) return std::nullopt;
    return std::string_view(value->get_string());
  };
  for (const auto& member : entry) {
    if (member.key() != "kind" && member.key() != "name" && member.key() != "path" && member.key() != "aside" &&
        member.key() != "incoming") {
      return std::nullopt;
    }
  }
  const auto kind_text = text("kind");
  const auto name = text("name");
  const auto path = text("path");
  const auto aside = text("aside");
  const auto incoming = text("incoming");
  if (!kind_text || !name || !path || !aside || (entry.contains("incoming") && !incoming)) return std::nullopt;
  const auto kind = kind_of(*kind_text);
  if (!kind || !is_plain_relative_path(*path) || !is_plain_relative_path(*aside)) return std::nullopt;
  if (incoming && !is_plain_relative_path(*incoming)) return std::nullopt;
  switch (*kind) {
    case Swap::Kind::Package:
      if (!io::is_safe_path_component(*name) || name->size() > kMaxNameBytes) return std::nullopt;
      if (*path != fmt::format("Packages/{}", *name) || *aside != fmt::format("{}/remove/{}", work, *name)) {
        return std::nullopt;
      }
      if (incoming && *incoming != fmt::format("{}/install/{}", work, *name)) return std::nullopt;
      break;
    case Swap::Kind::File: {
      if (*name != *path || !is_replaced_file(base::paths::from_utf8(*path)) || !incoming) return std::nullopt;
      const auto slot = slot_of(*aside, work, "aside", last_name(*path));
      if (!slot || slot_of(*incoming, work, "stage", last_name(*path)) != slot) return std::nullopt;
      break;
    }
    case Swap::Kind::Legacy:
    case Swap::Kind::LegacyCompanion: {
      auto asset = *path;
      if (*kind == Swap::Kind::LegacyCompanion) {
        auto stem = path->ends_with(".meta") ? std::optional(path->substr(0, path->size() - 5)) : std::nullopt;
        if (!stem || !is_plain_relative_path(*stem)) return std::nullopt;
        asset = *stem;
      }
      if (*name != *path || incoming || !journal_may_name_legacy_path(base::paths::from_utf8(asset), installing) ||
          !slot_of(*aside, work, "aside", last_name(*path))) {
        return std::nullopt;
      }
      break;
    }
  }
  Swap swap{*kind, std::string(*name), base::paths::from_utf8(*path), base::paths::from_utf8(*aside), std::nullopt};
  if (incoming) swap.incoming = base::paths::from_utf8(*incoming);
  return swap;
}

// A plan line, checked whole; none when it names anything an apply does not
// write (then the whole journal is void).
struct Plan {
  std::vector<Swap> swaps;
  std::optional<std::uint64_t> held_until;
};

std::optional<Plan> read_plan(std::string_view line, const fs::path& work_folder) {
  json::error_code ec;
  json::value parsed = json::parse(line, ec);
  if (ec || !parsed.is_object()) return std::nullopt;
  const auto& object = parsed.as_object();
  for (const auto& member : object) {
    if (member.key() != "swaps" && member.key() != "heldUntil") return std::nullopt;
  }
  const auto* swaps = object.if_contains("swaps");
  if (swaps == nullptr || !swaps->is_array()) return std::nullopt;
  const std::string work = work_folder.generic_string();
  // The packages the plan installs, whose folders no legacy path may name.
  std::set<std::string, std::less<>> installing;
  for (const auto& item : swaps->as_array()) {
    if (!item.is_object()) return std::nullopt;
    const auto* kind = item.as_object().if_contains("kind");
    const auto* name = item.as_object().if_contains("name");
    if (kind != nullptr && name != nullptr && kind->is_string() && name->is_string() &&
        kind->get_string() == "package" && item.as_object().contains("incoming")) {
      installing.emplace(name->get_string());
    }
  }
  Plan plan;
  std::set<fs::path> paths;
  std::set<fs::path> taken;  // asides and incoming entries
  for (const auto& item : swaps->as_array()) {
    auto swap = read_swap(item.as_object(), work, installing);
    if (!swap || !paths.insert(swap->path).second || !taken.insert(swap->aside).second) return std::nullopt;
    if (swap->incoming && !taken.insert(*swap->incoming).second) return std::nullopt;
    plan.swaps.push_back(std::move(*swap));
  }
  if (const auto* held = object.if_contains("heldUntil")) {
    if (!held->is_uint64() && !held->is_int64()) return std::nullopt;
    if (held->is_int64() && held->get_int64() < 0) return std::nullopt;
    plan.held_until = held->to_number<std::uint64_t>();
  }
  return plan;
}

// A journal's text as lines.
struct ReadJournal {
  std::optional<std::string> secret;  // none: the first line is not there whole
  bool cut_before_secret = false;     // nothing was written into it
  std::optional<Plan> plan;           // none when it was never decided
  bool void_plan = false;             // a whole line that is no plan of ours, or a note no apply writes
  bool back = false;
  bool done = false;
};

ReadJournal read_journal(std::string_view text, const fs::path& work) {
  ReadJournal out;
  // Whole lines only: a line cut short was never acted on.
  std::vector<std::string_view> lines;
  for (std::size_t at = 0; at < text.size();) {
    const auto next = text.find('\n', at);
    if (next == std::string_view::npos) break;
    lines.push_back(text.substr(at, next - at));
    at = next + 1;
  }
  if (lines.empty()) {
    out.cut_before_secret = text.empty();
    return out;
  }
  json::error_code ec;
  json::value header = json::parse(lines[0], ec);
  if (ec || !header.is_object() || header.as_object().size() != 1) return out;
  const auto* secret = header.as_object().if_contains("secret");
  if (secret == nullptr || !secret->is_string()) return out;
  out.secret = std::string(secret->get_string());
  if (lines.size() < 2) return out;
  out.plan = read_plan(lines[1], work);
  if (!out.plan) {
    out.void_plan = true;
    return out;
  }
  for (std::size_t i = 2; i < lines.size(); ++i) {
    if (lines[i] == kBack) {
      out.back = true;
    } else if (lines[i] == kDone) {
      out.done = true;
    } else {
      out.void_plan = true;
    }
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

// The project folder of `io`, absolute, as a record names it.
base::IoResult<fs::path> project_folder(const io::EnvironmentIo& io) {
  auto root = io.resolve("");
  if (!root) return std::unexpected(std::move(root.error()));
  fs::path folder = root->has_filename() ? *root : root->parent_path();
  if (!folder.is_absolute()) {
    std::error_code error;
    folder = fs::absolute(folder, error);
    if (error) return std::unexpected(base::IoError::from_errno(error.value(), "the project folder's path"));
  }
  return folder;
}

std::string project_text(const io::EnvironmentIo& io) {
  auto folder = project_folder(io);
  return folder ? base::paths::to_utf8_lossy(*folder) : std::string("a project");
}

// The project and what a plan changes, for the log: its packages, else its
// files, else its legacy assets.
std::string change_of(const io::EnvironmentIo& io, const std::vector<Swap>& plan) {
  std::vector<std::string> names;
  for (auto kind : {Swap::Kind::Package, Swap::Kind::File, Swap::Kind::Legacy}) {
    for (const auto& swap : plan) {
      if (swap.kind == kind) names.push_back(swap.name);
    }
    if (!names.empty()) return fmt::format("{} ({})", project_text(io), fmt::join(names, ", "));
  }
  return project_text(io);
}

// Why a journal is not this program's to finish; none when it is, with the
// record that proves it.
struct Proof {
  std::shared_ptr<const io::DefaultEnvironmentIo> data;
  std::optional<io::FoundJournalRecord> record;
  std::string refusal;
};

Proof prove(const io::EnvironmentIo& io, std::string_view id, const ReadJournal& read) {
  Proof proof{io::project_write_records(), std::nullopt, {}};
  if (!proof.data) {
    proof.refusal = "no data folder of this program is named to prove it";
    return proof;
  }
  auto records = io::find_journal_records(*proof.data, id);
  if (records.empty()) {
    proof.refusal = "no record of this program's data folder names it";
    return proof;
  }
  auto folder = project_folder(io);
  auto identity = folder ? io::folder_identity(*folder) : std::unexpected(folder.error());
  if (!identity) {
    proof.refusal = fmt::format("the project folder cannot be told: {}", identity.error().message());
    return proof;
  }
  proof.refusal = "its record names another project folder: it was copied here";
  for (auto& record : records) {
    if (record.journal.project_identity != *identity) continue;
    if (read.cut_before_secret) {
      proof.record = std::move(record);
    } else if (!read.secret) {
      proof.refusal = "it does not begin with the secret of its record";
    } else if (!base::constant_time_equal(*read.secret, record.journal.secret)) {
      proof.refusal = "it does not carry the secret of its record";
    } else {
      proof.record = std::move(record);
    }
    break;
  }
  return proof;
}

// Reads the journal whole from the start; none when it is larger than any
// journal of ours or cannot be read.
base::IoResult<std::optional<std::string>> read_whole(io::File& file) {
  std::string text;
  char buffer[8192];
  for (;;) {
    auto got = file.read(buffer, sizeof buffer);
    if (!got) return std::unexpected(std::move(got.error()));
    if (*got == 0) return text;
    text.append(buffer, *got);
    if (text.size() > kMaxJournalBytes) return std::optional<std::string>();
  }
}

// Leaves a journal that is not proved ours, and its work folder, as they are.
void leave(const io::EnvironmentIo& io, const fs::path& journal, const fs::path& work, std::string_view why) {
  auto work_there = exists(io, work);
  base::log_warn(kLogTarget, "left {}{} in {} as {}: it looks like the journal of a package change, but {}",
                 journal.generic_string(),
                 work_there && *work_there ? fmt::format(" and the folder {} beside it", work.generic_string()) : "",
                 project_text(io), work_there && *work_there ? "they are" : "it is", why);
}

// One cut apply, its journal open and held by this recovery alone.
// Answers whether the journal is gone, finished.
bool recover(const io::EnvironmentIo& io, io::File& file, std::string_view id, const fs::path& journal,
             const fs::path& work) {
  auto text = read_whole(file);
  if (!text) {
    base::log_error(kLogTarget, "could not read {} in {}: {}", journal.generic_string(), project_text(io),
                    text.error().describe());
    return false;
  }
  if (!*text) {
    leave(io, journal, work, "it is larger than any journal this program writes");
    return false;
  }
  const ReadJournal read = read_journal(**text, work);
  Proof proof = prove(io, id, read);
  if (!proof.record) {
    leave(io, journal, work, proof.refusal);
    return false;
  }
  if (read.cut_before_secret) {
    // Cut as it was made: the work folder comes after the secret, and
    // anything beside it is not this change's.
    if (auto there = exists(io, work); !there || *there) {
      leave(io, journal, work, "it is empty, and the folder beside it was never its own");
      return false;
    }
  } else if (read.void_plan) {
    leave(io, journal, work, "its plan names what no package change writes");
    return false;
  }
  auto note = [&file](std::string_view line) -> base::IoResult<void> {
    if (auto at = file.seek(0, io::SeekFrom::End); !at) return std::unexpected(std::move(at.error()));
    if (auto written = file.write_all(std::string(line) + "\n"); !written) return written;
    return file.sync_all();
  };
  const std::string project = project_text(io);
  if (read.plan && !read.done) {
    const auto& plan = read.plan->swaps;
    bool turning_back = read.back;
    if (read.plan->held_until && !turning_back) {
      auto version = saved_editor_version(io);
      const bool reached = version && version->major == *read.plan->held_until;
      if (!reached) {
        if (is_open_in_unity(io)) return false;  // the editor's work is under way
        if (auto noted = note(kBack); !noted) return false;
        turning_back = true;
      }
    }
    const Carried carried = carry_out(io, plan, turning_back, Run::Recovering, note);
    if (carried.end == Carried::End::Stuck) {
      base::log_error(kLogTarget,
                      "a change of the packages of {} was cut short and cannot be finished or undone yet: {}",
                      change_of(io, plan), carried.error->describe());
      return false;
    }
    base::log_warn(kLogTarget, "a change of the packages of {} was cut short; it is {} now", change_of(io, plan),
                   carried.end == Carried::End::Forward ? "finished" : "undone");
    if (auto noted = note(kDone); !noted) return false;
  }
  if (auto removed = io.remove_dir_all(work); !removed && removed.error().kind() != base::IoErrorKind::NotFound) {
    base::log_error(kLogTarget, "could not remove {} in {}: {}", work.generic_string(), project,
                    removed.error().describe());
    return false;
  }
  if (!read.plan && !read.cut_before_secret) {
    base::log_warn(kLogTarget,
                   "a change of the packages of {} was cut short before it changed anything; its work folder {} "
                   "is removed",
                   project, work.generic_string());
  }
  if (auto removed = io.remove_file(journal); !removed) return false;
  io::remove_record(*proof.data, proof.record->id);
  return true;
}

}  // namespace

bool is_replaced_file(const fs::path& path) {
  return path == fs::path(VpmManifest::kPath) || path == fs::path(UpmManifest::kPath) ||
         path == fs::path(migrate_vpm::kProjectSettingsPath);
}

bool journal_may_name_legacy_path(const fs::path& path, const std::set<std::string, std::less<>>& installing) {
  auto text = base::paths::to_utf8(path);
  return text && is_plain_relative_path(*text) && is_safe_assets_or_packages_path(*text) &&
         !is_protected_legacy_path(path, installing);
}

const fs::path& ApplyJournal::folder() {
  static const fs::path kFolder = fs::path(io::kProjectWorkFolder);
  return kFolder;
}

ApplyJournal::ApplyJournal(std::shared_ptr<const io::EnvironmentIo> io, std::string id,
                           std::unique_ptr<io::File> journal, std::optional<io::WorkRecord> record)
    : io_(std::move(io)),
      id_(std::move(id)),
      work_(folder() / id_),
      journal_path_(folder() / (id_ + std::string(io::kJournalSuffix))),
      journal_(std::move(journal)),
      record_(std::move(record)) {}

ApplyJournal::ApplyJournal(ApplyJournal&& other) noexcept
    : io_(std::move(other.io_)),
      state_(other.state_),
      id_(std::move(other.id_)),
      work_(std::move(other.work_)),
      journal_path_(std::move(other.journal_path_)),
      journal_(std::move(other.journal_)),
      record_(std::move(other.record_)) {
  other.state_ = State::Finished;
  other.record_.reset();
}

ApplyJournal::~ApplyJournal() {
  // Held: let go now. Undecided: nothing in the project moved, only the work
  // goes. Decided but not finished: an undo failed, and the next open takes
  // it up, through the record that stays.
  if (state_ == State::Held) {
    finish();
    return;
  }
  if (state_ != State::Begun) return;
  remove_all();
}

void ApplyJournal::remove_all() {
  (void)io_->remove_dir_all(work_);
  (void)io_->remove_file(journal_path_);
  journal_.reset();
  remove_empty_folders(*io_);
  if (record_) record_->end();
  record_.reset();
}

base::IoResult<ApplyJournal> ApplyJournal::begin(std::shared_ptr<const io::EnvironmentIo> shared) {
  const io::EnvironmentIo& io = *shared;
  const auto data = io::project_write_records();
  std::optional<io::JournalRecord> named;
  if (data) {
    auto project = project_folder(io);
    if (!project) return std::unexpected(std::move(project.error()));
    auto identity = io::folder_identity(*project);
    if (!identity) return std::unexpected(std::move(identity.error()));
    named = io::JournalRecord{std::move(*project), *identity, {}, {}};
  }
  for (int attempt = 0;; ++attempt) {
    auto id = base::uuid_v4();
    if (!id) return std::unexpected(std::move(id.error()));
    auto random = base::random_bytes(kSecretBytes);
    if (!random) return std::unexpected(std::move(random.error()));
    const std::string secret = base::to_hex(*random);
    // The record first: no journal exists that no record names.
    std::optional<io::WorkRecord> record;
    if (named) {
      named->journal_id = *id;
      named->secret = secret;
      auto announced = io::WorkRecord::announce(*data, *named);
      if (!announced) return std::unexpected(std::move(announced.error()));
      record.emplace(std::move(*announced));
    }
    auto fail = [&](base::IoError error) -> base::IoResult<ApplyJournal> {
      remove_empty_folders(io);
      if (record) record->end();
      return std::unexpected(std::move(error));
    };
    if (auto created = io.create_dir_all(folder()); !created) return fail(std::move(created.error()));
    io::FileOpenOptions options;
    options.write = true;
    options.create_new = true;
    options.writer_lock = true;
    auto file = io.open_with_options(options, folder() / (*id + std::string(io::kJournalSuffix)));
    if (!file) {
      // A sweep took a journal that had just been made for a cut one, or an
      // open of the project removed Temp/brumo, empty, meanwhile.
      const auto kind = file.error().kind();
      if ((kind == base::IoErrorKind::AlreadyExists || kind == base::IoErrorKind::NotFound) && attempt < 8) {
        if (record) record->end();
        continue;
      }
      return fail(std::move(file.error()));
    }
    ApplyJournal journal(shared, std::move(*id), std::move(*file), std::move(record));
    // Dropped on a failure from here on, the journal removes what it made.
    auto written = journal.journal_->write_all(secret_text(secret) + "\n");
    if (written) written = journal.journal_->sync_all();
    if (!written) return std::unexpected(std::move(written.error()));
    for (const auto& sub :
         {journal.remove_folder(), journal.install_folder(), journal.stage_folder(), journal.aside_folder()}) {
      if (auto made = io.create_dir_all(sub); !made) return std::unexpected(std::move(made.error()));
    }
    return journal;
  }
}

base::IoResult<void> ApplyJournal::decide_and_run(std::vector<Swap> plan, std::optional<std::uint64_t> held_until) {
  const std::string text = plan_text(plan, held_until);
  // A plan the next open could not read back would leave it unable to finish.
  if (auto read = read_plan(text, work_); !read || read->swaps != plan || read->held_until != held_until) {
    return base::io_error(base::IoErrorKind::InvalidInput, "a package change's plan does not read back whole");
  }
  // Once decided, a missing incoming entry reads as moved in: each must be
  // there before.
  for (const auto& swap : plan) {
    if (!swap.incoming) continue;
    auto waiting = exists(*io_, *swap.incoming);
    if (!waiting) return std::unexpected(std::move(waiting.error()));
    if (!*waiting) {
      return base::io_error(base::IoErrorKind::NotFound, fmt::format("installing {} made nothing at {}", swap.name,
                                                                     swap.incoming->generic_string()));
    }
  }
  if (auto written = journal_->write_all(text + "\n"); !written) return written;
  if (auto synced = journal_->sync_all(); !synced) return synced;
  state_ = State::Decided;
  Carried carried = carry_out(*io_, plan, false, Run::Live, [this](std::string_view line) -> base::IoResult<void> {
    if (auto written = journal_->write_all(std::string(line) + "\n"); !written) return written;
    return journal_->sync_all();
  });
  switch (carried.end) {
    case Carried::End::Forward: return {};
    case Carried::End::Back: finish(); return std::unexpected(std::move(*carried.error));
    case Carried::End::Stuck:
      // The journal and its record stay, with the folders the undo could not
      // move: the next open of the project tries again.
      state_ = State::Finished;
      journal_.reset();
      record_.reset();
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
      record_.reset();
      return;
    }
  }
  state_ = State::Finished;
  remove_all();
}

void recover_interrupted_applies(const io::EnvironmentIo& io) {
  auto listing = io.read_dir(ApplyJournal::folder());
  if (!listing) return;
  std::vector<std::string> ids;
  while (auto next = (*listing)->next()) {
    if (!*next) break;
    const std::string& name = (*next)->file_name();
    if (!name.ends_with(io::kJournalSuffix)) continue;
    const std::string id = name.substr(0, name.size() - io::kJournalSuffix.size());
    if (is_uuid(id)) ids.push_back(id);
  }
  listing->reset();
  bool finished_any = false;
  for (const auto& id : ids) {
    const fs::path journal = ApplyJournal::folder() / (id + std::string(io::kJournalSuffix));
    const fs::path work = ApplyJournal::folder() / id;
    auto file = io.open_unheld(journal);
    if (!file) {
      if (file.error().kind() != base::IoErrorKind::NotFound) leave(io, journal, work, file.error().describe());
      continue;
    }
    if (!*file) continue;  // its apply is running, or another open has it
    finished_any |= recover(io, **file, id, journal, work);
  }
  if (finished_any) remove_empty_folders(io);
}

}  // namespace brumo_vpm::unity_project
