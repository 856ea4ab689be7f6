/*
 * Reads JSON objects and arrays straight into C++ structures and compares the outcome, or the
 * exact error, with tables. A record is described by a list of required and optional members, each
 * pairing a name with a function that reads the value into a local variable. An object may give
 * its members in any order, while an array is matched by position, so the order of that list
 * matters. Unknown keys are skipped, and errors gain the path of the member they occurred in. Two
 * sample records, one with nested records in a map, exercise this together with the options for
 * duplicates and surplus elements.
 */
#include "core/json/record.hpp"

#include <gtest/gtest.h>

#include <map>

namespace brumo_vpm::json {
namespace {

// A record shaped like a user repository entry: one required member, three
// nullable ones and a map.
struct Entry {
  std::string local_path;
  // Stays empty both when the member is missing and when it is null; the two cases cannot be told
  // apart afterwards.
  std::optional<std::string> name;
  std::optional<std::string> url;
  std::optional<std::string> id;
  // A vector of pairs keeps the headers in the order in which their names first appeared, where a
  // map would sort them.
  std::vector<std::pair<std::string, std::string>> headers;
};

Result<void> read_headers(Reader& r, std::vector<std::pair<std::string, std::string>>& out) {
  // The callback runs once per member with the reader standing before the value, and has to
  // consume that value. `key` is still used after the read, so it must stay valid for the whole
  // call.
  return read_map(r, [&](std::string_view key, Reader& r) -> Result<void> {
    auto value = r.read_string();
    if (!value) return std::unexpected(std::move(value.error()));
    // A repeated name replaces the earlier value in place: `a=1`, `b=2`, `a=3` ends as `a=3;b=2;`.
    // The search is linear.
    for (auto& [k, v] : out) {
      if (k == key) {
        v = std::move(*value);
        return {};
      }
    }
    out.emplace_back(std::string(key), std::move(*value));
    return {};
  });
}

Result<Entry> read_entry(Reader& r) {
  Entry out;
  // The order of the members here is also their position in the array form, so
  // `["p",null,"u","i",{"h":"v"}]` fills path, name, url, id and headers. Moving one changes which
  // arrays are accepted. `path string` replaces the default words for the expected type.
  auto done =
      read_record(r, "Entry", {}, required("localPath", into(out.local_path, "path string")),
                  optional("name", into(out.name)), optional("url", into(out.url)), optional("id", into(out.id)),
                  optional("headers", [&](Reader& r) { return read_headers(r, out.headers); }));
  // On failure the partly filled `out` is dropped; the caller receives the error alone.
  if (!done) return std::unexpected(std::move(done.error()));
  return out;
}

// Folds an entry or its error into one string so that a table row needs a single comparison. An
// empty optional is shown as `-`.
std::string entry_outcome(std::string_view text) {
  Reader r(text);
  auto entry = read_entry(r);
  if (!entry) return entry.error().to_string();
  std::string shown = entry->local_path + "|" + entry->name.value_or("-") + "|" + entry->url.value_or("-") + "|" +
                      entry->id.value_or("-") + "|";
  for (auto& [k, v] : entry->headers) shown += k + "=" + v + ";";
  return shown;
}

TEST(Record, ObjectAndArrayForms) {
  struct Case {
    std::string_view input;
    std::string_view outcome;
  };
  const Case cases[] = {
      {R"({"localPath":"p"})", "p|-|-|-|"},
      {R"({"headers":{"a":"1","b":"2","a":"3"},"id":"i","localPath":"p","name":null})", "p|-|-|i|a=3;b=2;"},
      {R"({"local\u0050ath":"p"})", "p|-|-|-|"},
      {R"({"localPath":"p","extra":[[[{"a":[1,{}]}]]],"more":null})", "p|-|-|-|"},
      {R"(["p"])", "p|-|-|-|"},
      {R"(["p",null,"u","i",{"h":"v"}])", "p|-|u|i|h=v;"},
      {"5", "invalid type: integer `5`, expected struct Entry at line 1 column 1"},
      {"\"x\"", "invalid type: string \"x\", expected struct Entry at line 1 column 3"},
      {"", "EOF while parsing a value at line 1 column 0"},
      {"{}", "missing field `localPath` at line 1 column 2"},
      {R"({"LocalPath":"p"})", "missing field `localPath` at line 1 column 17"},
      {R"({"id":null,"id":"x","localPath":"p"})", "duplicate field `id` at line 1 column 15"},
      {"[]", "invalid length 0, expected struct Entry with 5 elements at line 1 column 2"},
      {R"(["p",null,null,null,{},1])", "trailing characters at line 1 column 23"},
      {R"({"localPath":5})", "localPath: invalid type: integer `5`, expected path string at line 1 column 14"},
      {R"({"localPath":"p","headers":{"a":1}})",
       "headers.a: invalid type: integer `1`, expected a string at line 1 column 33"},
      {R"({"localPath":"p","headers":null})", "headers: invalid type: null, expected a map at line 1 column 31"},
      {R"({"localPath":"p","extra":[1,}})", "extra: expected value at line 1 column 29"},
      {R"({"localPath":"p" "id":"x"})", "expected `,` or `}` at line 1 column 18"},
      {R"(["p",5])", "[1]: invalid type: integer `5`, expected a string at line 1 column 6"},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(std::string(row.input));
    EXPECT_EQ(entry_outcome(row.input), row.outcome);
  }
}

// A nested record like a locked dependency: a version that must convert and
// an optional map.
struct Locked {
  std::string version;
  // Null or a missing member leaves this empty, while `{}` gives a map without entries.
  std::optional<std::map<std::string, std::string>> dependencies;
};

Result<void> read_version(Reader& r, std::string& out) {
  auto text = r.read_str("valid version");
  if (!text) return std::unexpected(std::move(text.error()));
  // Stands for a conversion that can fail after the string itself was read correctly: `1.0.0` has
  // two dots and passes, `1.x` has one and is refused.
  if (std::count(text->begin(), text->end(), '.') != 2) {
    // The position comes from the reader, so the error has to be made before reading on; it then
    // points at the closing quote of the refused string.
    return std::unexpected(r.invalid_value(describe_string(*text), "valid version"));
  }
  out.assign(*text);
  return {};
}

Result<std::map<std::string, Locked>> read_manifest(std::string_view text) {
  std::map<std::string, Locked> locked;
  Reader r(text);
  auto done = read_record(r, "AsJson", {}, optional("locked", [&](Reader& r) {
                            return read_map(r, [&](std::string_view name, Reader& r) -> Result<void> {
                              // A new entry for each name, so nothing is carried over from the
                              // previous dependency.
                              Locked entry;
                              auto read = read_record(
                                  r, "VpmLockedDependency", {},
                                  required("version", [&](Reader& r) { return read_version(r, entry.version); }),
                                  optional("dependencies", [&](Reader& r) -> Result<void> {
                                    // Yields an error for malformed input, otherwise whether a
                                    // null was there and has been consumed. If it was not null,
                                    // the value is still unread and goes to `read_map` below.
                                    auto is_null = r.consume_null();
                                    if (!is_null) return std::unexpected(std::move(is_null.error()));
                                    if (*is_null) return {};
                                    // Creating the map before reading its members is what makes
                                    // `{}` come out as an empty map and not as an absent one.
                                    entry.dependencies.emplace();
                                    return read_map(r, [&](std::string_view dep, Reader& r) -> Result<void> {
                                      auto range = r.read_string("valid version range");
                                      if (!range) return std::unexpected(std::move(range.error()));
                                      (*entry.dependencies)[std::string(dep)] = std::move(*range);
                                      return {};
                                    });
                                  }));
                              if (!read) return read;
                              // A repeated name replaces the whole earlier entry; the two are not
                              // merged. Duplicate members inside one record remain an error.
                              locked.insert_or_assign(std::string(name), std::move(entry));
                              return {};
                            });
                          }));
  if (!done) return std::unexpected(std::move(done.error()));
  return locked;
}

TEST(Record, NestedRecordsReportTheirPath) {
  struct Case {
    std::string_view input;
    std::string_view error;
  };
  const Case cases[] = {
      {R"({"locked":{"com.x":{"version":"1.x"}}})",
       "locked.com.x.version: invalid value: string \"1.x\", expected valid version at line 1 column 35"},
      {"{\r\n  \"locked\": {\r\n    \"a\": {}\r\n  }\r\n}", "locked.a: missing field `version` at line 3 column 11"},
      {R"({"locked":{"a":[]}})",
       "locked.a: invalid length 0, expected struct VpmLockedDependency with 2 elements at line 1 column 17"},
      {R"({"locked":{"a":{"version":"1.0.0","version":"1.0.0"}}})",
       "locked.a: duplicate field `version` at line 1 column 43"},
      {R"({"locked":{"a":{"version":"1.0.0","dependencies":{"b":1}}}})",
       "locked.a.dependencies.b: invalid type: integer `1`, expected valid version range at line 1 column 55"},
      {R"({"locked":[]})", "locked: invalid type: sequence, expected a map at line 1 column 10"},
      {"null", "invalid type: null, expected struct AsJson at line 1 column 4"},
      {R"({"locked":{},"locked":{}})", "duplicate field `locked` at line 1 column 21"},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(std::string(row.input));
    auto result = read_manifest(row.input);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().to_string(), row.error);
  }
  auto ok = read_manifest(R"({"locked":{"a":["1.0.0"],"b":{"version":"2.0.0","dependencies":null},
      "c":{"version":"3.0.0","dependencies":{}},"a":{"version":"4.0.0"}}, "x": [1]})");
  ASSERT_TRUE(ok) << ok.error().to_string();
  // `a` occurs twice, first in array form and then as an object, and the later one is kept.
  EXPECT_EQ(ok->at("a").version, "4.0.0");
  EXPECT_FALSE(ok->at("b").dependencies);
  EXPECT_TRUE(ok->at("c").dependencies && ok->at("c").dependencies->empty());
}

// The check fails after the string was read, so the column is that of its closing quote, 27, and
// not the 23 where the string starts.
TEST(Record, ValueErrorsFollowTheValuesLastByte) {
  std::string name, version;
  Reader r(R"({"name":"p","version":"1.0"})");
  auto done = read_record(r, "LooseManifest", {}, required("name", into(name)),
                          required("version", [&](Reader& r) { return read_version(r, version); }));
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error().to_string(),
            "version: invalid value: string \"1.0\", expected valid version at line 1 column 27");
}

TEST(Record, LenientOptions) {
  std::string a, b;
  auto read = [&](std::string_view text, RecordOptions options) {
    // Both variables are shared between calls and a read may leave `b` untouched, so old text
    // would otherwise show up in the next result.
    a = b = "";
    Reader r(text);
    auto done = read_record(r, "Pair", options, required("a", into(a)), optional("b", into(b)));
    return done ? a + "," + b : done.error().to_string();
  };
  const RecordOptions first_wins{DuplicateFields::FirstWins, SurplusElements::Error};
  const RecordOptions ignore_surplus{DuplicateFields::Error, SurplusElements::Ignore};
  // The second `a` is an array, which would not fit a string. With `FirstWins` it is skipped
  // without being given to the member's reader, so its type does not matter; the next line shows
  // that its syntax still does.
  EXPECT_EQ(read(R"({"a":"1","a":[5,{"x":[]}],"b":"2"})", first_wins), "1,2");
  EXPECT_EQ(read(R"({"a":"1","a":[5,)", first_wins), "a: EOF while parsing a value at line 1 column 16");
  EXPECT_EQ(read(R"(["1","2",3,[4]])", ignore_surplus), "1,2");
  // The record has two members, so the surplus starts at the comma after the second element,
  // column 9.
  EXPECT_EQ(read(R"(["1","2",3,[4]])", {}), "trailing characters at line 1 column 9");
  EXPECT_EQ(read(R"(["1"])", {}), "1,");
  EXPECT_EQ(read(R"([])", {}), "invalid length 0, expected struct Pair with 2 elements at line 1 column 2");
}

TEST(Record, OneFieldRecordsSayElement) {
  std::string version;
  Reader r("[]");
  auto done = read_record(r, "VpmDependency", {}, required("version", into(version)));
  ASSERT_FALSE(done);
  // `message()` carries neither path nor position, which leaves just the wording with the singular
  // `element`.
  EXPECT_EQ(done.error().message(), "invalid length 0, expected struct VpmDependency with 1 element");
}

// The value of an unknown key is skipped and not built, so the limit of 127 levels does not apply
// to it.
TEST(Record, UnknownKeysMayNestWithoutLimit) {
  const int depth = 100000;
  const std::string text = "{\"unknown\":" + std::string(depth, '[') + std::string(depth, ']') + ",\"a\":\"x\"}";
  std::string a;
  Reader r(text);
  auto done = read_record(r, "Deep", {}, required("a", into(a)));
  ASSERT_TRUE(done) << done.error().to_string();
  EXPECT_EQ(a, "x");
}

// A member kept as a JSON value is built, and the record around it uses one level: 126 + 1 reaches
// the limit of 127, and 127 + 1 exceeds it.
TEST(Record, KeptMembersCountTowardTheDepthLimit) {
  auto read = [](int depth) {
    const std::string text = "{\"rest\":" + std::string(depth, '[') + std::string(depth, ']') + "}";
    boost::json::value rest;
    Reader r(text);
    auto done = read_record(r, "AsJson", {}, optional("rest", into(rest)));
    return done ? std::string("ok") : done.error().message();
  };
  EXPECT_EQ(read(126), "ok");
  EXPECT_EQ(read(127), "recursion limit exceeded");
}

TEST(Record, PlainReadersForCommonTypes) {
  // Starts as true so that reading `false` visibly changes it; with false as the start, a member
  // that was never written would pass unnoticed.
  bool flag = true;
  std::int64_t state = 0;
  std::uint64_t providers = 0;
  std::vector<std::string> list;
  boost::json::value kept;
  const std::string_view text =
      R"({"flag":false,"state":-5,"providers":18446744073709551615,"list":["a","b"],"kept":{"x":[1,2.5]}})";
  Reader r(text);
  auto done =
      read_record(r, "AsJson", {}, optional("flag", into(flag)), optional("state", into(state)),
                  optional("providers", into(providers)), optional("list", into(list)), optional("kept", into(kept)));
  ASSERT_TRUE(done) << done.error().to_string();
  EXPECT_FALSE(flag);
  EXPECT_EQ(state, -5);
  EXPECT_EQ(providers, 18446744073709551615ull);
  EXPECT_EQ(list, (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(kept.at("x").at(1).as_double(), 2.5);

  // An element of the wrong type fails the whole list, and its index joins the path after the
  // member name.
  Reader bad(R"({"list":["a",null]})");
  auto failed = read_record(bad, "AsJson", {}, optional("list", into(list)));
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().to_string(), "list[1]: invalid type: null, expected a string at line 1 column 17");
}

}  // namespace
}  // namespace brumo_vpm::json
