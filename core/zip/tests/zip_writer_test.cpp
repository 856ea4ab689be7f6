/*
 * Checks ZipWriter by writing archives to real files and reading them back, with this project's
 * reader and with outside tools. Entries arrive whole through add, already compressed through
 * add_prepared, or in pieces through begin_streamed, write_streamed and end_streamed; finish then
 * writes the central directory, and only after that is the file closed and read. Further tests
 * cover the zip64 limits, calls in the wrong order, a disk that fills up, and the conversion of
 * times to DOS format. A refused entry must leave the writer usable, while a failed write must
 * stop it for good.
 */
#include "core/zip/zip_writer.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <random>
#include <string>
#include <vector>

#include "base/testing/temp_dir.hpp"
#include "core/io/testing/faulty_environment_io.hpp"
#include "core/zip/testing/archive_check.hpp"
#include "core/zip/testing/zip_builder.hpp"
#include "core/zip/zip_format.hpp"

namespace brumo_vpm::zip {
namespace {

namespace fs = std::filesystem;
using base::IoErrorKind;
using testing::bytes_of;
using testing::random_bytes;
using testing::text_of;

// A new archive file in a temporary folder, written through a writer.
struct ArchiveFile {
  // The order of the members matters: path and io are built from dir, file from io and path, and
  // writer refers to *file. They are destroyed in reverse, so the file is gone before its folder
  // is removed.
  base::testing::TempDir dir;
  fs::path path = dir / "out.zip";
  io::DefaultEnvironmentIo io{dir.path()};
  std::unique_ptr<io::File> file = *io.create_new(path);
  ZipWriter writer{*file};

  // ASSERT_TRUE works only in functions that return void, which is why this is a method of its own
  // and finish_and_read uses EXPECT_TRUE.
  void close() { ASSERT_TRUE(file->close()); }

  // Finishes the archive, has the tools test it and reads it back.
  std::vector<testing::ReadEntry> finish_and_read() {
    // finish() must come before close(), as it still writes to the file, and both before the tools
    // and the reader, which open the archive by its path.
    EXPECT_TRUE(writer.finish());
    EXPECT_TRUE(file->close());
    EXPECT_EQ(testing::tool_complaints(path), "");
    auto read = testing::read_archive(path);
    EXPECT_TRUE(read) << describe(read);
    // After a failure the result is empty, so a caller that asserts the number of entries stops
    // there and does not index into nothing.
    return read ? std::move(*read) : std::vector<testing::ReadEntry>{};
  }

  // Static, so that tests which read an archive themselves can print the error in the same way.
  static std::string describe(const base::IoResult<std::vector<testing::ReadEntry>>& read) {
    return read ? "" : read.error().describe();
  }
};

using Read = std::vector<testing::ReadEntry>;

TEST(ZipWriterTest, WholeEntriesReadBackByEveryReader) {
  struct Row {
    const char* name;
    WriteMethod method;
    DeflateOption option;
    std::string content;
    std::uint16_t flags;  // general-purpose bits expected
  };
  // Bits 1 and 2 of the flags record the Deflate option, Maximum and Fast, and bit 11 marks a
  // UTF-8 name. The flags follow the request and not the content: the empty file and the folder
  // written with Fast still have bit 2 set.
  const std::vector<Row> rows = {
      {"Assets/", WriteMethod::Stored, DeflateOption::Normal, "", 0},
      {"Assets/stored.txt", WriteMethod::Stored, DeflateOption::Normal, text_of(5000), 0},
      {"Assets/fast.txt", WriteMethod::Deflate, DeflateOption::Fast, text_of(300000), 1u << 2},
      {"Assets/best.txt", WriteMethod::Deflate, DeflateOption::Maximum, text_of(300000), 1u << 1},
      {"Assets/normal.bin", WriteMethod::Deflate, DeflateOption::Normal, random_bytes(70000, 1), 0},
      {"Assets/empty.txt", WriteMethod::Deflate, DeflateOption::Fast, "", 1u << 2},
      {"Assets/Folder/", WriteMethod::Deflate, DeflateOption::Fast, "", 1u << 2},
      {"Assets/Ünïcødé 名前.txt", WriteMethod::Deflate, DeflateOption::Fast, "utf-8", (1u << 11) | (1u << 2)},
      {"Assets/big stored.bin", WriteMethod::Stored, DeflateOption::Normal, random_bytes(3 << 20, 2), 0},
  };
  ArchiveFile archive;
  for (const auto& row : rows) {
    ASSERT_TRUE(archive.writer.add({.name = row.name,
                                    .method = row.method,
                                    .option = row.option,
                                    .modified = dos_date_time(2024, 5, 1, 13, 45, 7)},
                                   bytes_of(row.content)));
  }
  const Read read = archive.finish_and_read();
  ASSERT_EQ(read.size(), rows.size());
  // Entries are compared by index, so they must also come back in the order in which they were
  // added.
  for (std::size_t i = 0; i < rows.size(); ++i) {
    SCOPED_TRACE(rows[i].name);
    const auto& [entry, content] = read[i];
    EXPECT_EQ(entry.name, rows[i].name);
    EXPECT_EQ(content, rows[i].content);
    EXPECT_EQ(entry.flags, rows[i].flags);
    EXPECT_EQ(entry.method, rows[i].method == WriteMethod::Deflate ? 8 : 0);
    // 0x10 is the DOS attribute for a folder. The name's final slash decides it: empty.txt has no
    // content either, but must get 0.
    EXPECT_EQ(entry.external_attributes,
              rows[i].content.empty() && std::string_view(rows[i].name).ends_with('/') ? 0x10u : 0u);
  }
}

TEST(ZipWriterTest, PreparedContentIsWrittenUnchanged) {
  const std::string content = text_of(100000);
  const std::string deflated = testing::deflate_raw(content, 9);
  ArchiveFile archive;
  // The checksum and size describe the plain content, while the bytes passed are the deflated
  // ones. The compressed size checked below shows that they were not compressed a second time.
  ASSERT_TRUE(archive.writer.add_prepared({.name = "a.txt", .method = WriteMethod::Deflate}, bytes_of(deflated),
                                          crc32(bytes_of(content)), content.size()));
  const Read read = archive.finish_and_read();
  ASSERT_EQ(read.size(), 1u);
  EXPECT_EQ(read[0].content, content);
  EXPECT_EQ(read[0].entry.compressed_size, deflated.size());
}

TEST(ZipWriterTest, StreamedEntriesAreCompletedInPlace) {
  // Small enough to be patched in the write buffer, large enough to be
  // patched on disk, and with zip64 room reserved in the local header.
  struct Row {
    const char* name;
    std::size_t size;
    WriteMethod method;
    bool zip64;
  };
  const std::vector<Row> rows = {
      {"small.txt", 1000, WriteMethod::Deflate, false},           {"large.txt", 6 << 20, WriteMethod::Deflate, false},
      {"large.bin", 3 << 20, WriteMethod::Stored, false},         {"reserved.txt", 200000, WriteMethod::Deflate, true},
      {"reserved-large.bin", 3 << 20, WriteMethod::Stored, true},
  };
  ArchiveFile archive;
  std::vector<std::string> contents;
  for (const auto& row : rows) {
    // Stored entries get random bytes and deflated ones text.
    const std::string content = row.method == WriteMethod::Stored ? random_bytes(row.size, 3) : text_of(row.size);
    // The last argument reserves the zip64 room. It has to be chosen now, because the header is
    // written before the data and cannot grow afterwards.
    ASSERT_TRUE(archive.writer.begin_streamed({.name = row.name, .method = row.method, .option = DeflateOption::Fast},
                                              row.zip64));
    auto stream = DeflateStream::create(DeflateOption::Fast);
    ASSERT_TRUE(stream);
    std::uint32_t crc = 0;
    std::vector<std::uint8_t> out;
    // Feeds the content in pieces of 1 MiB: six for large.txt, a single short one for small.txt.
    for (std::size_t at = 0; at < content.size(); at += 1 << 20) {
      const auto piece = bytes_of(content).subspan(at, std::min<std::size_t>(1 << 20, content.size() - at));
      // Each call continues from the previous checksum, so at the end crc covers the whole plain
      // content, whichever method is used.
      crc = crc32(piece, crc);
      out.clear();
      if (row.method == WriteMethod::Deflate) {
        ASSERT_TRUE(stream->write(piece, out));
      } else {
        out.assign(piece.begin(), piece.end());
      }
      ASSERT_TRUE(archive.writer.write_streamed(out));
    }
    // Without this clear a stored entry would write its last piece twice, as out still holds it.
    out.clear();
    if (row.method == WriteMethod::Deflate) {
      // The compressor may hold back data until it is finished, so this last output has to be
      // written before the entry ends. For stored entries the write that follows is empty and must
      // be accepted.
      ASSERT_TRUE(stream->finish(out));
    }
    ASSERT_TRUE(archive.writer.write_streamed(out));
    // The caller supplies the checksum and the plain size, known only now; the compressed size is
    // not passed, so the writer has to count it from the pieces.
    ASSERT_TRUE(archive.writer.end_streamed(crc, content.size()));
    contents.push_back(content);
  }
  const Read read = archive.finish_and_read();
  ASSERT_EQ(read.size(), rows.size());
  for (std::size_t i = 0; i < rows.size(); ++i) {
    SCOPED_TRACE(rows[i].name);
    EXPECT_EQ(read[i].content, contents[i]);
  }
}

TEST(ZipWriterTest, Zip64EndRecordsFrom65535Entries) {
  // The end record counts entries in 16 bits, and 65535 (0xFFFF) is the mark for "see the zip64
  // record". So 65534 is the last count that fits, and 65535 itself already needs zip64.
  for (std::size_t count : {65534u, 65535u, 65536u}) {
    SCOPED_TRACE(count);
    ArchiveFile archive;
    for (std::size_t i = 0; i < count; ++i) {
      ASSERT_TRUE(archive.writer.add({.name = "f" + std::to_string(i)}, {}));
    }
    ASSERT_TRUE(archive.writer.finish());
    archive.close();
    const std::string bytes = base::testing::TempDir::read_file(archive.path);
    // "PK\x06\x06" is the signature of the zip64 end record. The entries are empty and their names
    // are "f" and digits, so the search cannot hit file content.
    const bool zip64_end = bytes.find("PK\x06\x06") != std::string::npos;
    EXPECT_EQ(zip64_end, count >= 65535);
    if (count > 65535) {
      EXPECT_EQ(testing::tool_complaints(archive.path), "");
    }
    auto read = testing::read_archive(archive.path);
    ASSERT_TRUE(read) << ArchiveFile::describe(read);
    EXPECT_EQ(read->size(), count);
    // The last name, f65535 for 65536 entries, shows that the directory was read to its end and in
    // order.
    EXPECT_EQ(read->back().entry.name, "f" + std::to_string(count - 1));
  }
}

// Zero runs become holes, so an archive of several GiB costs little disk.
class SparseFile final : public io::File {
 public:
  explicit SparseFile(std::unique_ptr<io::File> inner) : inner_(std::move(inner)) {}
  base::IoResult<std::size_t> read(char* buffer, std::size_t size) override { return inner_->read(buffer, size); }
  base::IoResult<std::size_t> read_at(std::uint64_t offset, char* buffer, std::size_t size) override {
    return inner_->read_at(offset, buffer, size);
  }
  base::IoResult<std::size_t> write(std::string_view bytes) override {
    // True for bytes that are all zero and also for an empty write, which then moves by 0 and
    // reports 0.
    if (bytes.find_first_not_of('\0') == std::string_view::npos) {
      // Moving past the end leaves a hole that reads back as zeros, but does not lengthen the file
      // by itself: some later write with a non-zero byte has to follow. In the test below the next
      // entry and the central directory do that.
      auto r = inner_->seek(static_cast<std::int64_t>(bytes.size()), io::SeekFrom::Current);
      if (!r) return std::unexpected(r.error());
      // Reports the full size as written, since the caller must not see that the bytes were
      // skipped.
      return bytes.size();
    }
    return inner_->write(bytes);
  }
  base::IoResult<std::uint64_t> seek(std::int64_t offset, io::SeekFrom from) override {
    return inner_->seek(offset, from);
  }
  base::IoResult<void> flush() override { return inner_->flush(); }
  base::IoResult<void> sync_all() override { return inner_->sync_all(); }
  base::IoResult<void> close() override { return inner_->close(); }

 private:
  std::unique_ptr<io::File> inner_;
};

TEST(ZipWriterTest, Zip64FieldsForSizesAndOffsetsPast4GiB) {
  base::testing::TempDir dir;
  const fs::path path = dir / "big.zip";
  io::DefaultEnvironmentIo io(dir.path());
  SparseFile file(*io.create_new(path));
  ZipWriter writer(file);
  // Over 4 GiB, so neither this size nor the offset of the entry behind it fits in a 32-bit field:
  // one archive tests both zip64 cases.
  constexpr std::uint64_t kBig = (std::uint64_t{9} << 29) + 12345;  // 4.5 GiB and a bit
  const std::vector<std::uint8_t> zeros(4 << 20, 0);
  // The final size is not known to the writer yet, so the room for 64-bit sizes must be asked for
  // here; without it end_streamed fails, as AStreamedEntryThatOutgrowsItsHeaderFails shows.
  ASSERT_TRUE(writer.begin_streamed({.name = "zeros.bin"}, true));
  std::uint32_t crc = 0;
  for (std::uint64_t done = 0; done < kBig;) {
    // 1152 full pieces of 4 MiB make 4.5 GiB, and the last piece has the remaining 12345 bytes.
    const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(zeros.size(), kBig - done));
    const auto piece = std::span(zeros).first(n);
    crc = crc32(piece, crc);
    ASSERT_TRUE(writer.write_streamed(piece));
    done += n;
  }
  ASSERT_TRUE(writer.end_streamed(crc, kBig));
  ASSERT_TRUE(writer.add({.name = "after.txt", .method = WriteMethod::Deflate}, bytes_of("behind 4 GiB")));
  ASSERT_TRUE(writer.finish());
  ASSERT_TRUE(file.close());

  io::DefaultEnvironmentIo reader_io(dir.path());
  auto source = FileZipSource::open(*reader_io.open(path));
  ASSERT_TRUE(source);
  // The limit is given explicitly, because the reader adds up the declared sizes on opening; 8 GiB
  // leaves room for the 4.5 GiB entry.
  auto zip = ZipArchive::open(std::move(*source), {.max_total_size = std::uint64_t{8} << 30});
  ASSERT_TRUE(zip) << zip.error().describe();
  ASSERT_EQ(zip->entries().size(), 2u);
  EXPECT_EQ(zip->entries()[0].uncompressed_size, kBig);
  // The entry is stored, so both sizes are equal.
  EXPECT_EQ(zip->entries()[0].compressed_size, kBig);
  // The second header lies behind the first entry's header and all its data, so its offset is
  // greater than kBig itself.
  EXPECT_GT(zip->entries()[1].local_header_offset, kBig);
  EXPECT_EQ(*zip->read_entry_to_string(zip->entries()[1]), "behind 4 GiB");
  // The tools test only the entry behind the big one: reading 4.5 GiB of
  // zeros would take them most of a minute.
  EXPECT_EQ(testing::tool_complaints(path, {"after.txt"}), "");
}

TEST(ZipWriterTest, AStreamedEntryThatOutgrowsItsHeaderFails) {
  ArchiveFile archive;
  ASSERT_TRUE(archive.writer.begin_streamed({.name = "a"}, false));
  // No data is needed: the claimed size of 5 GiB alone does not fit the 32-bit field of a header
  // without zip64 room. The entry cannot be completed any more, so finish must fail too.
  auto r = archive.writer.end_streamed(0, std::uint64_t{5} << 30);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), IoErrorKind::InvalidData);
  EXPECT_FALSE(archive.writer.finish());
}

TEST(ZipWriterTest, RefusesBadEntriesWithoutSpoilingTheArchive) {
  struct Row {
    const char* what;
    std::string name;
    std::string content;
  };
  // Names have a 16-bit length in the archive, at most 65535 bytes, so 70000 is too long. "\xE9"
  // is a Latin-1 letter and not valid UTF-8 here.
  const std::vector<Row> rows = {
      {"empty name", "", ""},
      {"not UTF-8", "caf\xE9.txt", ""},
      {"folder with content", "Folder/", "x"},
      {"name too long", std::string(70000, 'a'), ""},
  };
  ArchiveFile archive;
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    auto r = archive.writer.add({.name = row.name}, bytes_of(row.content));
    ASSERT_FALSE(r);
    // InvalidInput blames the caller's arguments, unlike the InvalidData of a streamed entry that
    // outgrew its header.
    EXPECT_EQ(r.error().kind(), IoErrorKind::InvalidInput);
  }
  ASSERT_TRUE(archive.writer.add({.name = "ok.txt"}, bytes_of("ok")));
  // Exactly one entry: the refused ones may leave no trace in the directory, and the tools must
  // accept the archive.
  EXPECT_EQ(archive.finish_and_read().size(), 1u);
}

TEST(ZipWriterTest, OutOfOrderCallsAreRefused) {
  ArchiveFile archive;
  EXPECT_FALSE(archive.writer.write_streamed(bytes_of("x")));
  EXPECT_FALSE(archive.writer.end_streamed(0, 0));
  // From here until end_streamed the entry is open. add and finish must be refused in that time
  // without harming it, which the successful end_streamed below proves. Its checksum 0 and size 0
  // are right for empty content.
  ASSERT_TRUE(archive.writer.begin_streamed({.name = "open"}, false));
  EXPECT_FALSE(archive.writer.add({.name = "other"}, {}));
  EXPECT_FALSE(archive.writer.finish());
  ASSERT_TRUE(archive.writer.end_streamed(0, 0));
  ASSERT_TRUE(archive.writer.finish());
  // After finish the central directory is written, so neither another entry nor a second finish is
  // allowed.
  EXPECT_FALSE(archive.writer.add({.name = "late"}, {}));
  EXPECT_FALSE(archive.writer.finish());
}

TEST(ZipWriterTest, AFailedWriteLeavesNoCentralDirectory) {
  base::testing::TempDir dir;
  auto faulty =
      std::make_shared<io::testing::FaultyEnvironmentIo>(std::make_shared<io::DefaultEnvironmentIo>(dir.path()));
  // The first entry takes two writes: its header from the buffer, then its data.
  faulty->fail(io::testing::IoOp::Write, base::IoError(IoErrorKind::Other, "disk full"), "out.zip", 1, 2);
  auto file = faulty->create_new(dir / "out.zip");
  ASSERT_TRUE(file);
  ZipWriter writer(**file);
  // 3 MiB is too big to wait in the write buffer, so the error appears in the add that caused it
  // and not later in finish.
  const std::string big = random_bytes(3 << 20, 9);
  // The first big entry goes straight to the file; the second fails.
  ASSERT_TRUE(writer.add({.name = "one.bin"}, bytes_of(big)));
  auto failed = writer.add({.name = "two.bin"}, bytes_of(big));
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message(), "disk full");
  // Later calls repeat the failure; nothing more reaches the file.
  auto later = writer.add({.name = "three.txt"}, bytes_of("x"));
  ASSERT_FALSE(later);
  EXPECT_EQ(later.error().message(), "disk full");
  ASSERT_FALSE(writer.finish());
  // The writer only refers to the file, so the test closes it itself, even after the failure.
  ASSERT_TRUE((*file)->close());
  auto read = testing::read_archive(dir / "out.zip");
  ASSERT_FALSE(read);
  // Without a central directory and its end record the half-written file is recognised as invalid
  // and cannot pass for a shorter but complete archive.
  EXPECT_EQ(read.error().kind(), IoErrorKind::InvalidData);
}

TEST(ZipWriterTest, DosDatesAreClampedIntoTheirRange) {
  struct Row {
    int year, month, day, hour, minute, second;
    std::uint16_t date, time;
  };
  // A DOS date is (year - 1980) << 9 | month << 5 | day, and a time is hour << 11 | minute << 5 |
  // seconds / 2. So 2024 is stored as 44, and second 7 as 3, losing the odd second. Seven bits end
  // at 127, the year 2107; later times become its last moment, earlier ones than 1980 its first.
  const std::vector<Row> rows = {
      {1979, 12, 31, 23, 59, 59, (0 << 9) | (1 << 5) | 1, 0},
      {1980, 1, 1, 0, 0, 0, (0 << 9) | (1 << 5) | 1, 0},
      {2024, 5, 1, 13, 45, 7, (44 << 9) | (5 << 5) | 1, (13 << 11) | (45 << 5) | 3},
      {2107, 12, 31, 23, 59, 59, (127 << 9) | (12 << 5) | 31, (23 << 11) | (59 << 5) | 29},
      {2108, 1, 1, 0, 0, 0, (127 << 9) | (12 << 5) | 31, (23 << 11) | (59 << 5) | 29},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.year);
    const auto dos = dos_date_time(row.year, row.month, row.day, row.hour, row.minute, row.second);
    EXPECT_EQ(dos.date, row.date);
    EXPECT_EQ(dos.time, row.time);
  }
}

TEST(ZipWriterTest, LocalTimesBefore1970ClampInsteadOfWrapping) {
  ::setenv("TZ", "UTC", 1);
  ::tzset();
  // The zone is set to UTC so that the expected values hold on any machine. The setting stays in
  // force for the rest of the process.
  struct Row {
    std::int64_t seconds;
    DosDateTime expected;
  };
  // 2^62 seconds lie so far out that the year overflows the int in struct tm, so the conversion to
  // local time cannot succeed. The sign must then choose the end of the range: latest for
  // positive, earliest for negative. -1 is a valid time just before 1970 and also clamps to 1980.
  const std::vector<Row> rows = {
      {-315619200, dos_date_time(1960, 1, 1, 0, 0, 0)},  // 1960: the earliest DOS time
      {-1, dos_date_time(1969, 12, 31, 23, 59, 59)},
      {1714571107, dos_date_time(2024, 5, 1, 13, 45, 7)},
      {std::int64_t{1} << 62, dos_date_time(2200, 1, 1, 0, 0, 0)},
      {-(std::int64_t{1} << 62), dos_date_time(1900, 1, 1, 0, 0, 0)},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.seconds);
    EXPECT_EQ(dos_date_time_local(row.seconds), row.expected);
  }
  // Ties the lower end to the default value: a DosDateTime{} must already be the earliest DOS
  // time, 1 January 1980, and not a date with month and day 0.
  EXPECT_EQ(dos_date_time_local(-315619200), DosDateTime{});
}

}  // namespace
}  // namespace brumo_vpm::zip
