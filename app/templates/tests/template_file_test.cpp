/*
 * Checks how a template is written as JSON by serialize_template_file and read back by
 * parse_template_file, each of which gives a value or an error. The writing tests compare whole
 * texts or read the result back. The reading tests mostly wrap a few members in a valid header
 * with file_with, then compare the fields or the exact error text. The columns in those errors
 * count bytes, so the length of the header is part of many expected numbers. The tests share no
 * state.
 */
#include <gtest/gtest.h>

#include <chrono>

#include "app/templates/template_file.hpp"
#include "app/templates/tests/versions.hpp"
#include "base/log.hpp"

namespace quelb::templates {
namespace {

using namespace std::chrono;
using brumo_vpm::version::VersionRange;

// A file with the given members after the header.
std::string file_with(std::string_view members, std::string_view type = kTemplateType,
                      std::string_view format = "1.0") {
  // Doubled braces are fmt's escape for one literal brace. With the default type and format the
  // header takes 72 bytes, so the members start at column 73; changing the header moves the
  // columns expected in the error tests.
  return fmt::format(R"({{"$type": "{}", "formatVersion": "{}", {}}})", type, format, members);
}

std::string read_error(std::string_view bytes) {
  auto read = parse_template_file(bytes);
  EXPECT_FALSE(read.has_value());
  // EXPECT_FALSE records a failure without returning, so a successful read must be caught here:
  // error() may not be used on a result that holds a value.
  return read ? std::string() : read.error().to_string();
}

using testing::range;

// The whole text is compared, so key order, indent, escaping and the absence of a newline after
// the last brace are all fixed here.
TEST(TemplateFile, WritesTheExactLayout) {
  QuelbTemplateContent content;
  content.display_name = "My \"Avatar\"";
  // 250000000 nanoseconds are a quarter of a second and are written as .250; a whole second is
  // written without a fraction, as ReadsDatesIntoUtc checks at its end.
  content.update_date = base::UtcDateTime{sys_days(2024y / 1 / 1), 250000000};
  content.id = "com.kelvoran.brumo.user.0123456789abcdef0123456789abcdef";
  content.base = std::string(kAvatarsId);
  content.unity_version = range(">=2022.0.0");
  // b goes in before a and is written before a: dependencies keep their insertion order and are
  // not sorted by name.
  content.vpm_dependencies.insert_or_assign("com.example.b", range("^1.2.0"));
  content.vpm_dependencies.insert_or_assign("com.example.a", range("1.0.0"));
  content.unity_packages = {"/home/u/A.unitypackage", "B.unitypackage"};
  auto text = serialize_template_file(content);
  ASSERT_TRUE(text.has_value());
  EXPECT_EQ(*text,
            "{\n"
            "  \"$type\": \"com.kelvoran.brumo.custom-template\",\n"
            "  \"formatVersion\": \"1.0\",\n"
            "  \"displayName\": \"My \\\"Avatar\\\"\",\n"
            "  \"updateDate\": \"2024-01-01T00:00:00.250Z\",\n"
            "  \"id\": \"com.kelvoran.brumo.user.0123456789abcdef0123456789abcdef\",\n"
            "  \"base\": \"com.kelvoran.brumo.ziruro.avatars\",\n"
            "  \"unityVersion\": \">=2022.0.0\",\n"
            "  \"vpmDependencies\": {\n"
            "    \"com.example.b\": \"^1.2.0\",\n"
            "    \"com.example.a\": \"1.0.0\"\n"
            "  },\n"
            "  \"unityPackages\": [\n"
            "    \"/home/u/A.unitypackage\",\n"
            "    \"B.unitypackage\"\n"
            "  ]\n"
            "}");
  auto back = parse_template_file(*text);
  ASSERT_TRUE(back.has_value()) << back.error().to_string();
  EXPECT_EQ(*back, content);
}

// Unset optionals become null and empty containers {} or [], so a nearly empty content has the
// same nine keys as a full one.
TEST(TemplateFile, WritesAnEmptyContentWithNullsAndEmptyContainers) {
  QuelbTemplateContent content;
  content.display_name = "x";
  content.base = "foreign.base";
  EXPECT_EQ(serialize_template_file(content).value(),
            "{\n"
            "  \"$type\": \"com.kelvoran.brumo.custom-template\",\n"
            "  \"formatVersion\": \"1.0\",\n"
            "  \"displayName\": \"x\",\n"
            "  \"updateDate\": null,\n"
            "  \"id\": null,\n"
            "  \"base\": \"foreign.base\",\n"
            "  \"unityVersion\": null,\n"
            "  \"vpmDependencies\": {},\n"
            "  \"unityPackages\": []\n"
            "}");
}

TEST(TemplateFile, RoundTripsTheDateToTheNanosecond) {
  QuelbTemplateContent content;
  content.display_name = "t";
  content.base = std::string(kWorldsId);
  // The fraction uses all nine digits, so rounding to milliseconds or microseconds on either side
  // would fail the comparison.
  content.update_date = base::UtcDateTime{sys_days(2031y / 7 / 9) + 13h + 14min + 15s, 123456789};
  auto back = parse_template_file(serialize_template_file(content).value());
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(back->update_date, content.update_date);
}

TEST(TemplateFile, PathsThatAreNotTextCannotBeWritten) {
  QuelbTemplateContent content;
  content.display_name = "t";
  content.base = std::string(kWorldsId);
  // The byte 0xff occurs in no valid UTF-8 text, though a POSIX path may hold it. The writer
  // refuses the whole content rather than drop or replace the byte.
  content.unity_packages = {std::filesystem::path("bad\xff.unitypackage")};
  auto text = serialize_template_file(content);
  ASSERT_FALSE(text.has_value());
  EXPECT_EQ(text.error(), "path contains invalid UTF-8 characters");
}

TEST(TemplateFile, ReadsDatesIntoUtc) {
  // The offset is applied to the time: 09:00 at +09:00 is 00:00 in UTC, the same instant as the
  // other rows. The separator may also be t or a space, and the zone z, UTC or utc.
  struct Row {
    std::string_view date;
    sys_seconds seconds;
  } rows[] = {
      {"2024-01-01T09:00:00+09:00", sys_days(2024y / 1 / 1)},
      {"2024-01-01t00:00:00z", sys_days(2024y / 1 / 1)},
      {"2024-01-01 00:00:00UTC", sys_days(2024y / 1 / 1)},
      {"2024-01-01T00:00:00utc", sys_days(2024y / 1 / 1)},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.date);
    auto read =
        parse_template_file(file_with(fmt::format(R"("displayName": "d", "base": "b", "updateDate": "{}")", row.date)));
    ASSERT_TRUE(read.has_value()) << read.error().to_string();
    ASSERT_TRUE(read->update_date.has_value());
    EXPECT_EQ(read->update_date->seconds, row.seconds);
    EXPECT_EQ(read->update_date->nanoseconds, 0u);
  }
  // The offset itself is not kept, so writing the content again changes the text of the date but
  // not the instant.
  auto nine =
      parse_template_file(file_with(R"("displayName": "d", "base": "b", "updateDate": "2024-01-01T09:00:00+09:00")"));
  ASSERT_TRUE(nine.has_value());
  auto written = serialize_template_file(*nine).value();
  EXPECT_NE(written.find("\"updateDate\": \"2024-01-01T00:00:00Z\""), std::string::npos);
}

TEST(TemplateFile, ReadsOptionalMembersAndDuplicateDependencies) {
  // A null member reads like an absent one and the unknown member extra is skipped with what is
  // nested in it. For the repeated key the last value wins but the first place stays: a, b, a
  // gives a with 1.2.3, then b.
  auto read = parse_template_file(file_with(
      R"("displayName": "d", "base": "com.kelvoran.brumo.ziruro.worlds", "id": null, "unityVersion": null,
         "updateDate": null, "extra": [1, {"deep": true}],
         "vpmDependencies": {"a": ">=1.0.0", "b": "2.x", "a": "1.2.3"})"));
  ASSERT_TRUE(read.has_value()) << read.error().to_string();
  EXPECT_FALSE(read->id.has_value());
  EXPECT_FALSE(read->unity_version.has_value());
  EXPECT_FALSE(read->update_date.has_value());
  ASSERT_EQ(read->vpm_dependencies.size(), 2u);
  EXPECT_EQ(read->vpm_dependencies.begin()->first, "a");
  EXPECT_EQ(read->vpm_dependencies.begin()->second, range("1.2.3"));
  EXPECT_TRUE(read->unity_packages.empty());

  auto without_id = parse_template_file(file_with(R"("displayName": "d", "base": "b")"));
  ASSERT_TRUE(without_id.has_value());
  EXPECT_FALSE(without_id->id.has_value());
}

TEST(TemplateFile, NulBytesEndTheFile) {
  // Text from the first NUL on is ignored, so the junk does not count as trailing characters. With
  // the NUL in front nothing is left to parse, hence column 0 in the next check.
  auto read = parse_template_file(file_with(R"("displayName": "d", "base": "b")") + std::string(5, '\0') + "junk");
  EXPECT_TRUE(read.has_value());
  EXPECT_EQ(read_error(std::string(1, '\0') + file_with(R"("displayName": "d", "base": "b")")),
            "EOF while parsing a value at line 1 column 0");
  EXPECT_NE(read_error("\xEF\xBB\xBF" + file_with(R"("displayName": "d", "base": "b")")).find("at line 1 column 1"),
            std::string::npos);
}

TEST(TemplateFile, HeaderRules) {
  const std::string members = R"("displayName": "d", "base": "b")";
  // Major 2 is refused, while a minor above 0 passes as long as it fits in 32 unsigned bits:
  // 4294967295 does, 4294967296 does not. Leading zeros and a plus sign are accepted; a minus, a
  // space, a missing minor or a third part is not. The type must match exactly, including case.
  struct Row {
    std::string type, format;
    bool ok;
  } rows[] = {
      {"com.kelvoran.brumo.custom-template", "1.0", true},
      {"com.kelvoran.brumo.custom-template", "1.7", true},
      {"com.kelvoran.brumo.custom-template", "01.00", true},
      {"com.kelvoran.brumo.custom-template", "+1.0", true},
      {"com.kelvoran.brumo.custom-template", "1.4294967295", true},
      {"com.kelvoran.brumo.custom-template", "2.0", false},
      {"com.kelvoran.brumo.custom-template", "1", false},
      {"com.kelvoran.brumo.custom-template", "1.", false},
      {"com.kelvoran.brumo.custom-template", "1.0.0", false},
      {"com.kelvoran.brumo.custom-template", "1.x", false},
      {"com.kelvoran.brumo.custom-template", " 1.0", false},
      {"com.kelvoran.brumo.custom-template", "1.-0", false},
      {"com.kelvoran.brumo.custom-template", "1.4294967296", false},
      {"com.kelvoran.brumo.Custom-template", "1.0", false},
      {"com.kelvoran.brumo.custom-template ", "1.0", false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.type + " " + row.format);
    auto read = parse_template_file(file_with(members, row.type, row.format));
    EXPECT_EQ(read.has_value(), row.ok);
    // An accepted header has no error to compare, and a row that should have passed was already
    // reported by the check above.
    if (read || row.ok) continue;
    const bool bad_type = row.type != kTemplateType;
    EXPECT_EQ(read.error().to_string(), bad_type ? "Invalid $type" : "Unsupported formatVersion: " + row.format);
  }
}

TEST(TemplateFile, JsonErrorsCarryTheirPosition) {
  // Columns give the last byte of the offending token, not its start. For the bad range: 72 bytes
  // of header, 31 for name and base, 27 up to the value and 13 for the quoted text make 143. A
  // path such as vpmDependencies.a stands in front when a member's value is wrong.
  struct Row {
    std::string text, error;
  } rows[] = {
      {R"({"formatVersion": "1.0"})", "missing field `$type` at line 1 column 24"},
      {R"({"$type": "com.kelvoran.brumo.custom-template", "$type": "x", "formatVersion": "1.0"})",
       "duplicate field `$type` at line 1 column 55"},
      {"5", "invalid type: integer `5`, expected struct MagicParser at line 1 column 1"},
      {file_with(R"("base": "b")"), "missing field `displayName` at line 1 column 84"},
      {file_with(R"("displayName": 3, "base": "b")"),
       "displayName: invalid type: integer `3`, expected a string at line 1 column 88"},
      {file_with(R"("displayName": "d", "base": "b", "vpmDependencies": {"a": "not a range"})"),
       "vpmDependencies.a: invalid value: string \"not a range\", expected valid version range at line 1 column 143"},
      {file_with(R"("displayName": "d", "base": "b", "unityPackages": [1])"),
       "unityPackages[0]: invalid type: integer `1`, expected a string at line 1 column 124"},
      {file_with(R"("displayName": "d", "base": "b")") + " trailing", "trailing characters at line 1 column 106"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.text);
    EXPECT_EQ(read_error(row.text), row.error);
  }
}

TEST(TemplateFile, IdAndBaseRules) {
  const std::string user_id = "com.kelvoran.brumo.user.0123456789abcdef0123456789abcdef";
  // Ids with characters they cannot hold, such as a space, are reported with member and column;
  // breaches of the reserved names are reported without either. Those rules depend on the member:
  // a user id with 32 lowercase hex digits is good as an id but not as a base, and a built-in id
  // the other way round.
  struct Row {
    std::string id, base;
    std::string error;  // empty: read
  } rows[] = {
      {"com.example.my_template-1", "com.kelvoran.brumo.ziruro.worlds", ""},
      {user_id, "com.kelvoran.brumo.blank", ""},
      {"com.kelvoran.brumoextra", "b",
       "invalid value: string \"com.kelvoran.brumoextra\", expected a valid quelb template id"},
      {"com.kelvoran.brumo.user.0123456789ABCDEF0123456789ABCDEF", "b",
       "invalid value: string \"com.kelvoran.brumo.user.0123456789ABCDEF0123456789ABCDEF\", expected a valid quelb "
       "template id"},
      {user_id + "0", "b", "invalid value: string \"" + user_id + "0\", expected a valid quelb template id"},
      {"com.kelvoran.brumo.ziruro.avatars", "b",
       "invalid value: string \"com.kelvoran.brumo.ziruro.avatars\", expected a valid quelb template id"},
      {"ok.id", user_id, "invalid value: string \"" + user_id + "\", expected a valid quelb template id"},
      {"ok.id", "com.kelvoran.brumo.diz.Folder",
       "invalid value: string \"com.kelvoran.brumo.diz.Folder\", expected a valid quelb template id"},
      {"ok.id", "foreign.base", ""},
      // Both wrong: the id is named.
      {"com.kelvoran.brumo.blank", user_id,
       "invalid value: string \"com.kelvoran.brumo.blank\", expected a valid quelb template id"},
      {"has space", "b",
       "id: invalid value: string \"has space\", expected a valid quelb template id at line 1 column 109"},
      {"ok", "caf\xC3\xA9",
       "base: invalid value: string \"caf\xC3\xA9\", expected a valid quelb template id at line 1 column 119"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.id + " / " + row.base);
    // Since id comes before base, its length shifts the base column. The é in the last row takes
    // two bytes, which puts the closing quote at 119.
    auto read = parse_template_file(
        file_with(fmt::format(R"("displayName": "d", "id": "{}", "base": "{}")", row.id, row.base)));
    if (row.error.empty()) {
      ASSERT_TRUE(read.has_value()) << read.error().to_string();
      EXPECT_EQ(read->id, row.id);
    } else {
      ASSERT_FALSE(read.has_value());
      EXPECT_EQ(read.error().to_string(), row.error);
    }
  }
  EXPECT_FALSE(validate_template_id(""));
}

TEST(TemplateFile, DependencyRangesFromTheEditor) {
  auto map = parse_template_vpm_ranges({{"a", ">=1.0.0"}, {"b", "2.x"}, {"a", "1.2.3"}});
  ASSERT_TRUE(map.has_value());
  ASSERT_EQ(map->size(), 2u);
  EXPECT_EQ(map->begin()->first, "a");
  EXPECT_EQ(map->begin()->second, range("1.2.3"));

  // The error names the first bad range in list order; the later one is not mentioned.
  auto bad = parse_template_vpm_ranges({{"a", "1.0.0"}, {"b", "nope"}, {"c", "also bad"}});
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error(), "Bad Version Range (nope): invalid version or version range");
}

}  // namespace
}  // namespace quelb::templates
