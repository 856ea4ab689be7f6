/*
 * Checks the gzip and tar readers against archives built in memory by the matching writers, and
 * against bytes damaged on purpose. Archives are mostly collected in a string by Archive, which
 * tests finish once and then hand to read_members. That helper drives a TarReader to the end and
 * returns either the members or the first error's text, so a test compares plain values.
 * TrickleSource and the small buffer sizes split the data at awkward places. Where a test edits a
 * header block by hand, the checksum has to be recomputed last, or the reader stops at the
 * checksum instead of at the field under test.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "core/tar/gzip.hpp"
#include "core/tar/tar_reader.hpp"
#include "core/tar/tar_writer.hpp"

namespace brumo_vpm::tar {
namespace {

using Bytes = std::span<const std::uint8_t>;

Bytes bytes_of(std::string_view text) { return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()}; }

// A source that hands out at most `piece` bytes per read, to reach every
// refill path of the readers.
class TrickleSource final : public zip::ByteSource {
 public:
  TrickleSource(std::string_view bytes, std::size_t piece) : bytes_(bytes), piece_(piece) {}
  base::IoResult<std::size_t> read(std::uint8_t* buffer, std::size_t size) override {
    // Returns zero once the text is used up, which the readers take as the end of input. A `piece`
    // of zero would therefore look like an empty source.
    const std::size_t n = std::min({size, piece_, bytes_.size()});
    std::memcpy(buffer, bytes_.data(), n);
    bytes_.remove_prefix(n);
    return n;
  }

 private:
  std::string_view bytes_;
  std::size_t piece_;
};

// Reads until a read returns zero. An error is recorded as a test failure and also ends the loop,
// so the text gathered so far is returned and the caller's comparison still runs.
std::string read_all(zip::ByteSource& source, std::size_t chunk = 4096) {
  std::string out;
  std::vector<std::uint8_t> buffer(chunk);
  for (;;) {
    auto got = source.read(buffer.data(), buffer.size());
    EXPECT_TRUE(got.has_value()) << got.error().describe();
    if (!got || *got == 0) return out;
    out.append(reinterpret_cast<const char*>(buffer.data()), *got);
  }
}

struct Archive {
  // Must be declared before `writer`, which is constructed from it; members are initialised in
  // declaration order.
  zip::StringSink sink;
  TarWriter writer{sink};
  std::string finish() {
    EXPECT_TRUE(writer.finish().has_value());
    // The text is moved out, so an Archive gives its bytes only once.
    return std::move(sink.text);
  }
};

struct Read {
  std::string path;
  char type;
  std::string content;
};

// Every member with its content, or the first error's text.
std::expected<std::vector<Read>, std::string> read_members(std::string_view archive, std::size_t chunk = 7) {
  zip::MemorySource source(bytes_of(archive));
  TarReader reader(source);
  std::vector<Read> out;
  for (;;) {
    auto member = reader.next();
    if (!member) return std::unexpected(member.error().message());
    // A null member is the regular end of the archive, as opposed to an error.
    if (*member == nullptr) return out;
    // The header fields are copied before any content is read, so the result does not depend on
    // how long the reader keeps the member it points to.
    Read read{(*member)->path, (*member)->type_flag, {}};
    // With the default of 7 bytes the reads do not line up with the 512-byte blocks of a tar
    // archive: 73 reads cover 511 bytes and the next one reaches the block's edge.
    std::vector<std::uint8_t> buffer(chunk);
    for (;;) {
      auto got = reader.read(buffer.data(), buffer.size());
      if (!got) return std::unexpected(got.error().message());
      if (*got == 0) break;
      read.content.append(reinterpret_cast<const char*>(buffer.data()), *got);
    }
    out.push_back(std::move(read));
  }
}

TEST(Gzip, RoundTripsThroughSmallReadsAndSeveralMembers) {
  std::string text;
  for (int i = 0; i < 5000; ++i) text += "line " + std::to_string(i) + "\n";
  // A gzip stream may be several members back to back, and the decoder has to go on into the
  // second as if the text were one. Input arrives 3 bytes at a time, so headers and trailers are
  // split across reads too.
  const std::string two = gzip_bytes(text) + gzip_bytes("and the second member", 9);
  TrickleSource trickle(two, 3);
  GzipDecoder decoder(trickle);
  EXPECT_EQ(read_all(decoder, 11), text + "and the second member");
}

// No bytes at all counts as an empty stream, not as a truncated member.
TEST(Gzip, EmptyInputReadsAsEmpty) {
  zip::MemorySource empty(Bytes{});
  GzipDecoder decoder(empty);
  EXPECT_EQ(read_all(decoder), "");
}

TEST(Gzip, DamagedStreamsFail) {
  const std::string good = gzip_bytes(std::string(100000, 'a') + "tail");
  std::string flipped = good;
  flipped[good.size() / 2] ^= 0x55;
  std::string bad_crc = good;
  // A gzip member ends with a 4-byte CRC followed by a 4-byte length. The sixth byte from the end
  // lies in the CRC, so the compressed data still decodes and only the final check can fail.
  // Cutting 3 bytes, as the truncated row does, leaves the length incomplete.
  bad_crc[good.size() - 6] ^= 1;
  struct Row {
    const char* name;
    std::string input;
    base::IoErrorKind kind;
  } rows[] = {
      {"truncated", good.substr(0, good.size() - 3), base::IoErrorKind::UnexpectedEof},
      {"damaged", flipped, base::IoErrorKind::InvalidData},
      {"crc", bad_crc, base::IoErrorKind::InvalidData},
      {"garbage after a member", good + "garbage", base::IoErrorKind::InvalidData},
      {"not gzip", "plain text", base::IoErrorKind::InvalidData},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    zip::MemorySource source(bytes_of(row.input));
    GzipDecoder decoder(source);
    std::vector<std::uint8_t> buffer(1 << 16);
    // Starts at 1 so that the loop makes its first read. It stops at an error or at a regular end,
    // and the assertion below rejects the latter. Most of the output may come out before the error
    // does.
    base::IoResult<std::size_t> got = 1;
    while (got && *got > 0) got = decoder.read(buffer.data(), buffer.size());
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error().kind(), row.kind) << got.error().describe();
  }
}

TEST(TarReader, ReadsWhatTheWriterWrites) {
  Archive a;
  ASSERT_TRUE(a.writer.add_directory("Assets/", 0755, 1700000000).has_value());
  ASSERT_TRUE(a.writer.add_file("Assets/a.txt", "hello", 0644, 1700000001).has_value());
  ASSERT_TRUE(a.writer.add_file("Assets/empty", "").has_value());
  // 1300 bytes fill two blocks and 276 bytes of a third, so both whole blocks and padding are
  // covered.
  const std::string big(1300, 'x');
  ASSERT_TRUE(a.writer.add_file("big", big).has_value());
  const std::string archive = a.finish();

  auto members = read_members(archive);
  ASSERT_TRUE(members.has_value()) << members.error();
  ASSERT_EQ(members->size(), 4u);
  EXPECT_EQ((*members)[0].path, "Assets/");
  EXPECT_EQ((*members)[0].type, kTypeDirectory);
  EXPECT_EQ((*members)[1].content, "hello");
  EXPECT_EQ((*members)[2].content, "");
  EXPECT_EQ((*members)[3].content, big);

  // A second pass uses the reader directly, because read_members keeps only path, type and
  // content.
  zip::MemorySource source(bytes_of(archive));
  TarReader reader(source);
  auto dir = reader.next();
  ASSERT_TRUE(dir && *dir);
  EXPECT_EQ((*dir)->mode().value(), 0755u);
  EXPECT_EQ((*dir)->mtime().value(), 1700000000);
  // Content left unread is skipped by the next call.
  auto file = reader.next();
  ASSERT_TRUE(file && *file);
  EXPECT_EQ((*file)->size, 5u);
  EXPECT_TRUE((*file)->is_regular_file());
  // To get here the reader must pass over the 5 unread bytes and the 507 bytes of padding after
  // them.
  auto after = reader.next();
  ASSERT_TRUE(after && *after);
  EXPECT_EQ((*after)->path, "Assets/empty");
}

TEST(TarReader, PathsAndSizesByHeaderFormat) {
  struct Row {
    const char* name;
    HeaderFields fields;
    std::string path;
  } rows[] = {
      {"ustar prefix",
       {.name = "asset", .prefix = "0123456789abcdef0123456789abcdef", .size = 3, .format = HeaderFormat::Ustar},
       "0123456789abcdef0123456789abcdef/asset"},
      {"ustar without prefix", {.name = "a/b", .size = 3, .format = HeaderFormat::Ustar}, "a/b"},
      {"gnu ignores the prefix field",
       {.name = "a/b", .prefix = "ignored", .size = 3, .format = HeaderFormat::Gnu},
       "a/b"},
      {"v7", {.name = "old/name", .size = 3, .format = HeaderFormat::V7}, "old/name"},
      {"base-256 size", {.name = "b", .size = 3, .base256_size = true}, "b"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    Archive a;
    ASSERT_TRUE(a.writer.add_raw(make_header(row.fields), "abc").has_value());
    // The following member shows that the size was understood: a wrong size would make the reader
    // look for the next header in the wrong block.
    ASSERT_TRUE(a.writer.add_file("next", "n").has_value());
    auto members = read_members(a.finish());
    ASSERT_TRUE(members.has_value()) << members.error();
    ASSERT_EQ(members->size(), 2u);
    EXPECT_EQ((*members)[0].path, row.path);
    EXPECT_EQ((*members)[0].content, "abc");
    EXPECT_EQ((*members)[1].content, "n");
  }
}

TEST(TarReader, NumericFields) {
  struct Row {
    std::string field;
    std::optional<std::uint64_t> value;
  } rows[] = {
      {std::string("0000644\0", 8), 0644},
      {std::string("  644 \0\0", 8), 0644},
      {std::string("+17\0\0\0\0\0", 8), 017},
      {std::string("\0\0\0\0\0\0\0\0", 8), std::nullopt},
      {std::string("12 34\0\0\0", 8), std::nullopt},
      {std::string("0000008\0", 8), std::nullopt},
      {std::string("\x80\0\0\0\0\0\x01\x02", 8), 0x0102},
      {std::string("\x80\0\0\0\0\0\0\0\0\0\x01\x00", 12), 0x100},
      {std::string("77777777777777777777777", 23), std::nullopt},  // beyond 64 bits
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.field);
    auto value = read_numeric_field(bytes_of(row.field));
    if (row.value) {
      ASSERT_TRUE(value.has_value()) << value.error().describe();
      EXPECT_EQ(*value, *row.value);
    } else {
      ASSERT_FALSE(value.has_value());
      EXPECT_TRUE(value.error().message().starts_with("numeric field was not a number: "));
    }
  }
}

TEST(TarReader, DamagedArchivesFailWithTheirMessages) {
  auto header = [](HeaderFields fields) { return make_header(fields); };
  auto with_checksum_fixed = [](HeaderBlock block) {
    // Writes six octal digits over the first six bytes of the field and leaves the other two as
    // make_header set them. It works on a copy of the block, after the caller's edits.
    const std::string checksum = fmt::format("{:06o}", header_checksum(block));
    std::memcpy(block.data() + kChecksumField.offset, checksum.data(), 6);
    return block;
  };

  HeaderBlock bad_sum = header({.name = "a", .size = 1});
  // Changing the name after the checksum was written makes the sum one too high.
  bad_sum[0] = 'b';
  HeaderBlock bad_cksum_field = header({.name = "x/y", .size = 1});
  // The error text shows the field only up to its first NUL, hence the plain "zz" in the expected
  // message.
  std::memcpy(bad_cksum_field.data() + kChecksumField.offset, "zz\0\0\0\0\0 ", 8);
  HeaderBlock bad_size = header({.name = "s", .size = 1});
  std::memcpy(bad_size.data() + kSizeField.offset, "9\0\0\0\0\0\0\0\0\0\0\0", 12);
  // Without a valid checksum the archive would fail on that first and the bad size would not be
  // reached.
  bad_size = with_checksum_fixed(bad_size);
  HeaderBlock sparse_not_gnu =
      header({.name = "sp", .size = 0, .type_flag = kTypeGnuSparse, .format = HeaderFormat::Ustar});

  struct Row {
    const char* name;
    std::string archive;
    std::string message;
  };
  // Builds an archive from ready-made headers. With `end` false the bytes are taken without
  // calling finish(), so the end marker is absent.
  auto raw = [](std::initializer_list<std::pair<HeaderBlock, std::string>> members, bool end) {
    Archive a;
    for (const auto& [h, data] : members) EXPECT_TRUE(a.writer.add_raw(h, data).has_value());
    return end ? a.finish() : std::move(a.sink.text);
  };
  // One header block plus 2000 bytes of data padded to 2048. Cutting at 1024 leaves the header and
  // a quarter of the data; cutting at 300 falls inside the header.
  const std::string full = raw({{header({.name = "a", .size = 2000}), std::string(2000, 'a')}}, true);
  std::vector<Row> rows = {
      {"checksum mismatch", raw({{bad_sum, "x"}}, true), "archive header checksum mismatch"},
      {"checksum field", raw({{bad_cksum_field, "x"}}, true),
       "numeric field was not a number: zz when getting cksum for x/y"},
      {"size field", raw({{bad_size, "x"}}, true), "numeric field was not a number: 9 when getting size for s"},
      {"no end marker", raw({{header({.name = "a", .size = 1}), "x"}}, false), "unexpected end of file"},
      {"data cut short", full.substr(0, 1024), "unexpected end of file"},
      {"header cut short", full.substr(0, 300), "unexpected end of file"},
      {"empty", "", "unexpected end of file"},
      {"sparse without gnu magic", raw({{sparse_not_gnu, ""}}, true), "sparse header was not a gnu header"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    auto members = read_members(row.archive);
    ASSERT_FALSE(members.has_value());
    EXPECT_EQ(members.error(), row.message);
  }
  // One zero block ends the archive; what follows is never read.
  auto ended = read_members(std::string(kBlockSize, '\0') + "anything");
  ASSERT_TRUE(ended.has_value());
  EXPECT_TRUE(ended->empty());
}

// A GNU sparse member: regions of stored data with holes of zeros between
// them, the map continued in an extension block.
TEST(TarReader, SparseMembersExpand) {
  // The size counts stored bytes only, 2 + 4 = 6; the expanded length goes in its own field below.
  HeaderFields fields{.name = "sparse", .size = 6, .type_flag = kTypeGnuSparse};
  HeaderBlock h = make_header(fields);
  // Writes 11 octal digits and leaves the twelfth byte of the field untouched. An offset and its
  // length are two such fields, 12 bytes apart.
  auto put = [&](HeaderBlock& block, std::size_t at, std::uint64_t value) {
    const std::string text = fmt::format("{:011o}", value);
    std::memcpy(block.data() + at, text.data(), 11);
  };
  // Regions (2, 2) and, in the extension block, (10, 4); expanded size 16.
  put(h, kGnuSparseOffset, 2);
  put(h, kGnuSparseOffset + 12, 2);
  h[kGnuIsExtendedOffset] = 1;
  put(h, kGnuRealSizeField.offset, 16);
  // Has to follow every edit of `h`. The extension block is not a header and gets no checksum.
  const std::string checksum = fmt::format("{:06o}", header_checksum(h));
  std::memcpy(h.data() + kChecksumField.offset, checksum.data(), 6);
  HeaderBlock extension{};
  put(extension, 0, 10);
  put(extension, 12, 4);

  Archive a;
  // The extension block belongs between the header and the stored data, so the three parts go
  // straight to the sink, with the data padded by hand to a full block.
  ASSERT_TRUE(a.sink.write(h).has_value());
  ASSERT_TRUE(a.sink.write(extension).has_value());
  const std::string stored = "abcdef";
  ASSERT_TRUE(a.sink.write(bytes_of(stored + std::string(kBlockSize - stored.size(), '\0'))).has_value());
  ASSERT_TRUE(a.writer.add_file("after", "z").has_value());
  const std::string archive = a.finish();

  // Reads of 3 bytes do not line up with the region edges at 2, 4, 10 and 14.
  auto members = read_members(archive, 3);
  ASSERT_TRUE(members.has_value()) << members.error();
  ASSERT_EQ(members->size(), 2u);
  // Two zeros, "ab" at 2, six zeros, "cdef" at 10, then two zeros up to the real size of 16.
  EXPECT_EQ((*members)[0].content, std::string("\0\0ab\0\0\0\0\0\0cdef\0\0", 16));
  EXPECT_EQ((*members)[1].content, "z");
}

}  // namespace
}  // namespace brumo_vpm::tar
