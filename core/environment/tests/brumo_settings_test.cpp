/*
 * Feeds JSON texts to BrumoSettings::deserialize and compares either the two switches or the exact
 * error text. The reader accepts an object or an array, treats a missing switch as false, skips
 * unknown keys and stops after the first complete value.
 */
#include "core/environment/brumo_settings.hpp"

#include <string>
#include <string_view>

#include <gtest/gtest.h>

namespace brumo_vpm::environment {
namespace {

TEST(BrumoSettings, Reads) {
  struct Row {
    std::string_view text;
    bool official;
    bool curated;
  };
  // Key case counts: IgnoreOfficialRepository is an unknown key and changes nothing. In an array
  // the first element is the official switch and the second the curated one, so [true] leaves
  // curated false.
  const Row rows[] = {
      {"{}", false, false},
      {"[]", false, false},
      {R"({"ignoreCuratedRepository": true})", false, true},
      {R"({"ignoreOfficialRepository": true, "ignoreCuratedRepository": false})", true, false},
      {R"({"IgnoreOfficialRepository": true})", false, false},
      {R"({"other": {"deep": [1, 2, {"x": null}]}, "ignoreOfficialRepository": true})", true, false},
      {"[true]", true, false},
      {"[false, true]", false, true},
      {"{\"ignoreCuratedRepository\": true} trailing", false, true},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.text);
    auto read = BrumoSettings::deserialize(row.text);
    ASSERT_TRUE(read) << read.error().to_string();
    EXPECT_EQ(read->ignore_official_repository, row.official);
    EXPECT_EQ(read->ignore_curated_repository, row.curated);
  }
}

TEST(BrumoSettings, Errors) {
  struct Row {
    std::string_view text;
    std::string_view error;
  };
  // Columns count from 1: the string "true" spans columns 30 to 35, and its error names 35. An
  // array may hold two elements at most, so the comma at column 13 is already the error. An
  // unknown key is skipped, yet its value must still be valid JSON.
  const Row rows[] = {
      {"5", "invalid type: integer `5`, expected struct AsJson at line 1 column 1"},
      {"  ", "EOF while parsing a value at line 1 column 2"},
      {R"({"ignoreOfficialRepository": "true"})",
       "ignoreOfficialRepository: invalid type: string \"true\", expected a boolean at line 1 column 35"},
      {R"({"ignoreCuratedRepository": null})",
       "ignoreCuratedRepository: invalid type: null, expected a boolean at line 1 column 32"},
      {R"({"ignoreOfficialRepository": true, "ignoreOfficialRepository": true})",
       "duplicate field `ignoreOfficialRepository` at line 1 column 61"},
      {"[true, false, true]", "trailing characters at line 1 column 13"},
      {R"({"other": [1,})", "other: expected value at line 1 column 14"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.text);
    auto read = BrumoSettings::deserialize(row.text);
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error().to_string(), row.error);
  }
}

}  // namespace
}  // namespace brumo_vpm::environment
