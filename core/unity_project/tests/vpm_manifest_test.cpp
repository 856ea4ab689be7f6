/*
 * Checks how the VPM manifest is read from and written to Packages/vpm-manifest.json, using real
 * files in a temporary folder. The fixture writes raw bytes there, loads them and hands back a
 * manifest, an error text or the reprinted JSON, so tables of inputs can be compared with exact
 * results. Expected files are matched byte for byte, with CRLF line ends, two-space indents and no
 * newline at the end. Other tests cover the changed flag, which an edit sets and a successful save
 * clears, and opens or saves that fail.
 */
#include "core/unity_project/vpm_manifest.hpp"

#include <memory>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "base/testing/temp_dir.hpp"
#include "core/io/environment_io.hpp"
#include "core/io/testing/faulty_environment_io.hpp"
#include "core/unity_project/tests/project_fixture.hpp"

namespace brumo_vpm::unity_project {
namespace {

constexpr std::string_view kVpmManifestPath = "Packages/vpm-manifest.json";

class VpmManifestTest : public ::testing::Test {
 protected:
  // Has to be declared before project: members are built in declaration order, and project takes
  // its root from dir.path().
  base::testing::TempDir dir;
  io::ProjectFolderIo project{dir.path()};

  // A failed load is recorded but does not stop the test; the caller then gets an empty manifest
  // and its own checks still run.
  VpmManifest load_ok(std::string_view bytes) {
    dir.write(kVpmManifestPath, bytes);
    auto loaded = VpmManifest::load(project);
    EXPECT_TRUE(loaded) << (loaded ? "" : loaded.error().message());
    return loaded ? std::move(*loaded) : VpmManifest();
  }
  // Input that loads against expectation yields a placeholder that matches no expected message, so
  // the caller's comparison fails and shows it. The error must also be of kind InvalidData,
  // whatever its text.
  std::string load_error(std::string_view bytes) {
    dir.write(kVpmManifestPath, bytes);
    auto loaded = VpmManifest::load(project);
    if (loaded) return "<loaded>";
    EXPECT_EQ(loaded.error().kind(), base::IoErrorKind::InvalidData);
    return loaded.error().message();
  }
  // Prints straight after loading instead of calling save(), which writes nothing while the
  // changed flag is clear.
  std::string rewritten(std::string_view bytes) {
    auto manifest = load_ok(bytes);
    auto text = manifest.to_pretty_json();
    return text ? *text : "<error>";
  }
};

// The parse result is dereferenced unchecked, so pass only text known to be a valid range.
version::DependencyRange dependency_range(std::string_view text) { return *version::DependencyRange::parse(text); }
using testing::ver;

const std::string kEmpty = "{\r\n  \"dependencies\": {},\r\n  \"locked\": {}\r\n}";

TEST_F(VpmManifestTest, MissingFileIsEmptyAndIsOnlyWrittenAfterAChange) {
  auto loaded = VpmManifest::load(project);
  ASSERT_TRUE(loaded);
  EXPECT_TRUE(loaded->dependencies().empty());
  EXPECT_TRUE(loaded->all_locked().empty());
  EXPECT_FALSE(loaded->changed());
  // Saving an unchanged manifest must not create the file, so opening a project that has none
  // leaves the folder as it was.
  ASSERT_TRUE(loaded->save(project));
  EXPECT_FALSE(std::filesystem::exists(dir / kVpmManifestPath));

  loaded->add_dependency("com.example.a", dependency_range("1.0.0"));
  EXPECT_TRUE(loaded->changed());
  ASSERT_TRUE(loaded->save(project));
  EXPECT_FALSE(loaded->changed());
  EXPECT_EQ(dir.read(kVpmManifestPath),
            "{\r\n  \"dependencies\": {\r\n    \"com.example.a\": {\r\n      \"version\": \"1.0.0\"\r\n    }\r\n  },"
            "\r\n  \"locked\": {}\r\n}");
}

TEST_F(VpmManifestTest, EmptyManifestIsFortyThreeBytes) {
  auto text = VpmManifest().to_pretty_json();
  ASSERT_TRUE(text);
  EXPECT_EQ(*text, kEmpty);
  // 3 bytes for the opening brace and its CRLF, 23 for the dependencies line, 16 for the locked
  // line and 1 for the closing brace.
  EXPECT_EQ(text->size(), 43u);
}

TEST_F(VpmManifestTest, BlankAndOddTopLevels) {
  struct Row {
    std::string_view bytes;
    std::string_view rewritten;  // empty: a load error is expected
  };
  // Spaces and NULs alone count as an empty manifest; the length 5 is given because the literal
  // would otherwise end at its first NUL. A lone tab or newline is an error instead, as ReadErrors
  // shows. An empty array is accepted, a byte order mark is skipped, text after the first value is
  // ignored, and unknown members are dropped from the output.
  const Row rows[] = {
      {std::string_view(), kEmpty},
      {std::string_view("  \0 \0", 5), kEmpty},
      {"[]", kEmpty},
      {"\xEF\xBB\xBF{\"dependencies\":{\"a\":{\"version\":\"1.0.0\"}}}",
       "{\r\n  \"dependencies\": {\r\n    \"a\": {\r\n      \"version\": \"1.0.0\"\r\n    }\r\n  },\r\n  \"locked\": "
       "{}\r\n}"},
      {"{} {\"second\": 1}", kEmpty},
      {"{\"other\": [1, {\"deep\": null}]}", kEmpty},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.bytes);
    EXPECT_EQ(rewritten(row.bytes), row.rewritten);
  }
}

TEST_F(VpmManifestTest, ReadErrors) {
  struct Row {
    std::string_view bytes;
    std::string_view error;
  };
  // Columns count from 1, and a newline sets the column back to 0. In the first duplicate row the
  // brace is 1, the first key 2 to 15, the colon 16, the map 17 and 18, the comma 19 and the
  // second key 20 to 33, so the error sits on that key's closing quote. A list where a map belongs
  // is reported before its bracket is consumed: in the row for locked.a.dependencies the colon is
  // 49 and the bracket 50. Errors in the outer object carry no path.
  const Row rows[] = {
      {"\n", "EOF while parsing a value at line 2 column 0"},
      {"\t", "EOF while parsing a value at line 1 column 1"},
      {"null", "invalid type: null, expected struct AsJson at line 1 column 4"},
      {R"({"dependencies":{},"dependencies":{}})", "duplicate field `dependencies` at line 1 column 33"},
      {R"({"locked":{},"locked":null})", "duplicate field `locked` at line 1 column 21"},
      {R"({"dependencies":5})", "dependencies: invalid type: integer `5`, expected a map at line 1 column 17"},
      {R"({"locked":null})", "locked: invalid type: null, expected a map at line 1 column 14"},
      {R"({"dependencies":{"a":"1.0.0"}})",
       "dependencies.a: invalid type: string \"1.0.0\", expected struct VpmDependency at line 1 column 28"},
      {R"({"locked":{"a":true}})",
       "locked.a: invalid type: boolean `true`, expected struct VpmLockedDependency at line 1 column 19"},
      {R"({"dependencies":{"a":{}}})", "dependencies.a: missing field `version` at line 1 column 23"},
      {R"({"dependencies":{"a":[]}})",
       "dependencies.a: invalid length 0, expected struct VpmDependency with 1 element at line 1 column 23"},
      {R"({"locked":{"a":[]}})",
       "locked.a: invalid length 0, expected struct VpmLockedDependency with 2 elements at line 1 column 17"},
      {R"({"dependencies":{"a":["1.0.0","x"]}})", "dependencies.a: trailing characters at line 1 column 30"},
      {R"({"dependencies":{"a":{"version":1}}})",
       "dependencies.a.version: invalid type: integer `1`, expected valid version range at line 1 column 33"},
      {R"({"dependencies":{"a":{"version":"nope"}}})",
       "dependencies.a.version: invalid value: string \"nope\", expected valid version range at line 1 column 38"},
      {R"({"dependencies":{"a":{"version":"1.0.0","version":"2.0.0"}}})",
       "dependencies.a: duplicate field `version` at line 1 column 49"},
      {"{\"locked\":{\"com.ziruro.base\":{\n\"version\":\"1.x\"}}}",
       "locked.com.ziruro.base.version: invalid value: string \"1.x\", expected valid version at line 2 column 15"},
      {R"({"locked":{"a":{"version":"1.0.0","dependencies":[]}}})",
       "locked.a.dependencies: invalid type: sequence, expected a map at line 1 column 49"},
      {R"({"locked":{"a":{"version":"1.0.0","dependencies":{"b":null}}}})",
       "locked.a.dependencies.b: invalid type: null, expected valid version range at line 1 column 58"},
      {R"({"dependencies":{"a":{"version":"1.0.0"})", "dependencies: EOF while parsing an object at line 1 column 40"},
      {R"({"dependencies" {}})", "expected `:` at line 1 column 17"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.bytes);
    EXPECT_EQ(load_error(row.bytes), "syntax error loading Packages/vpm-manifest.json: " + std::string(row.error));
  }
}

TEST_F(VpmManifestTest, UnknownValuesMayNestBeyondTheLimit) {
  // 200 arrays nested under an unknown key must be skipped without a depth error, and nothing of
  // them is printed.
  std::string deep(200, '[');
  deep += std::string(200, ']');
  EXPECT_EQ(rewritten("{\"x\":" + deep + "}"), kEmpty);
}

TEST_F(VpmManifestTest, RoundTripNormalisesRangesAndKeepsLockedShapes) {
  // The entries c and w are arrays read by position: the version first, then the dependencies of a
  // locked entry. The name x occurs twice under locked; the later value 1.1.0 wins but stays in
  // the first one's place. Null dependencies, as in y, are printed as no member at all, while the
  // empty map of z is kept.
  const std::string_view text = R"({
    "dependencies": {"b": {"version": ">= 1.2"}, "a": {"version": "3.2-3.8"}, "c": ["1.0.0"]},
    "locked": {
      "x": {"version": "1.0.0"},
      "y": {"version": "2.0.0", "dependencies": null},
      "z": {"version": "3.0.0-beta.1", "dependencies": {}},
      "w": ["4.0.0", {"x": "^1.0"}],
      "x": {"version": "1.1.0"}
    }
  })";
  const std::string expected =
      "{\r\n"
      "  \"dependencies\": {\r\n"
      "    \"b\": {\r\n      \"version\": \">=1.2\"\r\n    },\r\n"
      "    \"a\": {\r\n      \"version\": \"3.2 - 3.8\"\r\n    },\r\n"
      "    \"c\": {\r\n      \"version\": \"1.0.0\"\r\n    }\r\n"
      "  },\r\n"
      "  \"locked\": {\r\n"
      "    \"x\": {\r\n      \"version\": \"1.1.0\"\r\n    },\r\n"
      "    \"y\": {\r\n      \"version\": \"2.0.0\"\r\n    },\r\n"
      "    \"z\": {\r\n      \"version\": \"3.0.0-beta.1\",\r\n      \"dependencies\": {}\r\n    },\r\n"
      "    \"w\": {\r\n      \"version\": \"4.0.0\",\r\n      \"dependencies\": {\r\n"
      "        \"x\": \"^1.0\"\r\n      }\r\n    }\r\n"
      "  }\r\n"
      "}";
  EXPECT_EQ(rewritten(text), expected);
  // Feeding the output back must give the same bytes, so a file settles after one rewrite.
  EXPECT_EQ(rewritten(expected), expected);
}

TEST_F(VpmManifestTest, ChangesKeepPositionsAndSetTheFlag) {
  auto m = load_ok(R"({"locked":{"a":{"version":"1.0.0"},"b":{"version":"1.0.0"}}})");
  // Replacing a keeps its first place, while the new name c goes to the end.
  m.add_locked("a", ver("2.0.0"), {});
  m.add_locked("c", ver("3.0.0"), DependencyMap{{"a", dependency_range("^2")}});
  std::vector<std::string> names;
  for (const auto& [name, entry] : m.all_locked()) names.push_back(name);
  EXPECT_EQ(names, (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_TRUE(m.changed());
  auto text = m.to_pretty_json();
  ASSERT_TRUE(text);
  // The entry was loaded without dependencies, but its replacement was given an empty map, which
  // is written out.
  EXPECT_NE(text->find("\"a\": {\r\n      \"version\": \"2.0.0\",\r\n      \"dependencies\": {}\r\n"),
            std::string::npos);

  auto same = load_ok(R"({"dependencies":{"a":{"version":"1.0.0"}}})");
  // Adding the range that is already there still sets the flag; old and new are not compared.
  same.add_dependency("a", dependency_range("1.0.0"));
  EXPECT_TRUE(same.changed());

  auto removal = load_ok(R"({"dependencies":{"a":{"version":"1"},"b":{"version":"2"},"c":{"version":"3"}}})");
  // The remaining entries keep their order, b then c. Moving the last entry into the gap, as a
  // removal from the Unity package manifest does, would give c then b.
  removal.remove_dependency("a");
  names.clear();
  for (const auto& [name, entry] : removal.dependencies()) names.push_back(name);
  EXPECT_EQ(names, (std::vector<std::string>{"b", "c"}));
  EXPECT_TRUE(removal.changed());
}

TEST_F(VpmManifestTest, GetLocked) {
  auto m = load_ok(R"({"locked":{"a":{"version":"1.0.0"},"b":{"version":"2.0.0","dependencies":{"a":"1"}}}})");
  auto a = m.get_locked("a");
  ASSERT_TRUE(a);
  EXPECT_EQ(a->name, "a");
  EXPECT_EQ(a->version.to_string(), "1.0.0");
  // A locked entry without a dependencies member reads as an empty map here.
  EXPECT_TRUE(a->dependencies.empty());
  auto b = m.get_locked("b");
  ASSERT_TRUE(b);
  EXPECT_EQ(b->dependencies.size(), 1u);
  // The lookup is case-sensitive, and lookups leave the changed flag alone.
  EXPECT_FALSE(m.get_locked("A"));
  EXPECT_FALSE(m.changed());
}

TEST_F(VpmManifestTest, EscapesNamesInTheCoreTextForm) {
  VpmManifest m;
  // The two control characters, the quote and the backslash must come out escaped; the slash, the
  // byte 0x7f and the two-byte UTF-8 letter are written as they are.
  m.add_dependency("a\x01\x1f\"\\/\x7f\xC3\xA9", dependency_range("1.0.0"));
  auto text = m.to_pretty_json();
  ASSERT_TRUE(text);
  EXPECT_NE(text->find("\"a\\u0001\\u001f\\\"\\\\/\x7f\xC3\xA9\": {"), std::string::npos);
}

TEST_F(VpmManifestTest, FailedSaveKeepsTheFlagAndTheOldFile) {
  dir.write(kVpmManifestPath, "{}");
  auto faulty = std::make_shared<io::testing::FaultyEnvironmentIo>(std::make_shared<io::ProjectFolderIo>(dir.path()));
  // The fault hits the rename that would put the new text in place, so the old content must still
  // be there afterwards. It covers a single rename: the second save below goes through.
  faulty->fail(io::testing::IoOp::Rename, base::IoError(base::IoErrorKind::Other, "disk full"), "", 1);
  auto m = VpmManifest::load(*faulty);
  ASSERT_TRUE(m);
  m->add_dependency("a", dependency_range("1.0.0"));
  auto failed = m->save(*faulty);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message().find("disk full") != std::string::npos, true);
  // If the failure cleared the flag, the retry would take the manifest as unchanged and write
  // nothing.
  EXPECT_TRUE(m->changed());
  EXPECT_EQ(dir.read(kVpmManifestPath), "{}");
  ASSERT_TRUE(m->save(*faulty));
  EXPECT_FALSE(m->changed());
  EXPECT_NE(dir.read(kVpmManifestPath).find("\"a\""), std::string::npos);
}

TEST_F(VpmManifestTest, OtherOpenErrorsAreReturnedAsTheyAre) {
  std::filesystem::create_directories(dir / kVpmManifestPath);  // a folder where the file should be
  auto loaded = VpmManifest::load(project);
  ASSERT_FALSE(loaded);
  // The syntax error prefix is for content that was read but could not be parsed, so this failure
  // must come without it.
  EXPECT_EQ(loaded.error().message().find("syntax error"), std::string::npos);
}

}  // namespace
}  // namespace brumo_vpm::unity_project
