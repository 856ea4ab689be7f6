/*
 * Checks the cache file record, which holds a repository document, its request headers and an
 * entity tag. The first tests work on text, through deserialize and to_file_text; the later ones
 * go through load and real files in a temporary directory. The repository document is read
 * leniently and kept whole, while the record around it is strict about its own members.
 */
#include "core/repository/local_cached_repository.hpp"

#include <gtest/gtest.h>

#include "base/testing/temp_dir.hpp"

namespace brumo_vpm::repository {
namespace {

TEST(LocalCachedRepository, WritesBackInTheCoreLayout) {
  struct Row {
    std::string file;
    std::string written;
  };
  // In the first row the repeated header "A" keeps its first place with the last value "3", and
  // the unknown "other" of the record is dropped while the unknown "x" inside the repository
  // survives. Empty headers and a null "brumo" are not written, but an empty "brumo" object is.
  // The last row gives the record as an array, its members told apart by position, and it is
  // written back as an object.
  const std::vector<Row> rows = {
      {R"({"repo":{"name":"r","x":[1,2]},"headers":{"A":"1","B":"2","A":"3"},"brumo":{"etag":"\"t\""},"other":1})",
       "{\r\n  \"repo\": {\r\n    \"name\": \"r\",\r\n    \"x\": [\r\n      1,\r\n      2\r\n    ]\r\n  },\r\n"
       "  \"headers\": {\r\n    \"A\": \"3\",\r\n    \"B\": \"2\"\r\n  },\r\n  \"brumo\": {\r\n    \"etag\": "
       "\"\\\"t\\\"\"\r\n  }\r\n}"},
      {R"({"repo":{},"headers":{},"brumo":null})", "{\r\n  \"repo\": {}\r\n}"},
      {R"({"repo":{},"brumo":{}})", "{\r\n  \"repo\": {},\r\n  \"brumo\": {}\r\n}"},
      {R"([{"id":"x"},{"H":"v"},["e"]])",
       "{\r\n  \"repo\": {\r\n    \"id\": \"x\"\r\n  },\r\n  \"headers\": {\r\n    \"H\": \"v\"\r\n  },\r\n"
       "  \"brumo\": {\r\n    \"etag\": \"e\"\r\n  }\r\n}"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.file);
    auto record = LocalCachedRepository::deserialize(row.file);
    ASSERT_TRUE(record) << record.error().to_string();
    auto text = record->to_file_text();
    ASSERT_TRUE(text);
    EXPECT_EQ(*text, row.written);
  }
}

// A member repeated inside the repository document is settled by its last value, even though the
// first one, the number 5, is no valid id. The record's own "repo" may appear only once.
TEST(LocalCachedRepository, RepeatedMemberInTheDocumentIsReadAsTheLastOne) {
  auto record = LocalCachedRepository::deserialize(R"({"repo":{"id":5,"id":"x"},"headers":{"A":"1"},"brumo":{}})");
  ASSERT_TRUE(record) << record.error().to_string();
  EXPECT_EQ(record->repo.id(), "x");
  EXPECT_EQ(record->headers.size(), 1u);
  EXPECT_EQ(record->etag, "");
  auto twice = LocalCachedRepository::deserialize(R"({"repo":{"id":5,"id":"x"},"repo":{}})");
  ASSERT_FALSE(twice);
  EXPECT_EQ(twice.error().message(), "duplicate field `repo`");
}

TEST(LocalCachedRepository, ReadErrors) {
  struct Row {
    std::string file;
    std::string message_part;
  };
  // The rows give only a part of the message, since the full text can also carry a path such as
  // "headers.A: ".
  const std::vector<Row> rows = {
      {R"({"headers":{}})", "missing field `repo`"},
      {R"({"repo":[]})", "invalid type: sequence, expected a map"},
      {R"({"repo":{},"headers":null})", "invalid type: null, expected a map"},
      {R"({"repo":{},"headers":{"A":1}})", "headers.A: invalid type: integer `1`, expected a string"},
      {R"({"repo":{},"brumo":5})", "expected struct BrumoMeta"},
      {R"({"repo":{},"brumo":{"etag":null}})", "expected a string"},
      {R"({"repo":{},"repo":{}})", "duplicate field `repo`"},
      {R"([])", "invalid length 0, expected struct LocalCachedRepository with 3 elements"},
      {R"({"repo":{"packages":[]}})", "expected a map of package names to package versions"},
      {R"(5)", "invalid type: integer `5`, expected struct LocalCachedRepository"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.file);
    auto record = LocalCachedRepository::deserialize(row.file);
    ASSERT_FALSE(record);
    EXPECT_NE(record.error().to_string().find(row.message_part), std::string::npos) << record.error().to_string();
  }
}

TEST(LocalCachedRepository, LoadAbsentBlankAndBom) {
  base::testing::TempDir dir;
  io::DefaultEnvironmentIo io(dir.path());
  // The length 4 is passed because the string would otherwise end at the NUL. A file of only
  // spaces and NUL bytes counts as blank.
  dir.write("blank.json", std::string("  \0 ", 4));
  dir.write("bom.json", "\xEF\xBB\xBF{\"repo\":{\"name\":\"n\"}}");
  using Absence = LocalCachedRepository::Absence;
  // A missing or blank file is a success that holds no record by default. With Absence::Error both
  // become errors, but different ones: NotFound for the missing file, a syntax error naming the
  // file for the blank one.
  EXPECT_FALSE(LocalCachedRepository::load(io, "missing.json")->has_value());
  EXPECT_EQ(LocalCachedRepository::load(io, "missing.json", Absence::Error).error().kind(),
            base::IoErrorKind::NotFound);
  EXPECT_FALSE(LocalCachedRepository::load(io, "blank.json")->has_value());
  auto strict_blank = LocalCachedRepository::load(io, "blank.json", Absence::Error);
  ASSERT_FALSE(strict_blank);
  EXPECT_TRUE(strict_blank.error().message().starts_with("syntax error loading blank.json: "))
      << strict_blank.error().message();
  // The byte order mark is skipped in both modes. The loaded value has two layers to check, the
  // result and the optional record inside it.
  for (auto absence : {Absence::Allowed, Absence::Error}) {
    auto loaded = LocalCachedRepository::load(io, "bom.json", absence);
    ASSERT_TRUE(loaded && *loaded);
    EXPECT_EQ((*loaded)->repo.name(), "n");
  }
}

TEST(LocalCachedRepository, LoadsAFileOfManyReadsWhole) {
  // Far more than one read call, so a short or misplaced read shows.
  base::testing::TempDir dir;
  io::DefaultEnvironmentIo io(dir.path());
  // Each entry is over 100 bytes long, so 3000 of them make a text of more than 300,000 bytes.
  std::string text = R"({"repo":{"name":"big","packages":{)";
  const int count = 3000;
  for (int i = 0; i < count; ++i) {
    if (i > 0) text += ",";
    text += R"("com.example.p)" + std::to_string(i) + R"(":{"versions":{"1.0.0":{"name":"com.example.p)" +
            std::to_string(i) + R"(","version":"1.0.0","description":")" + std::string(40, 'd') + R"("}}})";
  }
  text += R"(}},"brumo":{"etag":"e"}})";
  dir.write("big.json", text);
  auto loaded = LocalCachedRepository::load(io, "big.json");
  ASSERT_TRUE(loaded && *loaded) << (loaded ? "" : loaded.error().message());
  EXPECT_EQ((*loaded)->repo.packages().size(), static_cast<std::size_t>(count));
  EXPECT_NE((*loaded)->repo.packages().find("com.example.p2999"), nullptr);
  EXPECT_EQ((*loaded)->etag, "e");
  // The first "{\"name\"" opens the repository object, and the last ",\"brumo\"" follows its
  // closing brace, so the slice between them is exactly the repository's text. A kept text shifted
  // by even one byte would differ. The comparison yields a plain bool, so a failure does not print
  // both large texts.
  const std::size_t repo_start = text.find("{\"name\"");
  const std::size_t repo_end = text.rfind(",\"brumo\"");
  EXPECT_TRUE((*loaded)->repo.text() == std::string_view(text).substr(repo_start, repo_end - repo_start));
}

}  // namespace
}  // namespace brumo_vpm::repository
