#pragma once
// Test helpers for what a kill, or a stranger, leaves of a package change in
// a project folder: a data folder named to hold the program's records of
// package changes, a journal written by hand with a real record or none, and
// a project's state with its records saved and put back into the same folders
// (whose identity a journal's record names) as a kill at that moment left it.

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/testing/temp_dir.hpp"
#include "core/io/environment_io.hpp"

namespace brumo_vpm::unity_project::testing {

// A data folder that holds the records of package changes
// (io::set_project_write_records) for as long as it lives; the folder named
// before is named again after.
class RecordsFolder {
 public:
  RecordsFolder();
  ~RecordsFolder();
  RecordsFolder(const RecordsFolder&) = delete;
  RecordsFolder& operator=(const RecordsFolder&) = delete;

  const std::filesystem::path& path() const { return dir_.path(); }
  const io::DefaultEnvironmentIo& io() const { return *io_; }
  // The ids of the records in it, sorted.
  std::vector<std::string> records() const;

 private:
  base::testing::TempDir dir_;
  std::shared_ptr<io::DefaultEnvironmentIo> io_;
  std::shared_ptr<const io::DefaultEnvironmentIo> previous_;
};

// A journal in a project folder, written by write(): by default decided,
// with a record naming it in that folder and carrying its secret. Each
// setter makes it stray from that.
class JournalBuilder {
 public:
  // A journal with a new id in `project`.
  explicit JournalBuilder(std::filesystem::path project);

  const std::string& id() const { return id_; }
  // "Temp/brumo/<id>" and "Temp/brumo/<id>.journal", relative to the project.
  std::string work() const;
  std::string journal() const;

  // The record goes into `data` (none: no record), naming `project_folder`
  // (none: the journal's own project).
  JournalBuilder& recorded_in(const io::EnvironmentIo* data,
                              std::optional<std::filesystem::path> project_folder = std::nullopt);
  // The journal carries another secret than its record.
  JournalBuilder& carries_secret(std::string secret);
  // Every line of the journal as given, in place of the secret, the plan and
  // the notes.
  JournalBuilder& text(std::string whole);
  // The plan's swaps, each a JSON object's text; "<work>" in them stands for
  // the work folder. With none, and no plan_line(), the change is undecided.
  JournalBuilder& swap(std::string object);
  // A package swap as an apply writes it, with or without an incoming folder.
  JournalBuilder& package(std::string_view name, bool incoming);
  // A legacy asset's swap and its ".meta" companion's, in `slot`.
  JournalBuilder& legacy(std::string_view path, int slot);
  // The plan line as given ("<work>" replaced).
  JournalBuilder& plan_line(std::string line);
  JournalBuilder& note(std::string line);
  // A file of the work folder, `relative` to it.
  JournalBuilder& work_file(std::string relative, std::string bytes);

  // Writes the record (if any), the journal, and, unless text() gave the
  // journal's lines, the work folder with its four folders as an apply makes
  // it; then the work folder's files.
  void write() const;

 private:
  std::string with_work(std::string_view text) const;

  std::filesystem::path project_;
  std::string id_;
  std::string secret_;
  const io::EnvironmentIo* data_ = nullptr;
  bool recorded_ = true;
  std::optional<std::filesystem::path> recorded_project_;
  std::optional<std::string> carried_secret_;
  std::optional<std::string> text_;
  std::vector<std::string> swaps_;
  std::optional<std::string> plan_line_;
  std::vector<std::string> notes_;
  std::vector<std::pair<std::string, std::string>> work_files_;
};

// A project folder and a records folder as they stand, saved aside, to be put
// back into the very same folders later (their identity kept), as a kill at
// the moment of the save leaves them.
class SavedState {
 public:
  SavedState(std::filesystem::path project, const RecordsFolder& records);
  // Empties both folders and copies what was saved back into them.
  void put_back() const;

 private:
  std::filesystem::path project_;
  std::filesystem::path records_;
  base::testing::TempDir saved_;
};

}  // namespace brumo_vpm::unity_project::testing
