/*
 * Pins down the JSON form of the settings record and of its repository entries: what is accepted,
 * the exact text and position of read errors, and the bytes that are written. Text goes in through
 * `deserialize_tracked` and comes out through `to_json_text`; small helpers turn either result
 * into a plain value the tables can compare. Output is normalised, with known members in a fixed
 * order and unknown ones after them. The round-trip checks read the written text back, so a change
 * to the format has to keep both directions in step.
 */
#include "core/environment/vpm_settings.hpp"

#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "base/paths.hpp"

namespace brumo_vpm::environment {
namespace {

// Input that parses yields the marker "<read>", which matches no error text, so an unexpected
// success shows up as an ordinary mismatch.
std::string read_error(std::string_view text) {
  auto read = VpmSettings::deserialize_tracked(text);
  if (read) return "<read>";
  return read.error().to_string();
}

// After a failed read the test carries on with an empty record, so its later comparisons still run
// and report.
VpmSettings read_ok(std::string_view text) {
  auto read = VpmSettings::deserialize_tracked(text);
  EXPECT_TRUE(read) << text << ": " << (read ? "" : read.error().to_string());
  return read ? std::move(*read) : VpmSettings{};
}

std::string text_of(const VpmSettings& settings) {
  auto text = settings.to_json_text();
  EXPECT_TRUE(text);
  return text ? *text : "<error>";
}

// Absent optional paths are written as null and plain strings as "". The project list is the
// exception: when absent it gets no line at all.
const std::string kEmptyRecord =
    "{\r\n"
    "  \"pathToUnityExe\": \"\",\r\n"
    "  \"pathToUnityHub\": \"\",\r\n"
    "  \"unityEditors\": [],\r\n"
    "  \"preferredUnityEditors\": {},\r\n"
    "  \"defaultProjectPath\": null,\r\n"
    "  \"lastUIState\": 0,\r\n"
    "  \"skipUnityAutoFind\": false,\r\n"
    "  \"userPackageFolders\": [],\r\n"
    "  \"windowSizeData\": {},\r\n"
    "  \"skipRequirements\": false,\r\n"
    "  \"lastNewsUpdate\": \"\",\r\n"
    "  \"allowPii\": false,\r\n"
    "  \"projectBackupPath\": null,\r\n"
    "  \"showPrereleasePackages\": false,\r\n"
    "  \"trackCommunityRepos\": false,\r\n"
    "  \"selectedProviders\": 0,\r\n"
    "  \"lastSelectedProject\": \"\",\r\n"
    "  \"userRepos\": []\r\n"
    "}";

TEST(VpmSettings, EmptyObjectIsTheEmptyRecord) {
  auto s = read_ok("{}");
  EXPECT_EQ(s, VpmSettings{});
  EXPECT_EQ(text_of(s), kEmptyRecord);
}

TEST(VpmSettings, ReadErrors) {
  struct Row {
    std::string_view text;
    std::string_view error;
  };
  // For a wrong scalar the column is the last character of the value: in `{"pathToUnityExe":null}`
  // the key ends at 17, the colon is 18 and null fills 19 to 22. For a wrong array or object it is
  // the position before the opening bracket, hence column 0 for a top-level `[]`. A duplicate is
  // reported at the end of the second key, and a first value of null still counts as seen.
  // Integers must fit their type and be written without fraction or exponent, so `1e2` is refused.
  const Row rows[] = {
      {"[]", "invalid type: sequence, expected struct AsJson at line 1 column 0"},
      {R"(["a"])", "invalid type: sequence, expected struct AsJson at line 1 column 0"},
      {"null", "invalid type: null, expected struct AsJson at line 1 column 4"},
      {"", "EOF while parsing a value at line 1 column 0"},
      {R"({"pathToUnityExe":null})", "pathToUnityExe: invalid type: null, expected a string at line 1 column 22"},
      {R"({"unityEditors":["a",1]})",
       "unityEditors[1]: invalid type: integer `1`, expected a string at line 1 column 22"},
      {R"({"userProjects":"x"})", "userProjects: invalid type: string \"x\", expected a sequence at line 1 column 19"},
      {R"({"userPackageFolders":[5]})",
       "userPackageFolders[0]: invalid type: integer `5`, expected path string at line 1 column 24"},
      {R"({"userRepos":{}})", "userRepos: invalid type: map, expected a sequence at line 1 column 13"},
      {R"({"windowSizeData":[]})", "windowSizeData: invalid type: sequence, expected a map at line 1 column 18"},
      {R"({"preferredUnityEditors":null})",
       "preferredUnityEditors: invalid type: null, expected a map at line 1 column 29"},
      {R"({"skipRequirements":null})", "skipRequirements: invalid type: null, expected a boolean at line 1 column 24"},
      {R"({"skipRequirements":"true"})",
       "skipRequirements: invalid type: string \"true\", expected a boolean at line 1 column 26"},
      {R"({"lastUIState":1.0})", "lastUIState: invalid type: floating point `1.0`, expected i64 at line 1 column 18"},
      {R"({"lastUIState":9223372036854775808})",
       "lastUIState: invalid value: integer `9223372036854775808`, expected i64 at line 1 column 34"},
      {R"({"lastUIState":1e2})", "lastUIState: invalid type: floating point `100.0`, expected i64 at line 1 column 18"},
      {R"({"selectedProviders":-1})",
       "selectedProviders: invalid value: integer `-1`, expected u64 at line 1 column 23"},
      {R"({"selectedProviders":0.5})",
       "selectedProviders: invalid type: floating point `0.5`, expected u64 at line 1 column 24"},
      {R"({"pathToUnityHub":"a","pathToUnityHub":"b"})", "duplicate field `pathToUnityHub` at line 1 column 38"},
      {R"({"userProjects":null,"userProjects":[]})", "duplicate field `userProjects` at line 1 column 35"},
      {R"({"userRepos":[{"localPath":"a"},{"localPath":"b","url":"nope"}]})",
       "userRepos[1].url: relative URL without a base: \"nope\" at line 1 column 61"},
      {R"({"x":[1,2})", "x: expected `,` or `]` at line 1 column 10"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.text);
    EXPECT_EQ(read_error(row.text), row.error);
  }
}

TEST(VpmSettings, NestingLimitCountsEveryLevelTheRecordReads) {
  // The settings object is level 1, so a value under an unknown key may hold
  // 126 further levels; the 128th fails.
  auto nested = [](std::size_t levels) {
    // `nested(2)` gives `{"x":[[]]}`. The outer object adds one level, so 126 brackets make 127
    // levels and 127 make 128.
    return "{\"x\":" + std::string(levels, '[') + std::string(levels, ']') + "}";
  };
  EXPECT_TRUE(VpmSettings::deserialize_tracked(nested(126)));
  auto error = read_error(nested(127));
  EXPECT_NE(error.find("recursion limit exceeded"), std::string::npos) << error;
}

// The input collects the awkward cases. A key that differs only in case is an unknown member, and
// an escaped key is matched after decoding. Repeated unknown members do not fail as known ones do:
// the last value, 2, wins. An unknown member inside a repository entry is dropped, unlike those of
// the settings object itself. The raw string passes the backslash escapes to the JSON reader
// untouched.
TEST(VpmSettings, RoundTripKeepsValuesAndPutsOtherMembersLast) {
  const std::string_view text = R"({
    "zeta": {"b": 1, "a": [true, null]},
    "pathToUnityExe": "C:\\Unity\\Unity.exe",
    "PathToUnityExe": "other case",
    "userProjects": [],
    "alpha": 1,
    "p\u0061thToUnityHub": "hub",
    "lastUIState": -5,
    "selectedProviders": 18446744073709551615,
    "windowSizeData": {"h": 600, "w": 800.5, "z": {"y": 1, "x": 2}},
    "alpha": 2,
    "userPackageFolders": ["/pkgs/\u00e9"],
    "defaultProjectPath": "/projects",
    "projectBackupPath": null,
    "showPrereleasePackages": true,
    "userRepos": [{"localPath": "/Repos/a.json", "name": null, "url": "HTTPS://EXAMPLE.com",
                   "headers": {"A": "1", "a": "2", "A": "3"}, "extra": 1}]
  })";
  auto s = read_ok(text);
  EXPECT_EQ(s.path_to_unity_exe, "C:\\Unity\\Unity.exe");
  EXPECT_EQ(s.path_to_unity_hub, "hub");
  // An empty list is kept apart from an absent one: it is written as `[]`, while an absent list is
  // left out.
  ASSERT_TRUE(s.user_projects);
  EXPECT_TRUE(s.user_projects->empty());
  EXPECT_EQ(s.last_ui_state, -5);
  EXPECT_EQ(s.selected_providers, 18446744073709551615ULL);
  // Read as UTF-8 on every platform, not in the system code page.
  EXPECT_EQ(s.user_package_folders.at(0), base::paths::from_utf8("/pkgs/\xC3\xA9"));
  EXPECT_EQ(s.default_project_path, "/projects");
  EXPECT_FALSE(s.project_backup_path);
  ASSERT_EQ(s.user_repos.size(), 1u);
  EXPECT_FALSE(s.user_repos[0].name);
  // Parsing the URL lower-cases scheme and host and adds the root slash, and that form is what
  // gets saved.
  EXPECT_EQ(s.user_repos[0].url->href(), "https://example.com/");

  // Nested objects such as "windowSizeData" keep the order they were read in. Header names are
  // case-sensitive, so "A" and "a" both stay; the repeated "A" keeps its first place and takes its
  // last value, "3".
  const std::string expected =
      "{\r\n"
      "  \"pathToUnityExe\": \"C:\\\\Unity\\\\Unity.exe\",\r\n"
      "  \"pathToUnityHub\": \"hub\",\r\n"
      "  \"userProjects\": [],\r\n"
      "  \"unityEditors\": [],\r\n"
      "  \"preferredUnityEditors\": {},\r\n"
      "  \"defaultProjectPath\": \"/projects\",\r\n"
      "  \"lastUIState\": -5,\r\n"
      "  \"skipUnityAutoFind\": false,\r\n"
      "  \"userPackageFolders\": [\r\n    \"/pkgs/\xC3\xA9\"\r\n  ],\r\n"
      "  \"windowSizeData\": {\r\n    \"h\": 600,\r\n    \"w\": 800.5,\r\n"
      "    \"z\": {\r\n      \"y\": 1,\r\n      \"x\": 2\r\n    }\r\n  },\r\n"
      "  \"skipRequirements\": false,\r\n"
      "  \"lastNewsUpdate\": \"\",\r\n"
      "  \"allowPii\": false,\r\n"
      "  \"projectBackupPath\": null,\r\n"
      "  \"showPrereleasePackages\": true,\r\n"
      "  \"trackCommunityRepos\": false,\r\n"
      "  \"selectedProviders\": 18446744073709551615,\r\n"
      "  \"lastSelectedProject\": \"\",\r\n"
      "  \"userRepos\": [\r\n"
      "    {\r\n"
      "      \"localPath\": \"/Repos/a.json\",\r\n"
      "      \"url\": \"https://example.com/\",\r\n"
      "      \"headers\": {\r\n        \"A\": \"3\",\r\n        \"a\": \"2\"\r\n      }\r\n"
      "    }\r\n"
      "  ],\r\n"
      "  \"zeta\": {\r\n    \"b\": 1,\r\n    \"a\": [\r\n      true,\r\n      null\r\n    ]\r\n  },\r\n"
      "  \"PathToUnityExe\": \"other case\",\r\n"
      "  \"alpha\": 2\r\n"
      "}";
  EXPECT_EQ(text_of(s), expected);
  // The written text is a fixed point: it reads back to an equal record, and writing that record
  // again gives the same bytes.
  EXPECT_EQ(read_ok(expected), s);
  EXPECT_EQ(text_of(read_ok(expected)), expected);
}

// Null is accepted for this member and means the same as leaving it out. It is not written back as
// null, unlike "defaultProjectPath".
TEST(VpmSettings, NullUserProjectsIsLeftOut) {
  auto s = read_ok(R"({"userProjects": null})");
  EXPECT_FALSE(s.user_projects);
  EXPECT_EQ(text_of(s), kEmptyRecord);
}

TEST(VpmSettings, ByteOrderMarkIsTheLoadersAndTrailingTextIsIgnored) {
  // Reading stops after the first complete value, so the unfinished ` {` behind it raises no
  // error.
  EXPECT_EQ(read_ok("{\"allowPii\": true} {").allow_pii, true);
}

TEST(VpmSettings, PathThatIsNotUtf8FailsTheWrite) {
  VpmSettings s;
  // The byte 0xFF never occurs in valid UTF-8, so the path has no JSON form. The write has to fail
  // as a whole and not store an altered path.
  s.user_package_folders.push_back(std::filesystem::path(std::string("/bad\xFF")));
  auto text = s.to_json_text();
  ASSERT_FALSE(text);
  EXPECT_EQ(text.error().message(), "path contains invalid UTF-8 characters");

  VpmSettings repo;
  // The same rule holds for the path inside a repository entry, whose error must be passed up
  // through the list.
  repo.user_repos.push_back(UserRepoSetting{std::filesystem::path(std::string("\xC0")), {}, {}, {}, {}});
  ASSERT_FALSE(repo.to_json_text());
}

// ---------------------------------------------------------------- user repository entries

std::string repo_error(std::string_view entry) {
  // A valid entry stands before the one under test, so the errors must name index 1 and not merely
  // the first element. This prefix takes up 33 columns.
  return read_error(R"({"userRepos":[{"localPath":"ok"},)" + std::string(entry) + "]}");
}

TEST(UserRepoSetting, ReadErrorsNameTheElement) {
  struct Row {
    std::string_view entry;
    std::string_view error;
  };
  // The entry starts at column 34 of the line.
  const Row rows[] = {
      {"5", "userRepos[1]: invalid type: integer `5`, expected struct UserRepoSetting at line 1 column 34"},
      {"{}", "userRepos[1]: missing field `localPath` at line 1 column 35"},
      {R"({"LocalPath":"a"})", "userRepos[1]: missing field `localPath` at line 1 column 50"},
      {"[]", "userRepos[1]: invalid length 0, expected struct UserRepoSetting with 5 elements at line 1 column 35"},
      {R"(["a",null,null,null,{},1])", "userRepos[1]: trailing characters at line 1 column 56"},
      {R"({"localPath":1})",
       "userRepos[1].localPath: invalid type: integer `1`, expected path string at line 1 column 47"},
      {R"({"localPath":"a","name":1})",
       "userRepos[1].name: invalid type: integer `1`, expected a string at line 1 column 58"},
      {R"({"localPath":"a","url":1})",
       "userRepos[1].url: invalid type: integer `1`, expected a string representing an URL at line 1 column 57"},
      {R"({"localPath":"a","url":"no scheme"})",
       "userRepos[1].url: relative URL without a base: \"no scheme\" at line 1 column 67"},
      {R"({"localPath":"a","url":"http://a:99999"})",
       "userRepos[1].url: invalid port number: \"http://a:99999\" at line 1 column 72"},
      {R"({"localPath":"a","headers":null})",
       "userRepos[1].headers: invalid type: null, expected a map at line 1 column 64"},
      {R"({"localPath":"a","headers":{"h":1}})",
       "userRepos[1].headers.h: invalid type: integer `1`, expected a string at line 1 column 66"},
      {R"({"localPath":"a","id":null,"id":"x"})", "userRepos[1]: duplicate field `id` at line 1 column 64"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.entry);
    EXPECT_EQ(repo_error(row.entry), row.error);
  }
}

// Writes the entry at top level, without the surrounding settings, so the expected texts start at
// indentation zero.
std::string entry_text(const UserRepoSetting& entry) {
  json::Writer writer(json::Layout::Pretty);
  EXPECT_TRUE(entry.serialize(writer));
  return writer.take();
}

// Reads one entry with a reader of its own; on failure an empty entry is returned so that the
// remaining comparisons still run.
UserRepoSetting entry_ok(std::string_view text) {
  json::Reader reader(text);
  auto entry = UserRepoSetting::deserialize(reader);
  EXPECT_TRUE(entry) << (entry ? "" : entry.error().to_string());
  return entry ? std::move(*entry) : UserRepoSetting{};
}

TEST(UserRepoSetting, Forms) {
  struct Row {
    std::string_view read;
    std::string_view written;
  };
  // The array form lists path, name, URL, id and headers in the order in which they are written,
  // and values may be left off at the end, as in `["/r.json"]`. Both forms come out as an object.
  // A null name, id or URL disappears, while an empty name is kept. Headers are written even when
  // there are none. In the last row the repeated "h" takes its last value and "H" is a separate
  // header.
  const Row rows[] = {
      {R"({"localPath":"/r.json"})", "{\r\n  \"localPath\": \"/r.json\",\r\n  \"headers\": {}\r\n}"},
      {R"(["/r.json"])", "{\r\n  \"localPath\": \"/r.json\",\r\n  \"headers\": {}\r\n}"},
      {R"({"localPath":"/r.json","name":null,"id":null,"url":null})",
       "{\r\n  \"localPath\": \"/r.json\",\r\n  \"headers\": {}\r\n}"},
      {R"({"headers":{"X":"1"},"id":"i","url":"https://HOST.example","name":"","localPath":"p"})",
       "{\r\n  \"localPath\": \"p\",\r\n  \"name\": \"\",\r\n  \"url\": \"https://host.example/\",\r\n"
       "  \"id\": \"i\",\r\n  \"headers\": {\r\n    \"X\": \"1\"\r\n  }\r\n}"},
      {R"(["p","n","https://x.org/a","i",{"h":"v","h":"w","H":"u"}])",
       "{\r\n  \"localPath\": \"p\",\r\n  \"name\": \"n\",\r\n  \"url\": \"https://x.org/a\",\r\n"
       "  \"id\": \"i\",\r\n  \"headers\": {\r\n    \"h\": \"w\",\r\n    \"H\": \"u\"\r\n  }\r\n}"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.read);
    auto entry = entry_ok(row.read);
    std::string written = entry_text(entry);
    EXPECT_EQ(written, row.written);
    EXPECT_EQ(entry_ok(written), entry);
  }
}

}  // namespace
}  // namespace brumo_vpm::environment
