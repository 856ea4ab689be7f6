/*
 * Tests the commands that open paths and links and pick folders, along with the hostname check.
 * Calls go through the dispatcher as JSON, while the desktop is replaced: a recording opener takes
 * what would be opened, and a scripted dialog answers the folder picker. HOME points into the
 * temporary folder, since the home folder is the last resort for both paths and dialogs.
 */
#include "app/commands/util.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

#include "app/commands/tests/call_helper.hpp"
#include "app/platform/dialogs.hpp"
#include "app/platform/shell_open.hpp"
#include "base/log.hpp"
#include "base/testing/temp_dir.hpp"

namespace quelb::commands {
namespace {

namespace fs = std::filesystem;
using testing::call;

class UtilCommandsTest : public ::testing::Test {
 protected:
  UtilCommandsTest() {
    register_util_commands(dispatcher_);
    dispatcher_.states().manage<platform::ShellOpener>(opener_);
    // Copied into a string, because setenv may invalidate the pointer getenv returned.
    if (const char* home = std::getenv("HOME")) old_home_ = home;
    ::setenv("HOME", (dir_ / "home").c_str(), 1);
  }
  ~UtilCommandsTest() override {
    if (old_home_) ::setenv("HOME", old_home_->c_str(), 1);
  }

  // The path goes into the JSON unescaped, so it must contain no quotes or backslashes.
  Answer open(const fs::path& path, std::string_view option) {
    return *call(dispatcher_, "util_open",
                 R"({"path":")" + path.string() + R"(","ifNotExists":")" + std::string(option) + "\"}");
  }

  base::ScopedLogCapture log_;
  base::testing::TempDir dir_;
  std::optional<std::string> old_home_;
  std::shared_ptr<platform::RecordingOpener> opener_ = std::make_shared<platform::RecordingOpener>();
  Dispatcher dispatcher_{{.version = "1.1.10", .workers = 2}};
};

TEST_F(UtilCommandsTest, OpensAPathOrWhatItsOptionSays) {
  dir_.write("project/file.txt", "x");
  struct Row {
    fs::path path;
    std::string option;
    std::string answer;
    std::optional<fs::path> opened;
  };
  // OpenParentIfNotExists climbs until something exists: from project/missing/deeper it passes the
  // absent "missing" and opens project. A relative path with no existing parent ends at the home
  // folder. CreateFolderIfNotExists opens an existing folder as it is and otherwise makes the
  // entire chain.
  const Row rows[] = {
      {dir_ / "project/file.txt", "ErrorIfNotExists", "null", dir_ / "project/file.txt"},
      {dir_ / "project/missing", "ErrorIfNotExists", R"({"type":"Unrecoverable","message":"Path does not exist"})",
       std::nullopt},
      {dir_ / "project/missing/deeper", "OpenParentIfNotExists", "null", dir_ / "project"},
      {"relative/missing", "OpenParentIfNotExists", "null", dir_ / "home"},
      {dir_ / "project", "CreateFolderIfNotExists", "null", dir_ / "project"},
      {dir_ / "made/a/chain", "CreateFolderIfNotExists", "null", dir_ / "made/a/chain"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.path.string() + " " + row.option);
    // The opener keeps its list over all rows, so a row must add exactly one entry or none.
    const auto before = opener_->opened().size();
    EXPECT_EQ(open(row.path, row.option).json, row.answer);
    auto opened = opener_->opened();
    if (row.opened) {
      ASSERT_EQ(opened.size(), before + 1);
      EXPECT_EQ(opened.back(), row.opened->string());
    } else {
      EXPECT_EQ(opened.size(), before);
    }
  }
  EXPECT_TRUE(fs::is_directory(dir_ / "made/a/chain"));
}

TEST_F(UtilCommandsTest, AFolderThatCannotBeMadeIsALocalizedError) {
  // A file in the folder's place makes creation fail even for root, which a folder without write
  // permission would not.
  dir_.write("blocker", "a file where a folder should go");
  const auto answer = open(dir_ / "blocker/sub", "CreateFolderIfNotExists").json;
  // Only the start is compared, as the rest is the system's error text.
  EXPECT_TRUE(answer.starts_with(R"({"type":"Localizable","id":"general:error:failed to create dir","args":{"err":")"))
      << answer;
  EXPECT_TRUE(opener_->opened().empty());
}

TEST_F(UtilCommandsTest, AFailureToOpenIsTheOsError) {
  // ENOENT is error 2 on Linux, which gives the "os error 2" in the expected message.
  opener_->fail_with(base::IoError::from_errno(ENOENT, "failed to start xdg-open"));
  EXPECT_EQ(
      open(dir_.path(), "ErrorIfNotExists").json,
      R"x({"type":"Unrecoverable","message":"failed to start xdg-open: No such file or directory (os error 2)"})x");
}

TEST_F(UtilCommandsTest, OpensOnlyLinksOfTheAllowedSchemesAsWritten) {
  const std::string refused = R"({"type":"Unrecoverable","message":"Bad URL or bad scheme"})";
  struct Row {
    const char* command;
    const char* url;
    bool opened;
  };
  // The plain command takes http and https in either case. The nocheck one takes unityhub as well,
  // but still refuses other schemes and text that is no URL.
  const Row rows[] = {
      {"util_open_url", "HTTPS://Example.com/a b", true},
      {"util_open_url", "http://example.com", true},
      {"util_open_url", "file:///etc/passwd", false},
      {"util_open_url", "mailto:a@example.com", false},
      {"util_open_url", "diz://vpm/addRepo?url=https://r.example", false},
      {"util_open_url", "example.com/no-scheme", false},
      {"util_open_url", "unityhub://2022.3.22f1/887be4894c44", false},
      {"util_open_url_nocheck", "unityhub://2022.3.22f1/887be4894c44", true},
      {"util_open_url_nocheck", "https://unity.com/releases", true},
      {"util_open_url_nocheck", "file:///usr/bin/xterm", false},
      {"util_open_url_nocheck", "steam://run/1", false},
      {"util_open_url_nocheck", "not a url", false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(std::string(row.command) + " " + row.url);
    const auto before = opener_->opened().size();
    auto answer = call(dispatcher_, row.command, R"({"url":")" + std::string(row.url) + "\"}");
    EXPECT_EQ(answer->json, row.opened ? "null" : refused);
    auto opened = opener_->opened();
    ASSERT_EQ(opened.size(), before + (row.opened ? 1 : 0));
    if (row.opened) {
      // For the first row the parser's form would have a lowercase scheme and host and %20 for the
      // space.
      EXPECT_EQ(opened.back(), row.url);  // not the parser's form
    }
  }
}

// A single byte of 0x80 or above is enough. The empty name has none and so is not bad.
TEST(BadHostname, IsAnyByteOutsideAscii) {
  EXPECT_FALSE(is_bad_hostname("build-host-01"));
  EXPECT_FALSE(is_bad_hostname(""));
  EXPECT_TRUE(is_bad_hostname("caf\xC3\xA9"));
  EXPECT_TRUE(is_bad_hostname("\xE5\x90\x8D\xE5\x89\x8D"));
}

// Answers the folder pickers from a list.
class ListedDialogs final : public platform::Dialogs {
 public:
  explicit ListedDialogs(std::vector<std::optional<fs::path>> answers) : answers_(std::move(answers)) {}
  std::optional<fs::path> pick_file(const platform::DialogRequest&) override { return std::nullopt; }
  std::vector<fs::path> pick_files(const platform::DialogRequest&) override { return {}; }
  std::vector<fs::path> pick_folders(const platform::DialogRequest&) override { return {}; }
  // Notes where each dialog would have started, then hands out the answers in order. Once they are
  // used up it behaves like a user who cancels.
  std::optional<fs::path> pick_folder(const platform::DialogRequest& request) override {
    start_folders.push_back(request.start_folder);
    if (next_ == answers_.size()) return std::nullopt;
    return answers_[next_++];
  }
  std::optional<fs::path> save_file(const platform::DialogRequest&) override { return std::nullopt; }

  std::vector<fs::path> start_folders;

 private:
  std::vector<std::optional<fs::path>> answers_;
  std::size_t next_ = 0;
};

// The dialog starts in `current`, its nearest existing ancestor, or the home
// folder, and its answer comes back as the user gave it.
TEST_F(UtilCommandsTest, PickingAFolderStartsNearCurrentAndAnswersWhatTheUserChose) {
  fs::create_directories(dir_ / "home");
  fs::create_directories(dir_ / "work/sub");
  // Folders that exist: the program takes no folder that is not there.
  const std::string not_utf8 = (dir_ / "bad\xff").native();
  // The slash at the end shows that the choice is returned unnormalized.
  const std::string chosen = (dir_ / "My Projects").native() + "/";
  fs::create_directories(not_utf8);
  fs::create_directories(chosen);
  auto dialogs = std::make_shared<ListedDialogs>(
      std::vector<std::optional<fs::path>>{std::nullopt, fs::path(not_utf8), fs::path(chosen)});
  platform::set_dialogs(dialogs);
  struct Row {
    fs::path current;
    std::string expected;
    fs::path start;
  };
  // Row and dialog answer belong together by position, so reordering one list means reordering the
  // other. In the second row two levels are missing, and the dialog starts in work.
  const Row rows[] = {
      {"", R"({"type":"NoFolderSelected"})", dir_ / "home"},
      {dir_ / "work/gone/deeper", R"({"type":"InvalidSelection"})", dir_ / "work"},
      {dir_ / "work/sub", R"({"type":"Successful","new_path":")" + chosen + R"("})", dir_ / "work/sub"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.current);
    const std::string args = R"({"current":")" + row.current.string() + "\"}";
    EXPECT_EQ(call(dispatcher_, "util_pick_directory", args)->json, row.expected);
    ASSERT_FALSE(dialogs->start_folders.empty());
    EXPECT_EQ(dialogs->start_folders.back(), row.start);
  }
  // The dialogs are set for the whole process, so they are removed before another test can meet
  // them.
  platform::set_dialogs(nullptr);
}

}  // namespace
}  // namespace quelb::commands
