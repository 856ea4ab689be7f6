/*
 * Checks how Unity's own manifest is read, edited and written back. A test writes raw bytes to the
 * manifest path, loads them through a folder io, may remove a dependency, then saves and compares
 * the bytes on disk. The file holds more than dependencies, so much of this is about what must
 * survive: an untouched manifest keeps its exact bytes, while a removal rewrites it in one fixed
 * layout.
 */
#include "core/unity_project/upm_manifest.hpp"

#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "base/testing/temp_dir.hpp"
#include "core/io/environment_io.hpp"

namespace brumo_vpm::unity_project {
namespace {

constexpr std::string_view kPath = "Packages/manifest.json";

class UpmManifestTest : public ::testing::Test {
 protected:
  base::testing::TempDir dir;
  io::ProjectFolderIo project{dir.path()};

  // A failed load is reported but the test goes on with an empty manifest, as a helper that
  // returns a value cannot use ASSERT.
  UpmManifest load_ok(std::string_view bytes) {
    dir.write(kPath, bytes);
    auto loaded = UpmManifest::load(project);
    EXPECT_TRUE(loaded) << (loaded ? "" : loaded.error().message());
    return loaded ? std::move(*loaded) : UpmManifest();
  }
  // Also checks that the error is InvalidData, so the rows need to compare just the message.
  std::string load_error(std::string_view bytes) {
    dir.write(kPath, bytes);
    auto loaded = UpmManifest::load(project);
    if (loaded) return "<loaded>";
    EXPECT_EQ(loaded.error().kind(), base::IoErrorKind::InvalidData);
    return loaded.error().message();
  }
};

TEST_F(UpmManifestTest, MissingFileLoadsEmptyAndARemovalWritesTheEmptyObject) {
  auto m = UpmManifest::load(project);
  ASSERT_TRUE(m);
  EXPECT_TRUE(m->json().empty());
  EXPECT_TRUE(m->dependencies().empty());
  // Saving without a change must not create the file.
  ASSERT_TRUE(m->save(project));
  EXPECT_FALSE(std::filesystem::exists(dir / kPath));
  // The name is not there, yet the removal still marks the manifest as changed, so the next save
  // writes the empty object.
  m->remove_dependency("com.unity.xr");
  ASSERT_TRUE(m->save(project));
  EXPECT_EQ(dir.read(kPath), "{}");
  EXPECT_FALSE(m->changed());
}

TEST_F(UpmManifestTest, LoadErrors) {
  const std::string expectation =
      "one of: a 'SemVer' compatible value; a value starting with 'file:'; a Git URL starting with 'git:' or 'git+', "
      "or ending with '.git'.";
  struct Row {
    std::string_view bytes;
    std::string error;
  };
  const Row rows[] = {
      {"[]", "invalid type: sequence, expected a map at line 1 column 0"},
      {"\n 5", "invalid type: integer `5`, expected a map at line 2 column 2"},
      {R"({"dependencies": {"a": 1}})", "invalid type: integer `1`, expected " + expectation},
      {R"({"dependencies": []})", "invalid type: sequence, expected a map"},
      {R"({"dependencies": {"a": "1.0.0",}})", "dependencies: trailing comma at line 1 column 32"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.bytes);
    EXPECT_EQ(load_error(row.bytes), "syntax error loading Packages/manifest.json: " + row.error);
  }
}

// A full three-part version becomes a Version; other accepted values stay as their text. "1.2" has
// two parts, so it remains a string. Names are looked up by exact letter case.
TEST_F(UpmManifestTest, DependencyValues) {
  auto m =
      load_ok(R"({"dependencies": {"v": "1.2.3", "f": "file:../x", "g": "https://example.com/x.git", "p": "1.2"}})");
  ASSERT_EQ(m.dependencies().size(), 4u);
  ASSERT_TRUE(std::holds_alternative<version::Version>(*m.get_dependency("v")));
  EXPECT_EQ(std::get<version::Version>(*m.get_dependency("v")).to_string(), "1.2.3");
  EXPECT_EQ(std::get<std::string>(*m.get_dependency("f")), "file:../x");
  EXPECT_EQ(std::get<std::string>(*m.get_dependency("g")), "https://example.com/x.git");
  EXPECT_EQ(std::get<std::string>(*m.get_dependency("p")), "1.2");
  EXPECT_FALSE(m.has_dependency("V"));
}

// The order is part of the result: with b gone, d takes its place ahead of c, giving a, d, c.
TEST_F(UpmManifestTest, RemovalMovesTheLastEntryIntoTheHole) {
  auto m = load_ok(R"({"dependencies": {"a": "1.0.0", "b": "1.0.0", "c": "1.0.0", "d": "1.0.0"}})");
  m.remove_dependency("b");
  EXPECT_FALSE(m.has_dependency("b"));
  ASSERT_TRUE(m.save(project));
  EXPECT_EQ(dir.read(kPath),
            "{\r\n  \"dependencies\": {\r\n    \"a\": \"1.0.0\",\r\n    \"d\": \"1.0.0\",\r\n    \"c\": \"1.0.0\"\r\n  "
            "}\r\n}");
}

TEST_F(UpmManifestTest, OtherMembersSurviveAndAreOnlyRewrittenAfterARemoval) {
  // "n" occurs twice: the later value, 2.25, wins but keeps the first one's position. "u" is the
  // largest unsigned 64-bit number, which a signed integer or a double could not hold exactly.
  const std::string original =
      "{\n    \"scopedRegistries\": [{\"name\": \"r\", \"scopes\": [\"com.x\"]}],\n"
      "    \"dependencies\": {\"a\": \"file:a\"},\n    \"testables\": [],\n    \"n\": 1.5e0, \"i\": -3, "
      "\"u\": 18446744073709551615,\n    \"n\": 2.25\n}";
  auto m = load_ok(original);
  ASSERT_TRUE(m.save(project));
  EXPECT_EQ(dir.read(kPath), original);

  m.remove_dependency("not-there");
  EXPECT_TRUE(m.changed());
  ASSERT_TRUE(m.save(project));
  EXPECT_EQ(dir.read(kPath),
            "{\r\n"
            "  \"scopedRegistries\": [\r\n    {\r\n      \"name\": \"r\",\r\n      \"scopes\": [\r\n"
            "        \"com.x\"\r\n      ]\r\n    }\r\n  ],\r\n"
            "  \"dependencies\": {\r\n    \"a\": \"file:a\"\r\n  },\r\n"
            "  \"testables\": [],\r\n"
            "  \"n\": 2.25,\r\n"
            "  \"i\": -3,\r\n"
            "  \"u\": 18446744073709551615\r\n"
            "}");
  // Reading the written file gives the same object back.
  auto again = load_ok(dir.read(kPath));
  EXPECT_EQ(again.json(), m.json());
}

// The mark before the object and the text after its closing brace are both ignored.
TEST_F(UpmManifestTest, ByteOrderMarkAndTrailingText) {
  auto m = load_ok("\xEF\xBB\xBF{\"dependencies\": {\"a\": \"1.0.0\"}} trailing");
  EXPECT_TRUE(m.has_dependency("a"));
}

}  // namespace
}  // namespace brumo_vpm::unity_project
