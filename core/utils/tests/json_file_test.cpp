/*
 * Checks loading and saving of JSON files down to the exact error text and the exact bytes on
 * disk. A load has three outcomes that must stay apart: a value, nothing at all for a missing or
 * blank file, and an error for bad content or failed IO. Saves are run once normally, creating the
 * folders they need, and then with injected faults to show that a failed save reports its error
 * and leaves the earlier file alone.
 */
#include "core/utils/json_file.hpp"

#include <gtest/gtest.h>

#include "base/testing/temp_dir.hpp"
#include "core/io/testing/faulty_environment_io.hpp"
#include "core/json/record.hpp"

namespace brumo_vpm::utils {
namespace {

namespace fs = std::filesystem;
using base::IoErrorKind;

struct Settings {
  std::vector<std::string> urls;
};

json::Result<Settings> read_settings(json::Reader& r) {
  Settings out;
  auto done = json::read_record(r, "Settings", {}, json::optional("userRepos", [&](json::Reader& r) {
                                  return json::read_seq(r, [&](json::Reader& r) -> json::Result<void> {
                                    // A fresh string for each element, moved into the list only
                                    // after its whole record has been read, so a failed element
                                    // adds nothing.
                                    std::string url;
                                    auto repo =
                                        json::read_record(r, "UserRepo", {}, json::required("url", json::into(url)));
                                    // Handing the error back lets the enclosing readers put their
                                    // position in front of it, which is how "userRepos[0].url: "
                                    // comes about.
                                    if (!repo) return repo;
                                    out.urls.push_back(std::move(url));
                                    return {};
                                  });
                                }));
  if (!done) return std::unexpected(std::move(done.error()));
  return out;
}

class TryLoadJsonTest : public ::testing::Test {
 protected:
  base::testing::TempDir dir;
  io::DefaultEnvironmentIo io{dir.path()};
};

TEST_F(TryLoadJsonTest, MissingAndBlankFilesAreAbsent) {
  dir.write("empty.json", "");
  dir.write("blank.json", std::string("\0 \0  ", 5));
  for (const char* path : {"missing.json", "missing/deeper.json", "empty.json", "blank.json"}) {
    SCOPED_TRACE(path);
    // The outer result says whether the load failed, the inner optional whether there was a
    // document. Absence is therefore a success without a value.
    auto loaded = try_load_json(io, path, read_settings);
    ASSERT_TRUE(loaded) << loaded.error().describe();
    EXPECT_FALSE(loaded->has_value());
  }
}

TEST_F(TryLoadJsonTest, Documents) {
  struct Row {
    const char* name;
    std::string content;
    std::vector<std::string> urls;  // when it loads
    const char* error;              // the message after "syntax error loading <path>: ", or nullptr
  } rows[] = {
      {"plain", R"({"userRepos":[{"url":"a"},{"url":"b"}]})", {"a", "b"}, nullptr},
      {"byte-order mark first", "\xEF\xBB\xBF{\"userRepos\":[{\"url\":\"a\"}]}", {"a"}, nullptr},
      {"text after the document", R"({"userRepos":[]} {"second": 1} garbage)", {}, nullptr},
      {"line feed only", "\n", {}, "EOF while parsing a value at line 2 column 0"},
      {"byte-order mark only", "\xEF\xBB\xBF", {}, "EOF while parsing a value at line 1 column 0"},
      {"wrong type inside a list",
       R"({"userRepos":[{"url":5}]})",
       {},
       "userRepos[0].url: invalid type: integer `5`, expected a string at line 1 column 22"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    dir.write("settings.json", row.content);
    auto loaded = try_load_json(io, "settings.json", read_settings);
    if (row.error == nullptr) {
      ASSERT_TRUE(loaded) << loaded.error().describe();
      ASSERT_TRUE(loaded->has_value());
      EXPECT_EQ((*loaded)->urls, row.urls);
    } else {
      ASSERT_FALSE(loaded);
      EXPECT_EQ(loaded.error().kind(), IoErrorKind::InvalidData);
      EXPECT_EQ(loaded.error().message(), std::string("syntax error loading settings.json: ") + row.error);
    }
  }
}

TEST_F(TryLoadJsonTest, OpenAndReadFailuresPassThrough) {
  dir.write("a.json", "{}");
  io::testing::FaultyEnvironmentIo faulty(std::make_shared<io::DefaultEnvironmentIo>(dir.path()));
  // Each fault is good for one use, so the three loads below differ: the first uses up the open
  // fault, the second opens the file and meets the read fault, the third succeeds. Reordering the
  // calls breaks the expectations.
  faulty.fail(io::testing::IoOp::Open, base::IoError(IoErrorKind::Other, "denied"), "a.json", 1);
  faulty.fail(io::testing::IoOp::Read, base::IoError(IoErrorKind::Interrupted, "broken"), "a.json", 1);
  auto open_failed = try_load_json_value(faulty, "a.json");
  ASSERT_FALSE(open_failed);
  EXPECT_EQ(open_failed.error().message(), "denied");
  auto read_failed = try_load_json_value(faulty, "a.json");
  ASSERT_FALSE(read_failed);
  EXPECT_EQ(read_failed.error().kind(), IoErrorKind::Interrupted);
  auto loaded = try_load_json_value(faulty, "a.json");
  ASSERT_TRUE(loaded);
  EXPECT_TRUE((*loaded)->is_object());
}

// A file where a folder should be is no missing file: the caller hears of it.
TEST_F(TryLoadJsonTest, APathThroughAFileIsAnError) {
  dir.write("a.json", "{}");
  // Compare "missing/deeper.json" above, where the parent does not exist at all and the result is
  // merely absent.
  auto loaded = try_load_json_value(io, "a.json/inner.json");
  ASSERT_FALSE(loaded);
  EXPECT_EQ(loaded.error().kind(), IoErrorKind::NotADirectory);
}

TEST(SaveJsonTest, CreatesTheDataFolderAndWritesTheCoreLayout) {
  base::testing::TempDir dir;
  io::DefaultEnvironmentIo io(dir / "data");
  boost::json::object value;
  value["key"] = "value";
  ASSERT_TRUE(save_json(io, "settings.json", value, io::FileSecrecy::Ordinary));
  // Pins the layout byte for byte: CRLF line ends, two spaces of indent and no line end after the
  // closing brace.
  EXPECT_EQ(dir.read("data/settings.json"), "{\r\n  \"key\": \"value\"\r\n}");

  ASSERT_TRUE(save_json(io, "brumo/nested/x.json", io::FileSecrecy::Ordinary, [](json::Writer& w) {
    w.begin_object();
    w.key("list");
    w.begin_array();
    w.end_array();
    w.end_object();
  }));
  EXPECT_EQ(dir.read("data/brumo/nested/x.json"), "{\r\n  \"list\": []\r\n}");
}

TEST(SaveJsonTest, FailedSaveKeepsThePreviousFile) {
  base::testing::TempDir dir;
  dir.write("settings.json", "previous");
  io::testing::FaultyEnvironmentIo faulty(std::make_shared<io::DefaultEnvironmentIo>(dir.path()));
  // The new content takes the target's name through a rename, so when that step fails the old
  // bytes must still be in place.
  faulty.fail(io::testing::IoOp::Rename, base::IoError(IoErrorKind::Other, "rename failed"));
  auto saved = save_json(faulty, "settings.json", boost::json::value(boost::json::object()), io::FileSecrecy::Ordinary);
  ASSERT_FALSE(saved);
  EXPECT_EQ(dir.read("settings.json"), "previous");

  // A separate wrapper, so that the rename fault above cannot be what makes this save fail.
  io::testing::FaultyEnvironmentIo no_folder(std::make_shared<io::DefaultEnvironmentIo>(dir.path()));
  no_folder.fail(io::testing::IoOp::CreateDirAll, base::IoError(IoErrorKind::Other, "no folder"));
  auto not_written = save_json(no_folder, "sub/settings.json", boost::json::value(1), io::FileSecrecy::Ordinary);
  ASSERT_FALSE(not_written);
  EXPECT_EQ(not_written.error().message(), "no folder");
  EXPECT_FALSE(fs::exists(dir / "sub"));
}

}  // namespace
}  // namespace brumo_vpm::utils
