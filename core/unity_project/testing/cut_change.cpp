/*
 * Test helpers that put a project on disk in the state a change leaves when it is cut off midway.
 * RecordsFolder redirects the process-wide write records to a temporary folder for as long as it
 * lives. JournalBuilder collects settings through chained calls and touches the disk only in
 * write(), which leaves a record, a journal and a work folder. SavedState copies the project and
 * the records so that a test can return to the same state after each attempt.
 */
#include "core/unity_project/testing/cut_change.hpp"

#include <algorithm>
#include <fstream>
#include <stdexcept>

#include <fmt/format.h>

#include "base/hex.hpp"
#include "base/random.hpp"
#include "core/io/temporary_entry.hpp"

namespace brumo_vpm::unity_project::testing {

namespace fs = std::filesystem;

namespace {

void replace_all(std::string& text, std::string_view what, std::string_view with) {
  // The search resumes behind the inserted text, so a replacement that contains `what` is not
  // replaced again.
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + with.size())) {
    text.replace(at, what.size(), with);
  }
}

// Empties `folder` (made if missing) and copies the content of `from` into it.
void refill(const fs::path& folder, const fs::path& from) {
  fs::create_directories(folder);
  for (const auto& entry : fs::directory_iterator(folder)) fs::remove_all(entry.path());
  // If nothing was saved, the folder stays behind empty.
  if (!fs::exists(from)) return;
  fs::copy(from, folder, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
}

}  // namespace

RecordsFolder::RecordsFolder()
    : io_(std::make_shared<io::DefaultEnvironmentIo>(dir_.path())), previous_(io::project_write_records()) {
  // The setting is shared by the whole process and the destructor restores the one found here, so
  // nested instances must end in reverse order.
  io::set_project_write_records(io_);
}

RecordsFolder::~RecordsFolder() { io::set_project_write_records(previous_); }

std::vector<std::string> RecordsFolder::records() const {
  std::vector<std::string> ids;
  const fs::path folder = dir_ / io::kUnfinishedFolder;
  // With an error code, a folder that does not exist yet gives an empty list instead of an
  // exception.
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(folder, error)) ids.push_back(entry.path().filename().string());
  // Directory order is unspecified; sorting lets tests compare the list directly.
  std::sort(ids.begin(), ids.end());
  return ids;
}

JournalBuilder::JournalBuilder(fs::path project) : project_(std::move(project)) {
  auto id = base::uuid_v4();
  auto secret = base::random_bytes(32);
  if (!id || !secret) throw std::runtime_error("no random bytes");
  id_ = std::move(*id);
  secret_ = base::to_hex(*secret);
}

// Relative to the project and joined with "/", because the same text goes into the journal's JSON.
std::string JournalBuilder::work() const { return std::string(io::kProjectWorkFolder) + "/" + id_; }

std::string JournalBuilder::journal() const { return work() + std::string(io::kJournalSuffix); }

// A null `data` turns the record off. The folder, when given, is what the record names instead of
// the project.
JournalBuilder& JournalBuilder::recorded_in(const io::EnvironmentIo* data, std::optional<fs::path> project_folder) {
  data_ = data;
  recorded_ = data != nullptr;
  recorded_project_ = std::move(project_folder);
  return *this;
}

// Changes only the secret in the journal; the record still gets secret_, so the two can be made to
// differ.
JournalBuilder& JournalBuilder::carries_secret(std::string secret) {
  carried_secret_ = std::move(secret);
  return *this;
}

// Takes the place of the secret line, the plan and the notes, and write() then makes no standard
// work subfolders.
JournalBuilder& JournalBuilder::text(std::string whole) {
  text_ = std::move(whole);
  return *this;
}

JournalBuilder& JournalBuilder::swap(std::string object) {
  swaps_.push_back(std::move(object));
  return *this;
}

// "<work>" stays in the text until write() fills in the work folder. The object is left open so
// that "incoming" can be added before the closing brace.
JournalBuilder& JournalBuilder::package(std::string_view name, bool incoming) {
  std::string object =
      fmt::format(R"({{"kind":"package","name":"{0}","path":"Packages/{0}","aside":"<work>/remove/{0}")", name);
  if (incoming) object += fmt::format(R"(,"incoming":"<work>/install/{}")", name);
  return swap(object + "}");
}

JournalBuilder& JournalBuilder::legacy(std::string_view path, int slot) {
  // Without a "/" rfind gives npos, and npos + 1 wraps to 0, so the name is the whole path. For
  // "Assets/Old/a.cs" in slot 2, the file goes to "<work>/aside/2/a.cs" and its companion to
  // "<work>/aside/2/a.cs.meta".
  const std::string_view name = path.substr(path.rfind('/') + 1);
  swap(
      fmt::format(R"({{"kind":"legacy","name":"{0}","path":"{0}","aside":"<work>/aside/{1}/{2}"}})", path, slot, name));
  return swap(fmt::format(R"({{"kind":"legacy-companion","name":"{0}.meta","path":"{0}.meta",)"
                          R"("aside":"<work>/aside/{1}/{2}.meta"}})",
                          path, slot, name));
}

JournalBuilder& JournalBuilder::plan_line(std::string line) {
  plan_line_ = std::move(line);
  return *this;
}

// Notes follow the plan in the order added and are written as given, without filling in "<work>".
JournalBuilder& JournalBuilder::note(std::string line) {
  notes_.push_back(std::move(line));
  return *this;
}

JournalBuilder& JournalBuilder::work_file(std::string relative, std::string bytes) {
  work_files_.emplace_back(std::move(relative), std::move(bytes));
  return *this;
}

std::string JournalBuilder::with_work(std::string_view text) const {
  std::string out(text);
  replace_all(out, "<work>", work());
  return out;
}

void JournalBuilder::write() const {
  if (recorded_) {
    const io::EnvironmentIo* data = data_;
    const auto named = io::project_write_records();
    // A null here means recorded_in was not called, since calling it with null clears recorded_.
    // `named` stays in scope because `data` may point at what it holds.
    if (data == nullptr) data = named.get();
    if (data == nullptr) throw std::runtime_error("a recorded journal needs a records folder");
    const fs::path folder = recorded_project_ ? *recorded_project_ : project_;
    auto identity = io::folder_identity(folder);
    if (!identity) throw std::runtime_error("no identity of " + folder.string());
    // Dropped unended, as a kill leaves it.
    auto record = io::WorkRecord::announce(*data, {fs::absolute(folder), *identity, id_, secret_});
    if (!record) throw std::runtime_error("no record: " + record.error().describe());
  }
  std::string text;
  if (text_) {
    text = *text_;
  } else {
    text = fmt::format(R"({{"secret":"{}"}})", carried_secret_ ? *carried_secret_ : secret_) + "\n";
    if (plan_line_) {
      // A given plan line wins over the collected swaps. With neither, the journal holds just the
      // secret and any notes.
      text += with_work(*plan_line_) + "\n";
    } else if (!swaps_.empty()) {
      text += with_work(fmt::format(R"({{"swaps":[{}]}})", fmt::join(swaps_, ","))) + "\n";
    }
    for (const auto& line : notes_) text += line + "\n";
  }
  const fs::path journal_path = project_ / journal();
  fs::create_directories(journal_path.parent_path());
  {
    // Binary mode keeps each "\n" a single byte on Windows too. The block closes the stream, so
    // the journal is complete before the work folder is filled.
    std::ofstream out(journal_path, std::ios::binary | std::ios::trunc);
    out << text;
  }
  // A journal that carries its secret was made with its work folder.
  if (!text_) {
    for (const char* sub : {"install", "remove", "stage", "aside"}) fs::create_directories(project_ / work() / sub);
  }
  // Comes last and makes missing parents itself, so files can be placed even when the journal text
  // was given whole.
  for (const auto& [relative, bytes] : work_files_) {
    const fs::path file = project_ / work() / relative;
    fs::create_directories(file.parent_path());
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out << bytes;
  }
}

SavedState::SavedState(fs::path project, const RecordsFolder& records)
    : project_(std::move(project)), records_(records.path() / io::kUnfinishedFolder) {
  fs::copy(project_, saved_ / "project", fs::copy_options::recursive | fs::copy_options::copy_symlinks);
  // There may be no records yet; put_back then empties the records folder, which restores that
  // state.
  if (fs::exists(records_)) fs::copy(records_, saved_ / "records", fs::copy_options::recursive);
}

// Leaves the saved copy untouched, so it can be called again for each attempt.
void SavedState::put_back() const {
  refill(project_, saved_ / "project");
  refill(records_, saved_ / "records");
}

}  // namespace brumo_vpm::unity_project::testing
