/*
 * Checks how ZipArchive opens archives and reads their entries, with files packed by the zip and
 * 7zz programs and with small archives from build_zip, whose fields can be set to contradict each
 * other. Opening and reading are tested apart: errors in the directory, the limits and split
 * archives must show in ZipArchive::open, while a bad local header or bad data must let the
 * archive open and fail only when that entry is read. The tables of failures pair an error kind
 * with a part of the message. The test with real archives needs both programs to be installed.
 */
#include "core/zip/zip_reader.hpp"

#include <gtest/gtest.h>

#include <map>
#include <random>
#include <string>
#include <vector>

#include "base/testing/temp_dir.hpp"
#include "core/zip/testing/zip_builder.hpp"

namespace brumo_vpm::zip {
namespace {

namespace fs = std::filesystem;
using base::IoErrorKind;
using testing::ArchiveOptions;
using testing::build_zip;
using testing::TestEntry;

// Hands the bytes over to a source that owns them, so the returned archive does not depend on the
// caller's string. Without an argument the default limits apply.
base::IoResult<ZipArchive> open_bytes(std::string bytes, const ZipLimits& limits = {}) {
  return ZipArchive::open(testing::owned_source(std::move(bytes)), limits);
}

// Folds a failure into the returned text, so one EXPECT_EQ shows either the wrong content or the
// error. An index past the last entry throws from at().
std::string read_or_error(const ZipArchive& zip, std::size_t index) {
  auto content = zip.read_entry_to_string(zip.entries().at(index));
  return content ? *content : "error: " + content.error().message();
}

// The files the tool-made archives hold.
std::map<std::string, std::string> sample_files() {
  // The fixed seed makes each call return the same files, so those written to disk can be compared
  // with those read back. The set mixes random bytes that hardly compress, more than 2 MiB of
  // text, an empty file and a deep path.
  std::mt19937 random(42);
  std::string binary(100000, '\0');
  for (auto& c : binary) c = static_cast<char>(random());
  std::string text;
  while (text.size() < (2 << 20))
    text += "public class Tool" + std::to_string(random() % 500) + " : MonoBehaviour {}\n";
  return {
      {"package.json", R"({"name":"com.example.tool","version":"1.2.3"})"},
      {"Editor/Tool.cs", text.substr(0, 20000)},
      {"Runtime/Data.bin", binary},
      {"Runtime/Empty.txt", ""},
      {"Textures/big.txt", text},
      {"Nested/a/b/c.txt", "deep"},
  };
}

TEST(ZipReaderTest, ReadsArchivesMadeByZipAnd7Zip) {
  base::testing::TempDir dir;
  const auto files = sample_files();
  // The archives are written to dir, beside src and not in it, so a tool never packs its own
  // output or an earlier row's archive.
  for (const auto& [name, content] : files) dir.write("src/" + name, content);
  struct Row {
    const char* what;
    std::vector<std::string> command;  // the archive path is appended
    std::uint16_t method;              // of some entry; small or incompressible files may be stored
  };
  const std::vector<Row> rows = {
      {"Info-ZIP, Deflate", {"zip", "-q", "-r", "-X"}, 8},
      {"Info-ZIP, stored", {"zip", "-q", "-r", "-X", "-0"}, 0},
      {"Info-ZIP, zip64 forced", {"zip", "-q", "-r", "-X", "-fz"}, 8},
      {"7-Zip, Deflate", {"7zz", "a", "-tzip", "-mm=Deflate"}, 8},
      {"7-Zip, Deflate64", {"7zz", "a", "-tzip", "-mm=Deflate64"}, 9},
  };
  int number = 0;
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    const fs::path archive = dir / ("archive" + std::to_string(number++) + ".zip");
    auto command = row.command;
    // Both tools run inside src, so the stored names are relative to it and match the keys of
    // sample_files(). zip is given the folder itself and recurses with -r; 7zz takes a pattern.
    if (command[0] == "zip") {
      command.push_back(archive.string());
      command.push_back(".");
    } else {
      command.push_back(archive.string());
      command.push_back("*");
    }
    ASSERT_EQ(testing::run_tool(command, dir / "src"), 0);

    io::DefaultEnvironmentIo io(dir.path());
    auto file = io.open(archive);
    ASSERT_TRUE(file);
    auto source = FileZipSource::open(std::move(*file));
    ASSERT_TRUE(source);
    auto zip = ZipArchive::open(std::move(*source));
    ASSERT_TRUE(zip) << zip.error().message();

    std::map<std::string, std::string> read;
    bool method_seen = false;
    for (const auto& entry : zip->entries()) {
      ASSERT_TRUE(entry.name);
      // Tools may store folders as entries of their own, with a name that ends in a slash;
      // sample_files() lists only files.
      if (entry.name->ends_with('/')) continue;
      // One entry with the wanted method is enough, because a tool may store a file that does not
      // shrink. Without this check a row could pass without ever using the method it is named
      // after.
      method_seen = method_seen || entry.method == row.method;
      auto content = zip->read_entry_to_string(entry);
      ASSERT_TRUE(content) << content.error().message();
      read[*entry.name] = std::move(*content);
    }
    EXPECT_TRUE(method_seen);
    // Comparing whole maps finds missing, surplus and changed files at once, and EXPECT_TRUE
    // avoids printing megabytes when they differ.
    EXPECT_TRUE(read == files);
  }
}

// A name counts as text if it is ASCII, if flag bit 11 (0x800) declares UTF-8 and the bytes are
// valid UTF-8, or if a Unicode Path field made for exactly these raw bytes supplies it. Otherwise
// the archive still opens and the entry has no name.
TEST(ZipReaderTest, NamesAreTextOnlyByTheArchivesOwnWord) {
  const std::string umlaut = "\xC3\xA4.txt";  // "ä.txt" in UTF-8
  const std::string latin1 = "\xE4.txt";      // the same in Latin-1
  struct Row {
    const char* what;
    std::string raw;
    std::uint16_t flags;
    std::string extra;
    std::optional<std::string> expected;
  };
  // The first argument of unicode_path_extra is the raw name the field belongs to, and the field
  // carries that name's checksum. With "x" as that name the field does not fit the entry, so the
  // Latin-1 bytes stay without a text form.
  const std::vector<Row> rows = {
      {"ASCII", "Editor/a.cs", 0, "", "Editor/a.cs"},
      {"UTF-8 with the flag", umlaut, 0x800, "", umlaut},
      {"not UTF-8 with the flag", latin1, 0x800, "", std::nullopt},
      {"UTF-8 bytes without the flag", umlaut, 0, "", std::nullopt},
      {"Unicode Path field", latin1, 0, testing::unicode_path_extra(latin1, umlaut), umlaut},
      {"Unicode Path field for other bytes", latin1, 0, testing::unicode_path_extra("x", umlaut), std::nullopt},
      {"Unicode Path field not UTF-8", latin1, 0, testing::unicode_path_extra(latin1, latin1), std::nullopt},
      {"stale Unicode Path field, ASCII name", "a.txt", 0, testing::unicode_path_extra("b.txt", umlaut), "a.txt"},
      {"flag set: extra fields are not read", "a.txt", 0x800, testing::unicode_path_extra("a.txt", umlaut), "a.txt"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    auto zip = open_bytes(build_zip({TestEntry{.name = row.raw, .data = "x", .flags = row.flags, .extra = row.extra}}));
    ASSERT_TRUE(zip) << zip.error().message();
    ASSERT_EQ(zip->entries().size(), 1u);
    // The raw bytes are kept in each case, even where no text name can be given.
    EXPECT_EQ(zip->entries()[0].raw_name, row.raw);
    EXPECT_EQ(zip->entries()[0].name, row.expected);
  }
}

TEST(ZipReaderTest, Zip64RecordsCommentsAndBytesInFront) {
  // 70000 equal bytes make b.bin, the only deflated entry, much smaller in the archive than its
  // declared size, so mixing up the two sizes would show.
  const std::string data(70000, 'q');
  const std::vector<TestEntry> entries = {
      {.name = "a.txt", .data = "alpha", .zip64 = true},
      {.name = "b.bin", .data = data, .method = 8, .zip64 = true},
      {.name = "c.txt", .data = "gamma"},
  };
  // The same three entries go through each row; only what surrounds them changes, so the results
  // below must not depend on the options.
  struct Row {
    const char* what;
    ArchiveOptions options;
  };
  const std::vector<Row> rows = {
      {"zip64 end record", {.zip64_end = true}},
      {"a comment", {.comment = "made for a test"}},
      {"a stub in front", {.prefix = std::string(1000, 'M')}},
      {"stub and zip64 end record", {.prefix = "#!/bin/sh\nexit 0\n", .zip64_end = true}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    auto zip = open_bytes(build_zip(entries, row.options));
    ASSERT_TRUE(zip) << zip.error().message();
    ASSERT_EQ(zip->entries().size(), 3u);
    // 5 + 70000 + 5 = 70010: the sum counts uncompressed sizes, not the bytes stored.
    EXPECT_EQ(zip->total_uncompressed_size(), 5 + data.size() + 5);
    EXPECT_EQ(read_or_error(*zip, 0), "alpha");
    EXPECT_EQ(read_or_error(*zip, 1), data);
    EXPECT_EQ(read_or_error(*zip, 2), "gamma");
  }
}

TEST(ZipReaderTest, TheStoredChecksumIsNotCompared) {
  // The headers carry the CRC-32 of "hello"; the data is other bytes.
  auto zip = open_bytes(build_zip({{.name = "a.txt", .data = "hello", .compressed = "world"}}));
  ASSERT_TRUE(zip);
  EXPECT_EQ(read_or_error(*zip, 0), "world");
}

TEST(ZipReaderTest, SymbolicLinksAreRecognisedByTheirUnixMode) {
  // On Unix the file mode sits in the upper 16 bits of the attributes, hence the shift: 0100644 is
  // a regular file. "dos" has the same attributes as "link" and differs in who made it, so the
  // attributes alone must not decide.
  auto zip = open_bytes(build_zip({
      {.name = "link",
       .data = "../target",
       .version_made_by = testing::kMadeByUnix,
       .external_attributes = testing::kUnixSymlinkAttributes},
      {.name = "file", .data = "x", .version_made_by = testing::kMadeByUnix, .external_attributes = 0100644u << 16},
      {.name = "dos", .data = "x", .external_attributes = testing::kUnixSymlinkAttributes},
  }));
  ASSERT_TRUE(zip);
  EXPECT_TRUE(zip->entries()[0].is_symlink());
  EXPECT_FALSE(zip->entries()[1].is_symlink());
  EXPECT_FALSE(zip->entries()[2].is_symlink());  // not made on Unix: the attributes mean something else
}

TEST(ZipReaderTest, DamagedArchivesFailToOpen) {
  const std::string good = build_zip({{.name = "a.txt", .data = "alpha"}, {.name = "b.txt", .data = "beta"}});
  std::string bad_directory = good;
  // "PK\1\2" starts a central directory header; the first one found belongs to a.txt. Only its
  // first byte changes, so the end record still points to the right place.
  bad_directory[bad_directory.find("PK\1\2")] = 'X';
  struct Row {
    const char* what;
    std::string bytes;
    ZipLimits limits;
    IoErrorKind kind;
    const char* message;
  };
  // Cutting 30 bytes removes the 22-byte end record and some of the directory. That row has an
  // empty message, which find() locates in any text, so only the kind is checked. The good archive
  // holds 5 + 4 = 9 bytes, one over the limit of 8. The size of 2^40 needs zip64 because it does
  // not fit in 32 bits.
  const std::vector<Row> rows = {
      {"empty file", "", {}, IoErrorKind::InvalidData, "no end of central directory record"},
      {"no end record", std::string(5000, 'x'), {}, IoErrorKind::InvalidData, "no end of central directory record"},
      {"cut short", good.substr(0, good.size() - 30), {}, IoErrorKind::InvalidData, ""},
      {"bad directory signature", bad_directory, {}, IoErrorKind::InvalidData, "unexpected signature"},
      {"more entries claimed than present",
       build_zip({{.name = "a", .data = "x"}}, {.entry_count = 2}),
       {},
       IoErrorKind::InvalidData,
       "too short for its entries"},
      {"split archive",
       build_zip({{.name = "a", .data = "x"}}, {.disk_number = 1}),
       {},
       IoErrorKind::Unsupported,
       "split"},
      {"split zip64 archive",
       build_zip({{.name = "a", .data = "x"}}, {.zip64_end = true, .disk_number = 1}),
       {},
       IoErrorKind::Unsupported,
       "split"},
      {"too many entries", good, {.max_entries = 1}, IoErrorKind::InvalidData, "2 entries, more than the 1 allowed"},
      {"too many bytes", good, {.max_total_size = 8}, IoErrorKind::InvalidData, "more than the 8 bytes allowed"},
      {"declared size beyond the limit",
       build_zip({{.name = "bomb", .data = "x", .declared_size = std::uint64_t{1} << 40, .zip64 = true}}),
       {},
       IoErrorKind::InvalidData,
       "bytes allowed"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    // Nothing is read from an entry here, so the limits must be enforced on the sizes the
    // directory declares, before any data is unpacked.
    auto zip = open_bytes(row.bytes, row.limits);
    ASSERT_FALSE(zip);
    EXPECT_EQ(zip.error().kind(), row.kind);
    EXPECT_NE(zip.error().message().find(row.message), std::string::npos) << zip.error().message();
  }
}

TEST(ZipReaderTest, DamagedEntriesFailToRead) {
  const std::string text = "some text that deflates, some text that deflates";
  const std::string deflated = testing::deflate_raw(text);
  std::string bad_local = build_zip({{.name = "a.txt", .data = "alpha"}});
  // Offset 0 is the first local header, since nothing was put in front. The central directory
  // stays intact, so the archive opens and only reading the entry can notice.
  bad_local[0] = 'X';
  // Data that runs past the start of the central directory and the file.
  std::string cut = build_zip({{.name = "a.txt", .data = "alpha", .compressed = std::string(5, 'a')}});
  // Offsets 20 and 24 of a central header are the lowest bytes of the compressed and uncompressed
  // size. Both go from 5 to 0xF0 = 240, more than the rest of this tiny archive; changing just one
  // would bring the error about two different sizes instead.
  cut[cut.find("PK\1\2") + 20] = static_cast<char>(0xF0);
  cut[cut.find("PK\1\2") + 24] = static_cast<char>(0xF0);
  struct Row {
    const char* what;
    std::string bytes;
    IoErrorKind kind;
    const char* message;
  };
  // The text has 48 bytes, so the declared sizes of 47 and 49 miss it by one on either side.
  // Twenty 0xFF bytes fail at once, because their first bits announce block type 3. The method 9
  // rows use Deflate bytes, which mean the same in Deflate64 as long as length code 285 does not
  // occur.
  const std::vector<Row> rows = {
      {"bad local signature", bad_local, IoErrorKind::InvalidData, "unexpected signature at the local header"},
      {"data beyond the file", cut, IoErrorKind::InvalidData, "is cut short"},
      {"bzip2", build_zip({{.name = "a", .data = "x", .method = 12, .compressed = "x"}}), IoErrorKind::Unsupported,
       "compression method 12"},
      {"encrypted", build_zip({{.name = "a", .data = "x", .flags = 1}}), IoErrorKind::Unsupported, "encrypted"},
      {"stored sizes differ", build_zip({{.name = "a", .data = "abc", .compressed = "ab"}}), IoErrorKind::InvalidData,
       "two different sizes"},
      {"more data than declared",
       build_zip({{.name = "a", .data = text, .method = 8, .declared_size = text.size() - 1}}),
       IoErrorKind::InvalidData, "more than the expected"},
      {"less data than declared",
       build_zip({{.name = "a", .data = text, .method = 8, .declared_size = text.size() + 1}}),
       IoErrorKind::InvalidData, "not the"},
      {"Deflate64 bytes, less than declared",
       build_zip({{.name = "a", .data = text, .method = 9, .compressed = deflated, .declared_size = text.size() + 1}}),
       IoErrorKind::InvalidData, "not the"},
      {"corrupt Deflate", build_zip({{.name = "a", .data = text, .method = 8, .compressed = std::string(20, '\xFF')}}),
       IoErrorKind::InvalidData, "entry \"a\": invalid deflate data"},
      {"truncated Deflate", build_zip({{.name = "a", .data = text, .method = 8, .compressed = deflated.substr(0, 10)}}),
       IoErrorKind::InvalidData, "unexpected end of compressed data"},
      {"truncated Deflate64",
       build_zip({{.name = "a", .data = text, .method = 9, .compressed = deflated.substr(0, 10)}}),
       IoErrorKind::InvalidData, "entry \"a\": invalid deflate64 data: unexpected end"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    auto zip = open_bytes(row.bytes);
    // Opening has to succeed for each row, since the directory itself is consistent; the failure
    // belongs to read_entry.
    ASSERT_TRUE(zip) << zip.error().message();
    StringSink sink;
    auto r = zip->read_entry(zip->entries()[0], sink);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind(), row.kind);
    EXPECT_NE(r.error().message().find(row.message), std::string::npos) << r.error().message();
  }
}

}  // namespace
}  // namespace brumo_vpm::zip
