#include <gtest/gtest.h>
#include <zlib.h>

#include <array>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "core/tar/file_source.hpp"
#include "core/tar/gzip.hpp"
#include "core/tar/gzip_read_ahead.hpp"

namespace brumo_vpm::tar {
namespace {

std::span<const std::uint8_t> span_of(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// Several MiB of text that compresses to about a third: more than the
// decoder holds ahead, in many Deflate blocks.
const std::string& long_text() {
  static const std::string text = [] {
    std::mt19937 random(7);
    static const char* words[] = {"asset ",   "meta ", "guid ", "Texture ",
                                  "Scripts/", "\n",    "0",     "fileFormatVersion: 2\n"};
    std::string out;
    while (out.size() < (std::size_t{9} << 20)) {
      out += words[random() % std::size(words)];
      out += std::to_string(random() % 100000);
    }
    return out;
  }();
  return text;
}

// Hands out at most `piece` bytes per read, and fails from byte `fail_at` on.
class PieceSource final : public zip::ByteSource {
 public:
  PieceSource(std::string_view bytes, std::size_t piece, std::size_t fail_at = std::string_view::npos)
      : bytes_(bytes), piece_(piece), fail_at_(fail_at) {}
  base::IoResult<std::size_t> read(std::uint8_t* buffer, std::size_t size) override {
    if (at_ >= fail_at_) return base::io_error(base::IoErrorKind::Other, "disk on fire");
    const std::size_t n = std::min({size, piece_, bytes_.size() - at_, fail_at_ - at_});
    std::memcpy(buffer, bytes_.data() + at_, n);
    at_ += n;
    return n;
  }

 private:
  std::string_view bytes_;
  std::size_t piece_;
  std::size_t fail_at_;
  std::size_t at_ = 0;
};

struct AheadRead {
  std::string bytes;
  bool gave_up = false;
};

// Everything the decoder hands out, read in pieces of changing sizes, until
// it gives up.
AheadRead read_ahead(zip::ByteSource& compressed) {
  GzipReadAhead decoder(compressed);
  static constexpr std::size_t kSizes[] = {1, 512, 300000, 7, 8192, 3 << 20};
  std::vector<std::uint8_t> buffer(3 << 20);
  AheadRead out;
  for (std::size_t i = 0;; ++i) {
    const std::size_t size = kSizes[i % std::size(kSizes)];
    auto got = decoder.read(buffer.data(), size);
    if (!got) {
      out.gave_up = decoder.gave_up();
      return out;
    }
    EXPECT_GT(*got, 0u);
    EXPECT_LE(*got, size);
    out.bytes.append(reinterpret_cast<const char*>(buffer.data()), *got);
  }
}

TEST(GzipReadAhead, HandsOutTheFirstMemberBarItsLastByte) {
  const std::string& text = long_text();
  const std::string compressed = gzip_bytes(text);
  // The last byte is followed by the member's end, which is zlib's to read.
  for (const std::size_t piece : {std::size_t{3}, std::size_t{1} << 20}) {
    SCOPED_TRACE(piece);
    PieceSource source(compressed, piece);
    const AheadRead read = read_ahead(source);
    EXPECT_TRUE(read.gave_up);
    EXPECT_TRUE(read.bytes == std::string_view(text).substr(0, text.size() - 1));
  }
}

// A gzip member of `content` with the header flags `flags` and `fields`
// (in the order of the flags) after the fixed ten bytes.
std::string with_header(std::string_view content, std::uint8_t flags, std::string_view fields) {
  std::string member = gzip_bytes(content);
  member[3] = static_cast<char>(flags);
  member.insert(10, fields);
  return member;
}

TEST(GzipReadAhead, TakesPlainHeadersOnly) {
  const std::string content = "some content that is long enough";
  const std::string long_name(100000, 'n');
  struct Row {
    const char* name;
    std::string compressed;
    bool taken;
  } rows[] = {
      {"no flags", gzip_bytes(content), true},
      {"text, name and comment", with_header(content, 0x19, std::string("name\0comment\0", 13)), true},
      {"extra field", with_header(content, 0x04, std::string("\x02\0ab", 4)), false},
      {"header checksum", with_header(content, 0x02, "xx"), false},
      {"reserved flag", with_header(content, 0x20, ""), false},
      {"name longer than the first read", with_header(content, 0x08, long_name + '\0'), false},
      {"not Deflate",
       [&] {
         std::string member = gzip_bytes(content);
         member[2] = 7;
         return member;
       }(),
       false},
      {"not gzip", "plain text", false},
      {"empty", "", false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    zip::MemorySource source(span_of(row.compressed));
    const AheadRead read = read_ahead(source);
    EXPECT_TRUE(read.gave_up);
    EXPECT_EQ(read.bytes, row.taken ? content.substr(0, content.size() - 1) : "");
  }
}

// zlib reads the same bytes without an error, in the same pieces: the
// decoder never answers a read that zlib fails.
void expect_zlib_agrees(std::string_view compressed, std::string_view handed_out) {
  zip::MemorySource source(span_of(compressed));
  GzipDecoder zlib(source);
  std::string out(handed_out.size(), '\0');
  std::size_t done = 0;
  while (done < out.size()) {
    auto got = zlib.read(reinterpret_cast<std::uint8_t*>(out.data() + done), out.size() - done);
    ASSERT_TRUE(got.has_value()) << got.error().describe();
    ASSERT_GT(*got, 0u);
    done += *got;
  }
  EXPECT_TRUE(out == handed_out);
}

// `text` as one gzip member whose Deflate stream is cut into two parts at
// `split` by a full flush, which ends on a whole byte: the offset of the
// second part's first block in the member.
std::pair<std::string, std::size_t> gzip_in_two_parts(std::string_view text, std::size_t split) {
  z_stream z{};
  EXPECT_EQ(deflateInit2(&z, 6, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY), Z_OK);
  std::string out(deflateBound(&z, text.size()) + 64, '\0');
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
  z.avail_in = static_cast<uInt>(split);
  EXPECT_EQ(deflate(&z, Z_FULL_FLUSH), Z_OK);
  const std::size_t second = out.size() - z.avail_out;
  z.avail_in = static_cast<uInt>(text.size() - split);
  EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
  out.resize(out.size() - z.avail_out);
  deflateEnd(&z);
  return {out, second};
}

TEST(GzipReadAhead, StopsBeforeDamageTheEndOfTheInputAndAFailingSource) {
  const std::string& text = long_text();
  const std::string good = gzip_bytes(text);
  // A block of the reserved type 3 where the second part starts.
  auto [damaged, second] = gzip_in_two_parts(text, text.size() / 2);
  damaged[second] = 0x06;
  const std::string cut = good.substr(0, good.size() / 2);
  struct Row {
    const char* name;
    std::string_view compressed;
    std::size_t fail_at = std::string_view::npos;
  } rows[] = {
      {"damaged", damaged},
      {"cut short", cut},
      {"failing source", good, good.size() / 2},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    PieceSource source(row.compressed, 65536, row.fail_at);
    const AheadRead read = read_ahead(source);
    EXPECT_TRUE(read.gave_up);
    // It had handed out some of the text, and nothing past the damage.
    EXPECT_GT(read.bytes.size(), 0u);
    EXPECT_LT(read.bytes.size(), text.size() * 3 / 4);
    EXPECT_TRUE(std::string_view(text).starts_with(read.bytes));
    expect_zlib_agrees(row.compressed.substr(0, row.fail_at), read.bytes);
  }
}

TEST(GzipReadAhead, StopsItsThreadWhenDroppedEarly) {
  const std::string compressed = gzip_bytes(long_text());
  zip::MemorySource source(span_of(compressed));
  {
    GzipReadAhead decoder(source);
    std::uint8_t byte = 0;
    auto got = decoder.read(&byte, 1);
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(static_cast<char>(byte), long_text()[0]);
  }
  // A decoder that never read starts no thread.
  GzipReadAhead unused(source);
}

TEST(RewindableSources, ReadFromTheirFirstByteAgain) {
  const std::string text = "0123456789";
  BytesSource source(span_of(text));
  std::array<std::uint8_t, 4> buffer{};
  ASSERT_EQ(source.read(buffer.data(), 4).value(), 4u);
  ASSERT_EQ(source.read(buffer.data(), 4).value(), 4u);
  ASSERT_TRUE(source.rewind().has_value());
  ASSERT_EQ(source.read(buffer.data(), 4).value(), 4u);
  EXPECT_EQ(std::string(buffer.begin(), buffer.end()), "0123");
}

}  // namespace
}  // namespace brumo_vpm::tar
