/*
 * Checks the GUI configuration twice over: as JSON text, and as shared state kept in
 * brumo/gui-config.json. The first half feeds text to deserialize, repairs values with
 * fix_defaults and compares what serialize writes or which error comes back. The second half loads
 * a GuiConfigState from a temporary folder, takes an editable copy with load_mut, and looks at
 * get(), the files and the log after the copy is saved or dropped. The default language comes from
 * the process environment, so tests that depend on it set the environment before they build or
 * read a configuration.
 */
#include "app/state/config.hpp"

#include <cstdlib>
#include <thread>

#include <gtest/gtest.h>

#include "base/testing/temp_dir.hpp"
#include "core/io/testing/faulty_environment_io.hpp"

namespace quelb::state {
namespace {

using base::LogLevel;
using base::testing::TempDir;
using brumo_vpm::io::DefaultEnvironmentIo;
using brumo_vpm::io::testing::FaultyEnvironmentIo;
using brumo_vpm::io::testing::IoOp;

// Fixes the user's language preferences for one test.
class ScopedLanguage {
 public:
  // The three variables removed here take precedence over LANG when set, so a value left by the
  // user's shell or by an earlier test would otherwise decide the language.
  explicit ScopedLanguage(const char* lang) {
    for (const char* name : {"LANGUAGE", "LC_ALL", "LC_MESSAGES"}) ::unsetenv(name);
    ::setenv("LANG", lang, 1);
  }
};

// Compared character for character with serialize(), so key order, the two-space indentation and
// the absence of a final newline all count. The language "en" holds just because the tests using
// this text set LANG to en_US.
constexpr std::string_view kDefaultFile = R"({
  "guiHiddenRepositories": [],
  "hideLocalUserPackages": false,
  "windowSize": {
    "width": 1300,
    "height": 800
  },
  "fullscreen": false,
  "language": "en",
  "theme": "system",
  "backupFormat": "default",
  "projectSorting": "lastModified",
  "releaseChannel": "stable",
  "useQuelbForDizProtocol": false,
  "setupProcessProgress": 0,
  "defaultUnityArguments": null,
  "logsLevel": [
    "Debug",
    "Error",
    "Warn",
    "Info"
  ],
  "guiAnimation": true,
  "guiCompact": false,
  "projectViewMode": "List",
  "unityHubAccessMethod": "ReadConfig",
  "recentProjectLocations": [],
  "excludeVpmPackagesFromBackup": false,
  "favoriteTemplates": [],
  "lastUsedTemplate": null
})";

// Uses EXPECT because ASSERT needs a function returning void. On a parse error the test is marked
// failed and goes on with a plain GuiConfig, so the result is not dereferenced when it holds an
// error.
GuiConfig read(std::string_view text) {
  auto config = GuiConfig::deserialize(text);
  EXPECT_TRUE(config) << config.error().to_string();
  return config ? *config : GuiConfig{};
}

TEST(GuiConfigFile, DefaultRecordIsWrittenWithAllKeysInOrder) {
  ScopedLanguage lang("en_US.UTF-8");
  EXPECT_EQ(GuiConfig::default_config().serialize(), kDefaultFile);
  // Missing keys take their default values, so an empty object equals the full default record.
  EXPECT_EQ(read("{}"), GuiConfig::default_config());
  EXPECT_EQ(read(kDefaultFile), GuiConfig::default_config());
}

TEST(GuiConfigFile, KeysInAnyOrderUnknownKeysDroppedAndWrittenBackInOrder) {
  ScopedLanguage lang("en_US.UTF-8");
  std::string_view text = R"( {"lastUsedTemplate":"t1","unknown":{"deep":[1,{"x":null}]},
    "favoriteTemplates":["f"],"recentProjectLocations":["/p/ü"],"guiCompact":true,
    "windowSize":{"height":600,"width":900},"guiHiddenRepositories":["a","b","a"],"language":"ja",
    "setupProcessProgress":4294967295,"logsLevel":[],"defaultUnityArguments":[]}
  )";
  // Covers input that is valid but untidy: window height before width, a repeated repository, an
  // unknown key with nested content that has to be skipped whole, and 4294967295, the largest
  // value a u32 can hold.
  GuiConfig config = read(text);
  // The hidden repositories behave as an ordered set: "a","b","a" keeps the first "a" and drops
  // the repeat.
  EXPECT_EQ(config.gui_hidden_repositories.to_vector(), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(config.window_size, (WindowSize{900, 600}));
  EXPECT_EQ(config.setup_process_progress, 4294967295u);
  EXPECT_TRUE(config.logs_level.empty());
  // An empty argument list is not the same as null: [] gives a value that is present and empty,
  // and it must be written back as [] and not as null.
  ASSERT_TRUE(config.default_unity_arguments);
  EXPECT_TRUE(config.default_unity_arguments->empty());
  std::string written = config.serialize();
  EXPECT_TRUE(written.starts_with("{\n  \"guiHiddenRepositories\": [\n    \"a\",\n    \"b\"\n  ],\n")) << written;
  EXPECT_NE(written.find("\"defaultUnityArguments\": [],\n"), std::string::npos);
  EXPECT_NE(written.find("\"recentProjectLocations\": [\n    \"/p/ü\"\n  ],"), std::string::npos);
  EXPECT_NE(written.find("\"lastUsedTemplate\": \"t1\"\n}"), std::string::npos);
  EXPECT_EQ(written.find("unknown"), std::string::npos);
  // Reading the written text again must give an equal record, so nothing kept in memory is lost on
  // the way to the file.
  EXPECT_EQ(read(written), config);
}

TEST(GuiConfigFile, ValuesKeptAsGiven) {
  ScopedLanguage lang("en_US.UTF-8");
  GuiConfig config = read(R"({"logsLevel":["Debug","Debug",{"Trace":null}],"defaultUnityArguments":null,
                              "unityHubAccessMethod":{"CallHub":null},"theme":"","lastUsedTemplate":null})");
  // Unlike the hidden repositories, log levels keep their repeats. A variant may be written as a
  // plain string or as an object with the name as key and null as value, as with Trace here and
  // CallHub below.
  EXPECT_EQ(config.logs_level, (std::vector<LogLevel>{LogLevel::Debug, LogLevel::Debug, LogLevel::Trace}));
  EXPECT_FALSE(config.default_unity_arguments);
  EXPECT_EQ(config.unity_hub_access_method, UnityHubAccessMethod::CallHub);
  EXPECT_FALSE(config.last_used_template);
  config.fix_defaults();
  // fix_defaults leaves an empty theme alone, while an empty language, backup format or project
  // sorting is replaced (see FixDefaults).
  EXPECT_EQ(config.theme, "");
}

TEST(GuiConfigFile, ArrayForms) {
  ScopedLanguage lang("en_US.UTF-8");
  // An array gives the fields by position, in the order in which the keys are written. This one
  // stops after the fifth, so the theme and everything behind it take their defaults. The nested
  // window size is positional as well: width 640, then height 480.
  GuiConfig config = read(R"([["r"], true, [640, 480], true, "de"])");
  EXPECT_EQ(config.gui_hidden_repositories.to_vector(), std::vector<std::string>{"r"});
  EXPECT_TRUE(config.hide_local_user_packages);
  EXPECT_EQ(config.window_size, (WindowSize{640, 480}));
  EXPECT_TRUE(config.fullscreen);
  EXPECT_EQ(config.language, "de");
  EXPECT_EQ(config.theme, "system");
  // One element for each of the 21 keys. The surplus case below cuts off the closing bracket and
  // appends ",1]", which makes a 22nd element that no field can take.
  std::string all =
      "[[],false,[1,2],false,\"en\",\"dark\",\"zip-fast\",\"name\",\"beta\",true,31,null,[],false,true,"
      "\"Grid\",\"CallHub\",[],true,[],null]";
  EXPECT_EQ(read(all).project_view_mode, "Grid");
  auto surplus = GuiConfig::deserialize(all.substr(0, all.size() - 1) + ",1]");
  ASSERT_FALSE(surplus);
  EXPECT_EQ(surplus.error().message(), "trailing characters");
}

TEST(GuiConfigFile, FixDefaults) {
  struct Row {
    std::string_view text;
    std::string_view language;
    std::string_view backup_format;
    std::string_view project_sorting;
  };
  ScopedLanguage lang("de_DE.UTF-8");
  // The empty language falls back to the preference set above, de_DE, and so becomes "de". The old
  // code zh_cn is renamed to zh_hans, while zh_hant and fr are kept. An empty backup format or
  // sorting becomes the default, and a filled one stays as it is.
  for (const Row& row : {
           Row{R"({"language":""})", "de", "default", "lastModified"},
           Row{R"({"language":"zh_cn"})", "zh_hans", "default", "lastModified"},
           Row{R"({"language":"zh_hant","backupFormat":"","projectSorting":""})", "zh_hant", "default", "lastModified"},
           Row{R"({"language":"fr","backupFormat":"zip-best","projectSorting":"nameReversed"})", "fr", "zip-best",
               "nameReversed"},
       }) {
    SCOPED_TRACE(row.text);
    GuiConfig config = read(row.text);
    config.fix_defaults();
    EXPECT_EQ(config.language, row.language);
    EXPECT_EQ(config.backup_format, row.backup_format);
    EXPECT_EQ(config.project_sorting, row.project_sorting);
  }
}

TEST(GuiConfigFile, UnreadableFiles) {
  struct Row {
    std::string_view text;
    std::string_view error;
  };
  // Errors start with the path of the field and end with the position of the last character read.
  // In the first row the key and its colon end at column 24, so -1 fills columns 25 and 26 and the
  // error names 26. A repeated key is refused at the end of its name, column 20, before its value
  // is read. A missing field is noticed at the closing brace of its own object, column 25.
  for (const Row& row : {
           Row{R"({"setupProcessProgress":-1})",
               "setupProcessProgress: invalid value: integer `-1`, expected u32 at line 1 column 26"},
           Row{R"({"setupProcessProgress":4294967296})",
               "setupProcessProgress: invalid value: integer `4294967296`, expected u32 at line 1 column 34"},
           Row{R"({"setupProcessProgress":1.5})",
               "setupProcessProgress: invalid type: floating point `1.5`, expected u32 at line 1 column 27"},
           Row{R"({"windowSize":{"width":1}})", "windowSize: missing field `height` at line 1 column 25"},
           Row{R"({"theme":"a","theme":"b"})", "duplicate field `theme` at line 1 column 20"},
           Row{R"({"theme":null})", "theme: invalid type: null, expected a string at line 1 column 13"},
           Row{R"({"fullscreen":1})", "fullscreen: invalid type: integer `1`, expected a boolean at line 1 column 15"},
           Row{R"({"logsLevel":["info"]})",
               "logsLevel[0]: unknown variant `info`, expected one of `Error`, `Warn`, `Info`, `Debug`, `Trace` at "
               "line 1 column 20"},
           Row{R"({"unityHubAccessMethod":"Other"})",
               "unityHubAccessMethod: unknown variant `Other`, expected `ReadConfig` or `CallHub` at line 1 "
               "column 31"},
           Row{"{} x", "trailing characters at line 1 column 4"},
           Row{"\n", "EOF while parsing a value at line 2 column 0"},
           Row{"7", "invalid type: integer `7`, expected struct GuiConfig at line 1 column 1"},
       }) {
    SCOPED_TRACE(row.text);
    auto config = GuiConfig::deserialize(row.text);
    ASSERT_FALSE(config);
    EXPECT_EQ(config.error().to_string(), row.error);
  }
}

TEST(GuiConfigFile, DefaultLanguageFromPreferences) {
  struct Row {
    std::vector<std::string> preferred;
    std::string_view language;
  };
  // Preferences are tried in order and those without a translation are skipped: fr-FR is passed
  // over and de-DE gives "de". The region does not matter, so zh-TW gives zh_hans too. A mere
  // first letter such as "j" does not match "ja", and "EN-us" does not stop the search before
  // "de". When nothing matches, or the list is empty, the answer is "en".
  for (const Row& row : {
           Row{{"fr-FR", "de-DE"}, "de"},
           Row{{"zh-TW"}, "zh_hans"},
           Row{{"ko-KR"}, "en"},
           Row{{"j", "ja_JP.UTF-8"}, "ja"},
           Row{{"C"}, "en"},
           Row{{}, "en"},
           Row{{"EN-us", "de"}, "de"},
       }) {
    SCOPED_TRACE(::testing::PrintToString(row.preferred));
    EXPECT_EQ(default_language_from(row.preferred), row.language);
  }
  ::setenv("LANGUAGE", "fr:ja", 1);
  ::setenv("LANG", "de_DE.UTF-8", 1);
  ::unsetenv("LC_ALL");
  ::unsetenv("LC_MESSAGES");
  // LANGUAGE is a colon-separated list that goes before LANG: fr is skipped, ja is taken, and the
  // German LANG is not reached.
  EXPECT_EQ(default_language(), "ja");
  ::setenv("LC_ALL", "C", 1);  // LANGUAGE is ignored under the C locale
  // LC_ALL also overrides LANG, so the result is the fallback "en" and not "de".
  EXPECT_EQ(default_language(), "en");
}

TEST(GuiConfigFile, LogLevelNamesAreCaseSensitive) {
  struct Row {
    std::string_view text;
    std::optional<LogLevel> level;
  };
  // A row without a level expects a refusal: names must match in exact case, so neither "info" nor
  // "WARN" is accepted.
  for (const Row& row : {
           Row{R"("Error")", LogLevel::Error},
           Row{R"("Trace")", LogLevel::Trace},
           Row{R"({"Warn":null})", LogLevel::Warn},
           Row{R"("info")", std::nullopt},
           Row{R"("WARN")", std::nullopt},
       }) {
    SCOPED_TRACE(row.text);
    brumo_vpm::json::Reader reader(row.text);
    auto level = read_log_level(reader);
    if (row.level) {
      ASSERT_TRUE(level) << level.error().to_string();
      EXPECT_EQ(*level, *row.level);
    } else {
      ASSERT_FALSE(level);
      EXPECT_TRUE(level.error().message().starts_with("unknown variant")) << level.error().message();
    }
  }
}

TEST(GuiConfigFile, SetupPagesByName) {
  struct Row {
    std::string_view text;
    std::optional<SetupPages> page;
  };
  for (const Row& row : {Row{R"("Backups")", SetupPages::Backups}, Row{R"("SystemSetting")", SetupPages::SystemSetting},
                         Row{R"("backups")", std::nullopt}}) {
    SCOPED_TRACE(row.text);
    brumo_vpm::json::Reader reader(row.text);
    auto page = read_setup_page(reader);
    // Stops the test when one side has a page and the other has none, so the branches below can
    // read row.page or the error without a further check.
    ASSERT_EQ(page.has_value(), row.page.has_value());
    if (page) {
      EXPECT_EQ(*page, *row.page);
    } else {
      EXPECT_TRUE(page.error().message().starts_with("unknown variant `backups`"));
    }
  }
}

// ---- the state ----

class GuiConfigStateTest : public ::testing::Test {
 protected:
  // Members are initialised in the order they are declared, so dir_ has to stay ahead of io_,
  // which is built on its path. The language is set before a test body can call load().
  GuiConfigStateTest() : lang_("en_US.UTF-8"), io_(std::make_shared<DefaultEnvironmentIo>(dir_.path())) {}

  std::shared_ptr<GuiConfigState> load() { return GuiConfigState::load(io_); }
  bool exists(std::string_view relative) const { return std::filesystem::exists(dir_ / relative); }

  TempDir dir_;
  ScopedLanguage lang_;
  std::shared_ptr<DefaultEnvironmentIo> io_;
  base::ScopedLogCapture capture_;
};

TEST_F(GuiConfigStateTest, MissingFileGivesDefaultsSilentlyAndFirstSaveWritesIt) {
  auto state = load();
  EXPECT_EQ(state->get()->config, GuiConfig::default_config());
  EXPECT_EQ(state->get()->path, dir_ / "brumo/gui-config.json");
  EXPECT_TRUE(capture_.sink().entries().empty());
  // Loading writes nothing, not even the folder. The save below creates both the folder and the
  // file.
  EXPECT_FALSE(exists("brumo"));

  auto edit = state->load_mut();
  edit->theme = "dark";
  // save() uses up the editable copy, hence the move. Its value becomes visible through get() once
  // the save has succeeded.
  ASSERT_TRUE(std::move(edit).save());
  EXPECT_EQ(state->get()->config.theme, "dark");
  std::string text = dir_.read("brumo/gui-config.json");
  EXPECT_EQ(read(text), state->get()->config);
  EXPECT_NE(text.find("\"theme\": \"dark\""), std::string::npos);
}

TEST_F(GuiConfigStateTest, EmptyFileGivesDefaultsSilentlyAndStays) {
  // A file of zero bytes counts as missing: no log entry, no backup, and the file stays. A file
  // holding just a newline is a parse error instead, as the invalid file test shows.
  dir_.write("brumo/gui-config.json", "");
  auto state = load();
  EXPECT_EQ(state->get()->config, GuiConfig::default_config());
  EXPECT_TRUE(capture_.sink().entries().empty());
  EXPECT_EQ(dir_.read("brumo/gui-config.json"), "");
}

TEST_F(GuiConfigStateTest, ValidFileIsFixedInMemoryOnly) {
  dir_.write("brumo/gui-config.json", R"({"language":"","theme":"light"})");
  auto state = load();
  EXPECT_EQ(state->get()->config.language, "en");
  EXPECT_EQ(state->get()->config.theme, "light");
  // The empty language was replaced by "en" in memory, yet the file keeps its text, since loading
  // a valid file does not save it.
  EXPECT_EQ(dir_.read("brumo/gui-config.json"), R"({"language":"","theme":"light"})");
}

TEST_F(GuiConfigStateTest, InvalidFileIsLoggedAndBackedUpOverAnEarlierBackup) {
  dir_.write("brumo/gui-config.json.bak.0", "older");
  dir_.write("brumo/gui-config.json", "\n");
  auto state = load();
  EXPECT_EQ(state->get()->config, GuiConfig::default_config());
  EXPECT_EQ(capture_.sink().messages(LogLevel::Error),
            std::vector<std::string>{
                "Failed to load gui-config.json, using default config: EOF while parsing a value at line 2 column 0"});
  EXPECT_EQ(capture_.sink().entries()[0].target, "QUELB::state::config");
  EXPECT_FALSE(exists("brumo/gui-config.json"));
  // The refused file is moved, not copied: its newline is now the content of bak.0, the earlier
  // "older" is gone, and gui-config.json no longer exists.
  EXPECT_EQ(dir_.read("brumo/gui-config.json.bak.0"), "\n");
}

TEST_F(GuiConfigStateTest, BackupNamesCountUpWhileTheyAreRefused) {
  dir_.write("brumo/gui-config.json", "[");
  auto faulty = std::make_shared<FaultyEnvironmentIo>(io_);
  // An AlreadyExists on the rename to bak.0 makes the loader go on to the next number, so the file
  // ends up as bak.1.
  faulty->fail(IoOp::Rename, base::IoError(base::IoErrorKind::AlreadyExists, "exists"), "bak.0", 1);
  GuiConfigState::load(faulty);
  EXPECT_TRUE(exists("brumo/gui-config.json.bak.1"));
  EXPECT_FALSE(exists("brumo/gui-config.json.bak.0"));
}

TEST_F(GuiConfigStateTest, FailedBackupIsLoggedAndTheFileStays) {
  dir_.write("brumo/gui-config.json", "[");
  auto faulty = std::make_shared<FaultyEnvironmentIo>(io_);
  // An error of another kind ends the search for a name instead of moving on to bak.1. The log
  // then holds two errors, first the parse failure and then the failed backup.
  faulty->fail(IoOp::Rename, base::IoError(base::IoErrorKind::Other, "rename refused"));
  GuiConfigState::load(faulty);
  auto errors = capture_.sink().messages(LogLevel::Error);
  ASSERT_EQ(errors.size(), 2u);
  EXPECT_EQ(errors[1], "Failed to backup old config: rename refused");
  EXPECT_TRUE(exists("brumo/gui-config.json"));
}

TEST_F(GuiConfigStateTest, UnreadableFileIsLoggedWithTheIoError) {
  dir_.write("brumo/gui-config.json", "{}");
  auto faulty = std::make_shared<FaultyEnvironmentIo>(io_);
  faulty->fail(IoOp::Read, base::IoError(base::IoErrorKind::Other, "read refused"));
  auto state = GuiConfigState::load(faulty);
  EXPECT_EQ(capture_.sink().messages(LogLevel::Error),
            std::vector<std::string>{"Failed to load gui-config.json, using default config: read refused"});
  // The content "{}" is valid, but a failed read is handled like a failed parse, so the file is
  // moved to the backup name all the same.
  EXPECT_TRUE(exists("brumo/gui-config.json.bak.0"));
}

TEST_F(GuiConfigStateTest, FailedSaveChangesNothingAndFreesTheLock) {
  auto faulty = std::make_shared<FaultyEnvironmentIo>(io_);
  auto state = GuiConfigState::load(faulty);
  // Set after loading and for one write, so the first save fails and the second one goes through.
  faulty->fail(IoOp::Write, base::IoError(base::IoErrorKind::Other, "disk full"), "", 1);
  auto edit = state->load_mut();
  edit->theme = "dark";
  auto saved = std::move(edit).save();
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error().message(), "disk full");
  EXPECT_EQ(state->get()->config.theme, "system");
  EXPECT_FALSE(exists("brumo/gui-config.json"));
  auto again = state->load_mut();  // would block if the lock were still held
  again->theme = "light";
  ASSERT_TRUE(std::move(again).save());
  EXPECT_EQ(state->get()->config.theme, "light");
}

TEST_F(GuiConfigStateTest, DroppedEditChangesNothing) {
  auto state = load();
  {
    auto edit = state->load_mut();
    edit->theme = "dark";
  }
  // Leaving the block destroyed the unsaved copy. That discards "dark" and frees the lock, without
  // which the load_mut below would wait forever.
  EXPECT_EQ(state->get()->config.theme, "system");
  auto edit = state->load_mut();
  EXPECT_EQ(edit->theme, "system");
  EXPECT_FALSE(exists("brumo"));
}

TEST_F(GuiConfigStateTest, ConcurrentSettersBothTakeEffectAndReadersNeverWait) {
  auto state = load();
  auto held = state->get();
  auto first = state->load_mut();
  // The first writer already holds the lock when this thread starts. The copy taken here is
  // therefore made after "dark" was saved and carries it along; a copy made before the wait would
  // write the old theme back and lose the first change.
  std::thread second([&] {
    auto edit = state->load_mut();  // waits for the first save
    edit->gui_compact = true;
    ASSERT_TRUE(std::move(edit).save());
  });
  first->theme = "dark";
  EXPECT_EQ(state->get()->config.theme, "system");  // a reader while a writer holds the lock
  ASSERT_TRUE(std::move(first).save());
  second.join();
  EXPECT_EQ(state->get()->config.theme, "dark");
  EXPECT_TRUE(state->get()->config.gui_compact);
  EXPECT_EQ(held->config.theme, "system");  // an old value stays valid and unchanged
  EXPECT_TRUE(read(dir_.read("brumo/gui-config.json")).gui_compact);
}

}  // namespace
}  // namespace quelb::state
