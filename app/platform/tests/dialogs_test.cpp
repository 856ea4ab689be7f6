// What a dialog's answer may be: the check every answer gets before a command
// sees it, on a small disk of real files, folders, a FIFO, a socket and links.

#include "app/platform/dialogs.hpp"

#include <gtest/gtest.h>

#include "base/log.hpp"
#include "base/testing/fifo_and_socket.hpp"
#include "base/testing/temp_dir.hpp"

namespace quelb::platform {
namespace {

namespace fs = std::filesystem;
using base::testing::TempDir;

// The filter the tests below share; a file passes it by its name alone, whatever its content.
const FileFilter kUnityPackage{"Unity Package", {"*.unitypackage"}};

// Builds a fresh folder tree for each test that uses it, so no test sees what another left.
class DialogAnswers : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_.write("Assets/tool.unitypackage", "x");
    dir_.write("Assets/Extra.UNITYPACKAGE", "x");
    dir_.write("Assets/notes.txt", "x");
    // The folder, the FIFO and the socket all carry the extension the filter wants, so a refusal
    // of them can only come from what they are, not from their names.
    fs::create_directories(dir_ / "Assets/Folder.unitypackage");
    base::testing::make_fifo(dir_ / "Assets/pipe.unitypackage");
    base::testing::make_unix_socket(dir_ / "Assets/socket.unitypackage");
    // Four links for four cases: to a fitting file, to a file whose own name does not fit, to
    // nothing ("Assets/gone" is never made), and to a folder.
    fs::create_symlink(dir_ / "Assets/tool.unitypackage", dir_ / "Assets/link.unitypackage");
    fs::create_symlink(dir_ / "Assets/notes.txt", dir_ / "Assets/text-link.unitypackage");
    fs::create_symlink(dir_ / "Assets/gone", dir_ / "Assets/dangling.unitypackage");
    fs::create_symlink(dir_ / "Assets/Folder.unitypackage", dir_ / "Assets/folder-link");
  }

  fs::path at(std::string_view relative) const { return dir_ / relative; }

  TempDir dir_;
};

// Runs check_choice over a table of dialog kinds, filters and chosen paths, each with the refusal
// it must give.
TEST_F(DialogAnswers, TakeOnlyRegularFilesOfTheFileTypeAndFoldersAsAsked) {
  struct Row {
    DialogKind kind;
    std::vector<FileFilter> filters;
    std::vector<fs::path> chosen;
    // Empty when the choice must be taken.
    std::optional<Refusal> refusal;
  };
  const std::vector<FileFilter> none;
  const std::vector<FileFilter> packages{kUnityPackage};
  // Some rows differ in one thing only, to show which rule decides: notes.txt is taken without a
  // filter and refused with one, while the FIFO is refused both ways. Two choices of the same path
  // still count as two for a dialog that takes one. For a save the parent folder matters too:
  // "Gone/new.txt" is NotFound because the folder is missing, and "notes.txt/new.txt" is
  // NotAFolder because a file stands where the folder should be.
  const Row rows[] = {
      // Files: regular files of the filter, in any letter case; a link is followed.
      {DialogKind::PickFile, packages, {at("Assets/tool.unitypackage")}, std::nullopt},
      {DialogKind::PickFile, packages, {at("Assets/Extra.UNITYPACKAGE")}, std::nullopt},
      {DialogKind::PickFile, packages, {at("Assets/link.unitypackage")}, std::nullopt},
      {DialogKind::PickFile, none, {at("Assets/notes.txt")}, std::nullopt},
      {DialogKind::PickFile, packages, {at("Assets/notes.txt")}, Refusal::NotOfTheFileType},
      {DialogKind::PickFile, packages, {"/etc/passwd"}, Refusal::NotOfTheFileType},
      {DialogKind::PickFile, packages, {at("Assets/pipe.unitypackage")}, Refusal::NotARegularFile},
      {DialogKind::PickFile, none, {at("Assets/pipe.unitypackage")}, Refusal::NotARegularFile},
      {DialogKind::PickFile, packages, {at("Assets/socket.unitypackage")}, Refusal::NotARegularFile},
      {DialogKind::PickFile, none, {"/dev/zero"}, Refusal::NotARegularFile},
      {DialogKind::PickFile, packages, {at("Assets/Folder.unitypackage")}, Refusal::NotAFile},
      {DialogKind::PickFile, packages, {at("Assets/dangling.unitypackage")}, Refusal::NotFound},
      {DialogKind::PickFile, packages, {at("Assets/missing.unitypackage")}, Refusal::NotFound},
      {DialogKind::PickFile, none, {"Assets/notes.txt"}, Refusal::NotAbsolute},
      {DialogKind::PickFile, none, {}, Refusal::NoChoice},
      {DialogKind::PickFile, none, {at("Assets/notes.txt"), at("Assets/notes.txt")}, Refusal::OneOnly},
      // The link's own name fits; what it leads to is a regular file.
      {DialogKind::PickFile, packages, {at("Assets/text-link.unitypackage")}, std::nullopt},
      // Several files: each must do.
      {DialogKind::PickFiles,
       packages,
       {at("Assets/tool.unitypackage"), at("Assets/Extra.UNITYPACKAGE")},
       std::nullopt},
      {DialogKind::PickFiles,
       packages,
       {at("Assets/tool.unitypackage"), at("Assets/pipe.unitypackage")},
       Refusal::NotARegularFile},
      // Folders: only folders, a link to one too.
      {DialogKind::PickFolder, none, {at("Assets")}, std::nullopt},
      {DialogKind::PickFolder, none, {at("Assets/folder-link")}, std::nullopt},
      {DialogKind::PickFolder, none, {at("Assets/notes.txt")}, Refusal::NotAFolder},
      {DialogKind::PickFolder, none, {at("Assets/pipe.unitypackage")}, Refusal::NotAFolder},
      {DialogKind::PickFolders, none, {at("Assets"), at("Assets/Folder.unitypackage")}, std::nullopt},
      {DialogKind::PickFolders, none, {at("Assets"), at("Gone")}, Refusal::NotFound},
      // Saves: a free name in a folder, or a regular file to replace.
      {DialogKind::SaveFile, none, {at("Assets/new.txt")}, std::nullopt},
      {DialogKind::SaveFile, none, {at("Assets/notes.txt")}, std::nullopt},
      {DialogKind::SaveFile, none, {at("Assets/pipe.unitypackage")}, Refusal::NotARegularFile},
      {DialogKind::SaveFile, none, {"/dev/null"}, Refusal::NotARegularFile},
      {DialogKind::SaveFile, none, {at("Assets/Folder.unitypackage")}, Refusal::NotAFile},
      {DialogKind::SaveFile, none, {at("Gone/new.txt")}, Refusal::NotFound},
      {DialogKind::SaveFile, none, {at("Assets/notes.txt/new.txt")}, Refusal::NotAFolder},
      {DialogKind::SaveFile, none, {"/"}, Refusal::NotAFile},
  };
  for (const auto& row : rows) {
    // Names the kind and the first path in a failure, since all rows share the same check below;
    // an empty choice has no front() to show.
    SCOPED_TRACE(std::string(to_string(row.kind)) + " " +
                 (row.chosen.empty() ? "(none)" : row.chosen.front().string()));
    const auto refusal = check_choice(row.kind, {.filters = row.filters}, row.chosen);
    // Compared as words, so a failure prints the two refusals by name, and a taken choice reads
    // "taken" on either side.
    EXPECT_EQ(refusal ? to_string(*refusal) : "taken", row.refusal ? to_string(*row.refusal) : "taken");
  }
}

// A pattern must cover the whole name, without regard to letter case, and its dot stands for a dot
// only: "tool.unitypackage.txt" and "toolunitypackage" both fail "*.unitypackage".
TEST(DialogFilters, MatchNamesAsTheirPatternsSay) {
  struct Row {
    std::string_view name;
    std::string_view pattern;
    bool fits;
  };
  // '*' also matches nothing, so ".unitypackage" fits, and it runs across dots and line breaks.
  // '?' takes exactly one character: "ac" has none between its ends, while the two UTF-8 bytes of
  // an accented letter count as one. That literal is split before its "c" because a hex escape
  // would otherwise read the c as a further digit.
  const Row rows[] = {
      {"tool.unitypackage", "*.unitypackage", true},
      {"TOOL.UnityPackage", "*.unitypackage", true},
      {".unitypackage", "*.unitypackage", true},
      {"tool.unitypackage.txt", "*.unitypackage", false},
      {"toolunitypackage", "*.unitypackage", false},
      {"a.b.c", "*.*", true},
      {"abc", "a?c", true},
      {"a\xc3\xa9"
       "c",
       "a?c", true},  // one character, two bytes
      {"ac", "a?c", false},
      {"new\nline.txt", "*.txt", true},
      {"x.quelbtemplate", "*.quelbtemplate", true},
      {"anything", "*", true},
      {"", "*", true},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(std::string(row.name) + " ~ " + std::string(row.pattern));
    EXPECT_EQ(fits_pattern(row.name, row.pattern), row.fits);
  }
  // An empty list of filters lets every name through, as a dialog without filters needs.
  EXPECT_TRUE(fits_filters("notes.txt", {}));
  // One fitting filter is enough: "a.unitypackage" fails the first and fits the second, "a.zip"
  // fails both.
  const FileFilter two[] = {{"Text", {"*.txt"}}, kUnityPackage};
  EXPECT_TRUE(fits_filters("a.unitypackage", two));
  EXPECT_FALSE(fits_filters("a.zip", two));
}

// A provider that answers one path for every dialog, as a user might type it.
class Answering final : public Dialogs {
 public:
  explicit Answering(fs::path path) : path_(std::move(path)) {}
  // Returned without any check, so when a caller of dialogs() gets less than this path, the check
  // lies between the provider and the caller.
  std::optional<fs::path> pick_file(const DialogRequest&) override { return path_; }
  std::vector<fs::path> pick_files(const DialogRequest&) override { return {path_}; }
  std::optional<fs::path> pick_folder(const DialogRequest&) override { return path_; }
  std::vector<fs::path> pick_folders(const DialogRequest&) override { return {path_}; }
  std::optional<fs::path> save_file(const DialogRequest&) override { return path_; }

 private:
  fs::path path_;
};

// Whatever the provider, a command is never handed what the dialog may not
// answer: it hears a cancel, and the log says why.
TEST_F(DialogAnswers, AnAnswerTheDialogCannotTakeReachesNoCommand) {
  // Set up before the first dialog, so that the warnings the refusals cause are there to be
  // searched at the end.
  base::ScopedLogCapture log;
  struct Row {
    fs::path answer;
    // Expected of both pick_file and pick_files; folder_taken does the same for the two folder
    // dialogs.
    bool file_taken;
    bool folder_taken;
  };
  // "/etc/passwd" is refused for its name, "/dev/zero" and the FIFO for what they are; the tool
  // file and the folder are each taken by their own kind of dialog and refused by the other.
  const Row rows[] = {
      {at("Assets/tool.unitypackage"), true, false},
      {at("Assets/pipe.unitypackage"), false, false},
      {"/dev/zero", false, false},
      {"/etc/passwd", false, false},
      {at("Assets"), false, true},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.answer);
    set_dialogs(std::make_shared<Answering>(row.answer));
    // The same request goes to the folder dialogs, where "Assets" must be taken although it does
    // not fit the filter: filters bind files only.
    const DialogRequest request{.filters = {kUnityPackage}};
    EXPECT_EQ(dialogs()->pick_file(request).has_value(), row.file_taken);
    // A refused answer reaches a caller of several files as an empty list, the same as a cancel,
    // where pick_file gives an empty optional.
    EXPECT_EQ(dialogs()->pick_files(request).size(), row.file_taken ? 1u : 0u);
    EXPECT_EQ(dialogs()->pick_folder(request).has_value(), row.folder_taken);
    EXPECT_EQ(dialogs()->pick_folders(request).size(), row.folder_taken ? 1u : 0u);
  }
  // Puts the default provider back, since the one installed is shared by the whole process and
  // would answer later tests.
  set_dialogs(nullptr);
  bool said = false;
  // One matching warning is enough; the FIFO is refused by all four dialogs, and the text sought
  // starts at its file name because the temporary folder before it varies.
  for (const auto& message : log.sink().messages(base::LogLevel::Warn)) {
    said = said || message.find("pipe.unitypackage, which it cannot take (not-a-regular-file)") != std::string::npos;
  }
  EXPECT_TRUE(said);
}

// An empty title falls back to a wording for the kind, with singular and plural kept apart; a
// title given by the command, such as "Export", replaces it.
TEST(DialogTitles, AreTheCommandsOwnElseTheKindsOwn) {
  EXPECT_EQ(dialog_title(DialogKind::PickFolder, {}), "Choose a Folder");
  EXPECT_EQ(dialog_title(DialogKind::PickFolders, {}), "Choose Folders");
  EXPECT_EQ(dialog_title(DialogKind::PickFile, {}), "Choose a File");
  EXPECT_EQ(dialog_title(DialogKind::PickFiles, {}), "Choose Files");
  EXPECT_EQ(dialog_title(DialogKind::SaveFile, {}), "Save As");
  EXPECT_EQ(dialog_title(DialogKind::SaveFile, {.title = "Export"}), "Export");
  EXPECT_EQ(refusal_text(Refusal::NotAFolder), "This is not a folder.");
}

}  // namespace
}  // namespace quelb::platform
