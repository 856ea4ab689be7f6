/*
 * Checks two ways of reading a package manifest and the differences between them. The lenient way,
 * LooseManifest::read, works on JSON text: name and version must be good, while an unusable value
 * elsewhere falls back to its default. The strict way first parses the text into a
 * boost::json::value through entry, then deserialize_buffered rejects bad values. Both produce a
 * PackageManifest, so results can be compared field by field, as a whole, or by debug text. The
 * loose_ and strict_ helpers reduce each outcome to a manifest or an error string.
 */
#include "core/records/package_manifest.hpp"

#include <string>
#include <string_view>

#include <boost/json/parse.hpp>
#include <gtest/gtest.h>

#include "core/json/reader.hpp"

namespace brumo_vpm::records {
namespace {

// A successful read yields a marker text that matches no expected error, so a row that wrongly
// succeeds fails its comparison and shows why.
std::string loose_error(std::string_view text) {
  auto read = LooseManifest::read(text);
  if (read) return "<read>";
  return read.error().to_string();
}

// EXPECT rather than ASSERT, because a fatal gtest assertion can only be used in a function
// returning void. After a failure the default manifest is returned, so the error result is not
// dereferenced and the caller's own checks still run.
PackageManifest loose_ok(std::string_view text) {
  auto read = LooseManifest::read(text);
  EXPECT_TRUE(read) << text << ": " << (read ? "" : read.error().to_string());
  return read ? std::move(*read) : PackageManifest{};
}

// The strict reading starts from a parsed value, so malformed JSON is reported here, against the
// text, and a null value is returned to let the caller go on.
boost::json::value entry(std::string_view text) {
  auto v = json::parse_value(text);
  EXPECT_TRUE(v) << text;
  return v ? std::move(*v) : boost::json::value();
}

std::string strict_error(std::string_view text) {
  auto read = PackageManifest::deserialize_buffered(entry(text));
  if (read) return "<read>";
  return read.error().message;
}

PackageManifest strict_ok(std::string_view text) {
  auto read = PackageManifest::deserialize_buffered(entry(text));
  EXPECT_TRUE(read) << text << ": " << (read ? "" : read.error().message);
  return read ? std::move(*read) : PackageManifest{};
}

std::vector<std::string> keys_of(const OrderedMap<version::DependencyRange>& map) {
  std::vector<std::string> keys;
  for (const auto& [k, v] : map) keys.push_back(k);
  return keys;
}

// ------------------------------------------------------------ package.json

TEST(LooseManifest, FailuresCarryTheirPathAndPosition) {
  struct Row {
    std::string_view text;
    std::string_view error;
  };
  const Row rows[] = {
      {R"({"name":"a"})", "missing field `version` at line 1 column 12"},
      {R"({"displayName":"x"})", "missing field `name` at line 1 column 19"},
      {R"({"Name":"a","VERSION":"1.0.0"})", "missing field `name` at line 1 column 30"},
      {"{\"name\":\"a\",\n \"version\":\"1.0\"}",
       "version: invalid value: string \"1.0\", expected valid version at line 2 column 16"},
      {R"({"name":"a","version":1})", "version: invalid type: integer `1`, expected valid version at line 1 column 23"},
      {R"({"name":"a","version":" 1.0.0"})",
       "version: invalid value: string \" 1.0.0\", expected valid version at line 1 column 30"},
      {R"({"name":null,"version":"1.0.0"})", "name: invalid type: null, expected a string at line 1 column 12"},
      {"5", "invalid type: integer `5`, expected struct LooseManifest at line 1 column 1"},
      {"\"x\"", "invalid type: string \"x\", expected struct LooseManifest at line 1 column 3"},
      {"\n\n", "EOF while parsing a value at line 3 column 0"},
      {"[]", "invalid length 0, expected struct LooseManifest with 16 elements at line 1 column 2"},
      {R"(["pkg"])", "invalid length 1, expected struct LooseManifest with 16 elements at line 1 column 7"},
      {R"(["a","1.0.0",null,null,null,null,null,null,null,null,null,null,null,null,null,null,1])",
       "trailing characters at line 1 column 83"},
      {R"({"name":"a","version":"1.0.0","url":[1,]})", "url: trailing comma at line 1 column 40"},
      {R"({"name":"a","version":"1.0.0")", "EOF while parsing an object at line 1 column 29"},
      {R"({"name":"a" "version":"1.0.0"})", "expected `,` or `}` at line 1 column 13"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.text);
    EXPECT_EQ(loose_error(row.text), row.error);
  }
}

TEST(LooseManifest, ReadsEveryField) {
  auto m = loose_ok(R"({
    "name": "com.example.pkg", "version": "1.2.3-beta.1+build",
    "displayName": "Example", "description": "", "unity": "2022.3",
    "url": "HTTPS://Example.COM", "zipSHA256": "abc",
    "vpmDependencies": {"b": "^1.0", "a": ">= 1.2"},
    "legacyFolders": {"Assets/X": null, "Assets/Y": "guid"},
    "legacyFiles": {"Assets/f.cs": "g"},
    "legacyPackages": ["old", "old"], "headers": {"X-A": "1"},
    "changelogUrl": "https://example.com/c", "documentationUrl": "https://example.com/d",
    "keywords": ["k"], "brumo": {"yanked": "bad build", "aliases": ["alias"]}
  })");
  EXPECT_EQ(m.name, "com.example.pkg");
  EXPECT_EQ(m.version.to_string(), "1.2.3-beta.1+build");
  EXPECT_EQ(m.display_name, "Example");
  EXPECT_EQ(m.description, "");  // present and empty
  ASSERT_TRUE(m.unity);
  EXPECT_EQ(m.unity->to_string(), "2022.3");
  ASSERT_TRUE(m.url);
  // The URL is stored normalised: scheme and host in lower case, and a slash added as the path.
  EXPECT_EQ(m.url->href(), "https://example.com/");
  EXPECT_EQ(m.zip_sha_256, "abc");
  // The text lists b before a, and the lenient reading keeps that order.
  EXPECT_EQ(keys_of(m.vpm_dependencies), (std::vector<std::string>{"b", "a"}));
  EXPECT_EQ(m.vpm_dependencies.find("a")->to_string(), ">=1.2");
  EXPECT_EQ(m.legacy_folders.size(), 2u);
  EXPECT_EQ(m.legacy_folders.at("Assets/X"), std::nullopt);
  EXPECT_EQ(m.legacy_folders.at("Assets/Y"), "guid");
  EXPECT_EQ(m.legacy_files.at("Assets/f.cs"), "g");
  EXPECT_EQ(m.legacy_packages, (std::vector<std::string>{"old", "old"}));
  EXPECT_EQ(*m.headers.find("X-A"), "1");
  EXPECT_EQ(m.changelog_url->href(), "https://example.com/c");
  EXPECT_EQ(m.documentation_url->href(), "https://example.com/d");
  EXPECT_EQ(m.keywords, (std::vector<std::string>{"k"}));
  EXPECT_EQ(m.brumo.yanked, YankState::reason("bad build"));
  EXPECT_EQ(m.brumo.aliases, (std::vector<std::string>{"alias"}));
}

TEST(PackageManifest, CopiesAreEqualAndIndependent) {
  // The seldom-set fields live behind pointers: a copy must own its own.
  const PackageManifest original = loose_ok(R"({"name":"p","version":"1.0.0",
    "legacyFolders":{"Assets/X":null},"legacyFiles":{"Assets/f.cs":"g"},
    "changelogUrl":"https://example.com/c","documentationUrl":"https://example.com/d"})");
  PackageManifest copy = original;
  EXPECT_EQ(copy, original);
  // One field is reset and one map is grown in the copy; if either were shared, the checks on
  // original below would see the change.
  copy.changelog_url = std::nullopt;
  copy.legacy_files.insert_or_assign(std::string("Assets/g.cs"), std::optional<std::string>("h"));
  EXPECT_FALSE(copy == original);
  ASSERT_TRUE(original.changelog_url);
  EXPECT_EQ(original.changelog_url->href(), "https://example.com/c");
  EXPECT_EQ(original.legacy_files.size(), 1u);

  // Absent and empty compare as the same thing.
  PackageManifest bare = loose_ok(R"({"name":"p","version":"1.0.0"})");
  PackageManifest emptied = loose_ok(R"({"name":"p","version":"1.0.0","legacyFolders":{}})");
  EXPECT_EQ(bare, emptied);
  PackageManifest moved = std::move(copy);
  EXPECT_FALSE(moved.changelog_url);
  EXPECT_EQ(moved.legacy_files.size(), 2u);
}

TEST(LooseManifest, UnusableValuesLeaveTheirDefaults) {
  // Each row is one member that is well-formed JSON but unusable or unknown. A collection is kept
  // or dropped as a whole: the 1 in ["a", 1] loses the good a too, and the valid dependency a goes
  // with its bad neighbour b. Likewise, in the array form of brumo a surplus third element
  // discards the true before it. A unity value with a third part is no major or major.minor
  // version.
  const std::string_view rows[] = {
      R"("displayName": 5)",
      R"("description": null)",
      R"("unity": "2022.3.6f1")",
      R"("url": "relative/path")",
      R"("url": 5)",
      R"("zipSHA256": [])",
      R"("vpmDependencies": {"a": "^1", "b": "not a range"})",
      R"("vpmDependencies": {"a": "^1", "b": 1})",
      R"("vpmDependencies": [])",
      R"("legacyFolders": {"a": null, "b": 1})",
      R"("legacyFiles": "x")",
      R"("legacyPackages": ["a", 1])",
      R"("keywords": ["a", 1])",
      R"("keywords": {})",
      R"("headers": {"a": "1", "b": null})",
      R"("changelogUrl": "")",
      R"("documentationUrl": true)",
      R"("brumo": 5)",
      R"("brumo": null)",
      R"("brumo": [true, ["a"], 3])",
      R"("unknown": {"deep": [[[{}]]]})",
  };
  // The expected manifest has just the two required fields set, so comparing whole manifests also
  // catches a row that disturbs some other field.
  PackageManifest defaults;
  defaults.name = "a";
  defaults.version = *version::Version::parse("1.0.0");
  for (auto member : rows) {
    SCOPED_TRACE(member);
    std::string text = R"({"name":"a","version":"1.0.0",)" + std::string(member) + "}";
    EXPECT_EQ(loose_ok(text), defaults);
  }
}

TEST(LooseManifest, FirstOccurrenceOfAKeyDecides) {
  auto m = loose_ok(R"({"name":"a","version":"1.0.0","url":"nope","url":"https://x.org/",
                        "name":5,"version":"bad","brumo":{"yanked":true,"yanked":false}})");
  // The first url decides even though it is unusable, so the good one after it is not consulted
  // and the field stays empty. For the same reason the later name 5 and version bad, which would
  // fail the read if they came first, do no harm.
  EXPECT_EQ(m.url, std::nullopt);
  EXPECT_EQ(m.name, "a");
  EXPECT_EQ(m.brumo.yanked, YankState::no_reason());
}

TEST(LooseManifest, RepeatedDependencyKeepsLaterRangeAtFirstPosition) {
  auto m = loose_ok(R"({"name":"a","version":"1.0.0","vpmDependencies":{"x":"1","y":"2","x":"3"}})");
  // Entries inside a map follow the opposite rule from the manifest's own fields: the later value
  // replaces the earlier. The key x keeps its first place, so the order is x, y with x now at
  // range 3.
  EXPECT_EQ(keys_of(m.vpm_dependencies), (std::vector<std::string>{"x", "y"}));
  EXPECT_EQ(m.vpm_dependencies.find("x")->to_string(), "3");
}

TEST(LooseManifest, ArrayForm) {
  auto m = loose_ok(R"(["pkg", "1.0.0"])");
  EXPECT_EQ(m.name, "pkg");
  EXPECT_EQ(m.version.to_string(), "1.0.0");
  EXPECT_FALSE(m.display_name);
  EXPECT_TRUE(m.vpm_dependencies.empty());

  // Counting from 0, position 2 is the display name, 3 the description, 7 the dependencies, 14 the
  // keywords and 15 the brumo object, itself an array with yanked first. The 5 is no string, so
  // the description stays empty and reading goes on with the next position; the nulls likewise
  // leave defaults.
  auto full = loose_ok(R"(["pkg","1.0.0","D",5,null,null,null,{"b":"1"},null,null,null,null,null,null,["k"],[true]])");
  EXPECT_EQ(full.display_name, "D");
  EXPECT_FALSE(full.description);
  EXPECT_EQ(keys_of(full.vpm_dependencies), (std::vector<std::string>{"b"}));
  EXPECT_EQ(full.keywords, (std::vector<std::string>{"k"}));
  EXPECT_EQ(full.brumo.yanked, YankState::no_reason());
}

TEST(LooseManifest, EscapedKeysAreTheSameKeys) {
  auto m = loose_ok(R"({"n\u0061me":"a","version":"1.0.0"})");
  EXPECT_EQ(m.name, "a");
}

TEST(LooseManifest, TextAfterTheDocumentIsNotExamined) {
  // Reading stops at the brace that completes the manifest, so what follows cannot cause an error;
  // a missing brace still does, as in the error rows above.
  EXPECT_EQ(loose_ok(R"({"name":"a","version":"1.0.0"} garbage)").name, "a");
}

TEST(LooseManifest, DebugText) {
  auto m = loose_ok(R"({"name":"a\"b","version":"1.0.0","displayName":"D","keywords":["k"],
                        "headers":{"H":"v"},"brumo":{"yanked":"r"}})");
  std::string text = m.debug_string();
  EXPECT_TRUE(text.starts_with("PackageManifest { name: \"a\\\"b\", version: Version { major: 1"));
  EXPECT_NE(text.find(", display_name: Some(\"D\"), description: None, unity: None, url: None,"), std::string::npos);
  EXPECT_NE(text.find(", headers: {\"H\": \"v\"}, "), std::string::npos);
  EXPECT_NE(text.find(", keywords: [\"k\"], brumo: BrumoMeta { yanked: Reason(\"r\"), aliases: [] } }"),
            std::string::npos);
}

// ------------------------------------------------------------ repository entries

TEST(StrictManifest, Errors) {
  struct Row {
    std::string_view text;
    std::string_view error;
  };
  // A bad value is reported ahead of a missing field: {"url":5,"version":"x"} also lacks name, yet
  // the message is about url. Null is called a unit value, and is an error for name, version, a
  // keyword, a dependency range, and for yanked and aliases inside brumo. Numbers keep their kind:
  // 1e3 is floating point, shown as 1000.0, while 18446744073709551615, the largest unsigned
  // 64-bit integer, stays exact. A bad url is quoted after the message, with tab and quote
  // escaped; changelogUrl and documentationUrl give the bare message.
  const Row rows[] = {
      {R"({"version":"1.0.0"})", "Missing field name"},
      {"{}", "Missing field name"},
      {R"({"name":"a"})", "Missing field version"},
      {R"({"name":5,"version":"x"})", "Invalid type integer `5`. Expected a string"},
      {R"({"url":5,"version":"x"})", "Invalid type integer `5`. Expected a string representing an URL"},
      {R"({"version":"x","zipSHA256":5})", "Invalid value string \"x\". Expected valid version"},
      {R"({"description":1})", "Invalid type integer `1`. Expected a string"},
      {R"({"name":"a","version":1.5})", "Invalid type floating point `1.5`. Expected valid version"},
      {R"({"name":null,"version":"1.0.0"})", "Invalid type unit value. Expected a string"},
      {R"({"name":"a","version":null})", "Invalid type unit value. Expected valid version"},
      {R"({"name":"a","version":"1.0.0","keywords":["a",null]})", "Invalid type unit value. Expected a string"},
      {R"({"name":"a","version":"1.0.0","keywords":"a"})", "Invalid type string \"a\". Expected a sequence"},
      {R"({"name":"a","version":"1.0.0","headers":{"h":1}})", "Invalid type integer `1`. Expected a string"},
      {R"({"name":"a","version":"1.0.0","headers":[]})", "Invalid type sequence. Expected a map"},
      {R"({"name":"a","version":"1.0.0","legacyFiles":{"f":true}})", "Invalid type boolean `true`. Expected a string"},
      {R"({"name":"a","version":"1.0.0","vpmDependencies":{"b":null}})",
       "Invalid type unit value. Expected valid version range"},
      {R"({"name":"a","version":"1.0.0","vpmDependencies":{"b":"nope"}})",
       "Invalid value string \"nope\". Expected valid version range"},
      {R"({"name":"a","version":"1.0.0","unity":2022})",
       "Invalid type integer `2022`. Expected unity version (major or major.minor)"},
      {R"({"name":"a","version":"1.0.0","unity":"2022.3.1f1"})",
       "Invalid value string \"2022.3.1f1\". Expected unity version (major or major.minor)"},
      {R"({"name":"a","version":"1.0.0","changelogUrl":"relative"})", "relative URL without a base"},
      {R"({"name":"a","version":"1.0.0","documentationUrl":"http://[::1"})", "invalid IPv6 address"},
      {R"({"name":"a","version":"1.0.0","url":"relative"})", "relative URL without a base: \"relative\""},
      {R"({"name":"a","version":"1.0.0","url":""})", "relative URL without a base: \"\""},
      {R"({"name":"a","version":"1.0.0","url":"a\tb\"c"})", "relative URL without a base: \"a\\tb\\\"c\""},
      {R"({"name":"a","version":"1.0.0","brumo":5})", "Invalid type integer `5`. Expected struct BrumoMeta"},
      {R"({"name":"a","version":"1.0.0","brumo":{"yanked":1}})",
       "Invalid type integer `1`. Expected a boolean or a string"},
      {R"({"name":"a","version":"1.0.0","brumo":{"yanked":null}})",
       "Invalid type unit value. Expected a boolean or a string"},
      {R"({"name":"a","version":"1.0.0","brumo":{"aliases":["a",2]}})", "Invalid type integer `2`. Expected a string"},
      {R"({"name":"a","version":"1.0.0","brumo":{"aliases":null}})", "Invalid type unit value. Expected a sequence"},
      {R"({"name":"a","version":"1.0.0","keywords":[1e3]})", "Invalid type floating point `1000.0`. Expected a string"},
      {R"({"name":18446744073709551615,"version":"1.0.0"})",
       "Invalid type integer `18446744073709551615`. Expected a string"},
      {R"({"name":-7,"version":"1.0.0"})", "Invalid type integer `-7`. Expected a string"},
      {"[]", "Invalid length 0. Expected struct PackageManifest with 16 elements"},
      {R"(["a"])", "Invalid length 1. Expected struct PackageManifest with 16 elements"},
      {R"("a")", "Invalid type string \"a\". Expected struct PackageManifest"},
      {"null", "Invalid type unit value. Expected struct PackageManifest"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.text);
    EXPECT_EQ(strict_error(row.text), row.error);
  }
}

TEST(StrictManifest, NullsGiveDefaultsAndKeysAreSorted) {
  // Null is accepted for these optional top-level fields. A changelogUrl of blanks alone counts as
  // absent instead of failing as a relative URL.
  auto m = strict_ok(R"({"name":"a","version":"1.0.0","displayName":null,"vpmDependencies":null,
                         "keywords":null,"brumo":null,"url":null,"changelogUrl":"   ",
                         "documentationUrl":"","headers":{"z":"1","a":"2"}})");
  EXPECT_FALSE(m.display_name);
  EXPECT_TRUE(m.vpm_dependencies.empty());
  EXPECT_TRUE(m.keywords.empty());
  EXPECT_EQ(m.brumo, BrumoMeta{});
  EXPECT_FALSE(m.changelog_url);
  EXPECT_FALSE(m.documentation_url);
  std::vector<std::string> header_names;
  for (const auto& [k, v] : m.headers) header_names.push_back(k);
  EXPECT_EQ(header_names, (std::vector<std::string>{"a", "z"}));

  auto deps = strict_ok(R"({"name":"a","version":"1.0.0","vpmDependencies":{"b":"1","a":"2","B":"3"}})");
  // The sort goes by byte value, so capital B (0x42) comes before a (0x61).
  EXPECT_EQ(keys_of(deps.vpm_dependencies), (std::vector<std::string>{"B", "a", "b"}));
}

TEST(StrictManifest, RepeatedKeyKeepsTheLastValue) {
  // The reverse of the lenient reading, which keeps the first: here the later name b wins, and
  // below the later false clears yanked inside brumo.
  EXPECT_EQ(strict_ok(R"({"name":"a","version":"1.0.0","name":"b"})").name, "b");
  auto m = strict_ok(R"({"name":"a","version":"1.0.0","brumo":{"yanked":true,"yanked":false}})");
  EXPECT_EQ(m.brumo.yanked, YankState::not_yanked());
}

TEST(StrictManifest, ListForm) {
  auto m = strict_ok(R"(["a","1.0.0"])");
  EXPECT_EQ(m.name, "a");
  std::string twenty = R"(["a","1.0.0")";
  // Positions 2 to 15 get null, completing the sixteen, and 16 to 19 get an object that fits no
  // field. The strict reading ignores such surplus elements, while the lenient one reports a
  // seventeenth as trailing characters.
  for (int i = 2; i < 20; ++i) twenty += i < 16 ? ",null" : ",{\"x\":[1]}";
  twenty += "]";
  EXPECT_EQ(strict_ok(twenty).name, "a");
}

TEST(StrictManifest, UnknownKeysAreSkipped) {
  EXPECT_EQ(strict_ok(R"({"name":"a","version":"1.0.0","other":[1,{"x":null}]})").name, "a");
}

TEST(StrictManifest, ReadsLikeTheLenientReadingForGoodEntries) {
  // Each map has a single entry, so the strict reading's sorting cannot set the two results apart.
  const std::string_view text = R"({"name":"p","version":"2.0.0","displayName":"P","unity":"2019",
    "url":"https://example.com/p.zip","zipSHA256":"00","vpmDependencies":{"a":"^1.0"},
    "legacyFolders":{"Assets/P":"g"},"legacyFiles":{"Assets/p.cs":null},"legacyPackages":["q"],
    "headers":{"H":"v"},"changelogUrl":"https://example.com/c","documentationUrl":"https://example.com/d",
    "keywords":["k"],"brumo":{"aliases":["x"],"yanked":""}})";
  auto strict = strict_ok(text);
  EXPECT_EQ(strict, loose_ok(text));
  EXPECT_TRUE(strict.brumo.is_yanked());
}

// ------------------------------------------------------------ extension object

TEST(BrumoMeta, StrictAndLenientReadings) {
  struct Row {
    std::string_view brumo;
    std::string_view loose;   // debug text of the lenient result
    std::string_view strict;  // debug text, or the error message
  };
  // Rows pair the two policies on the same object. With yanked given twice, lenient takes the
  // first, true, and strict the last, false. With a 1 among the aliases, lenient falls back to an
  // empty list and strict fails. The array ["r",["a"],5] has one element too many: lenient
  // discards all of it, strict reads reason r and alias a and ignores the 5. Yanked and ALIASES
  // are unknown keys to both because case matters.
  const Row rows[] = {
      {R"({"yanked":""})", R"(BrumoMeta { yanked: Reason(""), aliases: [] })",
       R"(BrumoMeta { yanked: Reason(""), aliases: [] })"},
      {R"({"yanked":false})", "BrumoMeta { yanked: NotYanked, aliases: [] }",
       "BrumoMeta { yanked: NotYanked, aliases: [] }"},
      {R"({"yanked":1})", "BrumoMeta { yanked: NotYanked, aliases: [] }",
       "Invalid type integer `1`. Expected a boolean or a string"},
      {R"({"yanked":true,"yanked":false})", "BrumoMeta { yanked: NoReason, aliases: [] }",
       "BrumoMeta { yanked: NotYanked, aliases: [] }"},
      {R"({"aliases":["a",1]})", "BrumoMeta { yanked: NotYanked, aliases: [] }",
       "Invalid type integer `1`. Expected a string"},
      {R"({"aliases":[]})", "BrumoMeta { yanked: NotYanked, aliases: [] }",
       "BrumoMeta { yanked: NotYanked, aliases: [] }"},
      {R"({"Yanked":true,"ALIASES":["a"]})", "BrumoMeta { yanked: NotYanked, aliases: [] }",
       "BrumoMeta { yanked: NotYanked, aliases: [] }"},
      {R"([true])", "BrumoMeta { yanked: NoReason, aliases: [] }", "BrumoMeta { yanked: NoReason, aliases: [] }"},
      {R"([])", "BrumoMeta { yanked: NotYanked, aliases: [] }", "BrumoMeta { yanked: NotYanked, aliases: [] }"},
      {R"(["r",["a"],5])", "BrumoMeta { yanked: NotYanked, aliases: [] }",
       R"(BrumoMeta { yanked: Reason("r"), aliases: ["a"] })"},
      {"null", "BrumoMeta { yanked: NotYanked, aliases: [] }", "BrumoMeta { yanked: NotYanked, aliases: [] }"},
      {"5", "BrumoMeta { yanked: NotYanked, aliases: [] }", "Invalid type integer `5`. Expected struct BrumoMeta"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.brumo);
    std::string text = R"({"name":"a","version":"1.0.0","brumo":)" + std::string(row.brumo) + "}";
    EXPECT_EQ(loose_ok(text).brumo.debug_string(), row.loose);
    // strict_ok would fail the test on rows that expect an error, so the result is examined
    // directly: debug text on success, message on failure, both compared with the one strict
    // column.
    auto strict = PackageManifest::deserialize_buffered(entry(text));
    EXPECT_EQ(strict ? strict->brumo.debug_string() : strict.error().message, row.strict);
  }
}

TEST(BrumoMeta, YankedStates) {
  EXPECT_FALSE(YankState::not_yanked().is_yanked());
  EXPECT_TRUE(YankState::no_reason().is_yanked());
  EXPECT_TRUE(YankState::reason("").is_yanked());
}

}  // namespace
}  // namespace brumo_vpm::records
