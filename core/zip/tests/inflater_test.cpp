/*
 * Checks the Deflate and Deflate64 decoder from two sides: with streams that zlib makes through
 * deflate_raw, and with streams put together bit by bit in BitWriter where zlib would not write
 * them, such as Deflate64 ones or deliberately broken ones. A stream goes to the decoder with its
 * format and a limit on the output, either through Inflater::inflate with a source and a sink or
 * through inflate_bytes. Tests of failures look at the error kind and in several places at a part
 * of the message, so the wording counts as behaviour here. Random input comes from fixed seeds, so
 * a failing run can be repeated.
 */
#include "core/zip/inflater.hpp"

#include <gtest/gtest.h>
#include <zlib.h>

#include <bit>
#include <random>
#include <string>
#include <vector>

#include "core/zip/testing/zip_builder.hpp"

namespace brumo_vpm::zip {
namespace {

using testing::bytes_of;
using testing::deflate_raw;
using testing::random_bytes;

// Text with the repeats of source code: words from a small vocabulary.
std::string wordy_text(std::size_t n, unsigned seed) {
  static const char* words[] = {"public ",   "class ",         "void ",      "return ",  "{\n",    "}\n",
                                "using ",    "UnityEngine;\n", "namespace ", "private ", "float ", "int ",
                                "transform", ".position",      " = ",        ";\n"};
  std::mt19937 random(seed);
  std::string out;
  while (out.size() < n) out += words[random() % std::size(words)];
  // The loop stops only after the word that reaches n, so the text is cut back, perhaps inside a
  // word: with n = 10, "private " and "class " make 14 characters and the last four go.
  out.resize(n);
  return out;
}

// Bytes whose value k comes with probability 2^-(k+1): their Huffman codes run
// from one bit to the longest Deflate allows, past the width of the decoder's
// first look-up.
std::string skewed_bytes(std::size_t n, unsigned seed) {
  std::mt19937 random(seed);
  std::string out(n, '\0');
  // The value is the number of zero bits at the low end: a random number ending in binary 1000
  // gives 3. The OR sets bit 19, so the count stops at 19 even when all the bits below it are
  // zero.
  for (auto& c : out) c = static_cast<char>(std::countr_zero(random() | 0x80000u));
  return out;
}

// Writes a Deflate stream bit by bit: Huffman codes most significant bit
// first, everything else least significant bit first.
class BitWriter {
 public:
  // For plain fields such as block headers and extra bits: bits(1, 2) pushes 1 and then 0. Passing
  // a Huffman code here would write it backwards.
  void bits(std::uint32_t value, unsigned count) {
    for (unsigned i = 0; i < count; ++i) push((value >> i) & 1);
  }
  // The loop runs from bit length - 1 down to 0 without letting the unsigned i go below zero;
  // code(6, 3) pushes 1, 1, 0.
  void code(std::uint32_t code, unsigned length) {
    for (unsigned i = length; i-- > 0;) push((code >> i) & 1);
  }
  // A symbol of the fixed literal/length code.
  void fixed_symbol(unsigned symbol) {
    // Each range has its own code length and first code. 'z' (122) becomes 0x30 + 122 = 0xAA in 8
    // bits, 256, the end of a block, becomes 0 in 7 bits, and 285 becomes 0xC0 + 5 = 0xC5 in 8
    // bits.
    if (symbol < 144) return code(0x30 + symbol, 8);
    if (symbol < 256) return code(0x190 + symbol - 144, 9);
    if (symbol < 280) return code(symbol - 256, 7);
    code(0xC0 + symbol - 280, 8);
  }
  // Fixed distance codes are all 5 bits long and equal to their number, so 30 and 31 can be
  // written here although Deflate gives them no meaning.
  void fixed_distance(unsigned code_number) { code(code_number, 5); }
  // Pads the last byte with zero bits. The partial byte is reset but out_ is kept, so a second
  // call returns the same bytes, and bits added after a call start on a byte boundary.
  std::string finish() {
    if (used_ != 0) out_ += static_cast<char>(current_);
    used_ = 0;
    current_ = 0;
    return out_;
  }

 private:
  // Fills current_ from its lowest bit up, the order in which Deflate packs bits into bytes, and
  // moves it to out_ at the eighth bit. used_ therefore stays between 0 and 7 from one call to the
  // next.
  void push(unsigned bit) {
    current_ |= bit << used_;
    if (++used_ == 8) {
      out_ += static_cast<char>(current_);
      current_ = 0;
      used_ = 0;
    }
  }
  std::string out_;
  unsigned current_ = 0;
  unsigned used_ = 0;
};

TEST(InflaterTest, DecodesWhatZlibCompressesLikeZlibDoes) {
  struct Row {
    const char* what;
    std::string data;
    int level;
    int strategy;
  };
  // Each row steers zlib to a different kind of block or match: level 0 gives stored blocks,
  // Z_FIXED the fixed codes, Z_HUFFMAN_ONLY literals without matches, and Z_RLE matches at
  // distance 1 only.
  const std::vector<Row> rows = {
      {"empty", "", 6, Z_DEFAULT_STRATEGY},
      {"one byte", "x", 6, Z_DEFAULT_STRATEGY},
      {"stored blocks", random_bytes(200000, 1), 0, Z_DEFAULT_STRATEGY},
      {"incompressible", random_bytes(300000, 2), 9, Z_DEFAULT_STRATEGY},
      {"text, fixed codes", wordy_text(100000, 3), 6, Z_FIXED},
      {"text, dynamic codes", wordy_text(500000, 4), 9, Z_DEFAULT_STRATEGY},
      {"text, Huffman only", wordy_text(100000, 5), 6, Z_HUFFMAN_ONLY},
      {"runs", std::string(70000, 'a') + std::string(5000, 'b') + "ab", 6, Z_RLE},
      // Literal codes of up to 15 bits, and matches among them.
      {"skewed bytes, Huffman only", skewed_bytes(300000, 8), 6, Z_HUFFMAN_ONLY},
      {"skewed bytes", skewed_bytes(300000, 9), 9, Z_DEFAULT_STRATEGY},
      // Several flushes of the output buffer, matches across them.
      {"3 MB of text", wordy_text(3 << 20, 6), 6, Z_DEFAULT_STRATEGY},
  };
  // One Inflater decodes all the rows, so tables or window contents left over from one stream
  // would show up as wrong output in the next.
  Inflater inflater(DeflateFormat::Deflate);
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    const std::string compressed = deflate_raw(row.data, row.level, row.strategy);
    MemorySource in(bytes_of(compressed));
    StringSink out;
    // The limit is exactly the size of the data, so this also shows that output which just reaches
    // the limit is accepted, down to a limit of 0 for the empty row.
    auto n = inflater.inflate(in, out, row.data.size());
    ASSERT_TRUE(n) << n.error().message();
    EXPECT_EQ(*n, row.data.size());
    // EXPECT_TRUE with == keeps a mismatch from printing megabytes of text, as EXPECT_EQ would.
    EXPECT_TRUE(out.text == row.data);
  }
}

// A fixed-code Deflate64 stream that uses everything Deflate lacks: distance
// codes 30 and 31 and length code 285 with its 16 extra bits.
struct Deflate64Sample {
  std::string stream;
  std::string expected;
};

Deflate64Sample deflate64_sample() {
  BitWriter w;
  std::string expected;
  w.bits(1, 1);  // final
  w.bits(1, 2);  // fixed codes
  // The first match reaches 49158 bytes back, so at least that much output must come before it;
  // 50000 bytes are enough.
  const std::string head = random_bytes(50000, 7);
  for (unsigned char c : head) w.fixed_symbol(c);
  expected += head;
  // Applies the match to the expected text one byte at a time, because a match may overlap its own
  // output: with length 65538 and distance 1 each copied byte is the source of the next.
  const auto match = [&](std::size_t length, std::size_t distance) {
    const std::size_t from = expected.size() - distance;
    for (std::size_t i = 0; i < length; ++i) expected += expected[from + i];
  };
  // Length 100: code 279 (base 99, 4 extra bits); distance 49158: code 31 (base 49153).
  w.fixed_symbol(279);
  // 99 + 1 makes length 100; the 5 in the 14 extra bits of the distance makes 49153 + 5 = 49158.
  w.bits(1, 4);
  w.fixed_distance(31);
  w.bits(5, 14);
  match(100, 49158);
  // Length 10: code 264; distance 32776: code 30 (base 32769).
  w.fixed_symbol(264);
  w.fixed_distance(30);
  // 32769 + 7 = 32776. Code 264 has no extra bits, so the distance code follows it directly.
  w.bits(7, 14);
  match(10, 32776);
  // Length 65538, the longest: code 285 with 65535 in its extra bits.
  w.fixed_symbol(285);
  // In Deflate64 code 285 has base 3, hence 3 + 65535 = 65538. Distance code 0 is distance 1, so
  // the match repeats the last byte.
  w.bits(65535, 16);
  w.fixed_distance(0);
  match(65538, 1);
  // Length 3 through code 285 as well, from 65536 back.
  w.fixed_symbol(285);
  w.bits(0, 16);
  w.fixed_distance(31);
  // 49153 + 16383 = 65536, the farthest distance there is. By now 115648 bytes are out, so it
  // points inside them.
  w.bits(16383, 14);
  match(3, 65536);
  w.fixed_symbol(256);
  return {w.finish(), expected};
}

TEST(InflaterTest, Deflate64ReachesSixtyFourKilobytesBackAndCopiesLongMatches) {
  const auto sample = deflate64_sample();
  // The limit is the exact size here. For plain Deflate below it is a roomy 1 MiB, so that the
  // error has to come from the distance code and not from the limit.
  auto out = inflate_bytes(bytes_of(sample.stream), DeflateFormat::Deflate64, sample.expected.size());
  ASSERT_TRUE(out) << out.error().message();
  EXPECT_TRUE(*out == sample.expected);

  // The same bits are not Deflate: its distance codes end at 29.
  auto as_deflate = inflate_bytes(bytes_of(sample.stream), DeflateFormat::Deflate, 1 << 20);
  ASSERT_FALSE(as_deflate);
  EXPECT_EQ(as_deflate.error().kind(), base::IoErrorKind::InvalidData);
  EXPECT_NE(as_deflate.error().message().find("invalid distance code"), std::string::npos);
}

TEST(InflaterTest, LengthCode285IsTwoHundredFiftyEightOnlyInDeflate) {
  BitWriter w;
  w.bits(1, 1);
  w.bits(1, 2);
  w.fixed_symbol('z');
  w.fixed_symbol(285);
  // Deflate64 reads 0x0102 as extra bits: 3 + 258 = 261 copies after the first 'z', 262 bytes in
  // all. The Deflate stream below leaves these bits out and gets 258 copies, 259 bytes.
  w.bits(0x0102, 16);  // Deflate reads these as the next codes
  w.fixed_distance(0);
  w.fixed_symbol(256);
  const std::string stream = w.finish();
  auto d64 = inflate_bytes(bytes_of(stream), DeflateFormat::Deflate64, 1 << 20);
  ASSERT_TRUE(d64) << d64.error().message();
  EXPECT_EQ(*d64, std::string(1 + 3 + 0x0102, 'z'));

  BitWriter plain;
  plain.bits(1, 1);
  plain.bits(1, 2);
  plain.fixed_symbol('z');
  plain.fixed_symbol(285);
  plain.fixed_distance(0);
  plain.fixed_symbol(256);
  auto deflate = inflate_bytes(bytes_of(plain.finish()), DeflateFormat::Deflate, 1 << 20);
  ASSERT_TRUE(deflate) << deflate.error().message();
  EXPECT_EQ(*deflate, std::string(1 + 258, 'z'));
}

TEST(InflaterTest, EveryCutShortStreamIsAnError) {
  const std::string data = wordy_text(20000, 8) + random_bytes(3000, 9);
  const std::vector<std::pair<std::string, DeflateFormat>> streams = {
      {deflate_raw(data, 9, Z_DEFAULT_STRATEGY), DeflateFormat::Deflate},
      {deflate_raw(data, 0, Z_DEFAULT_STRATEGY), DeflateFormat::Deflate},
      {deflate64_sample().stream, DeflateFormat::Deflate64},
  };
  // Both decoders are reused after failed calls, so each cut also checks that the previous error
  // left nothing behind.
  Inflater deflate(DeflateFormat::Deflate);
  Inflater deflate64(DeflateFormat::Deflate64);
  for (const auto& [stream, format] : streams) {
    auto& inflater = format == DeflateFormat::Deflate ? deflate : deflate64;
    // Tries each length up to 50 and then takes steps that grow with the position, for example 3
    // at 100 and 101 at 5000, which keeps long streams quick. The full length is never reached, so
    // each prefix lacks at least one byte.
    for (std::size_t cut = 0; cut < stream.size(); cut += 1 + cut / 50) {
      SCOPED_TRACE(cut);
      MemorySource in(bytes_of(std::string_view(stream).substr(0, cut)));
      StringSink out;
      // 16 MiB is far more than these streams hold, so the limit cannot be what makes the call
      // fail.
      auto r = inflater.inflate(in, out, 1 << 24);
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().kind(), base::IoErrorKind::InvalidData);
    }
  }
}

TEST(InflaterTest, DamagedStreamsAreInvalidData) {
  BitWriter too_far;  // a match before any output
  too_far.bits(1, 1);
  too_far.bits(1, 2);
  too_far.fixed_symbol(257);
  too_far.fixed_distance(0);
  too_far.fixed_symbol(256);

  BitWriter bad_literal;  // 286 and 287 have fixed codes but no meaning
  bad_literal.bits(1, 1);
  bad_literal.bits(1, 2);
  bad_literal.fixed_symbol(286);

  BitWriter bad_type;
  bad_type.bits(1, 1);
  bad_type.bits(3, 2);

  BitWriter bad_stored;
  bad_stored.bits(1, 1);
  bad_stored.bits(0, 2);
  // The stored block gives its length as 5 and the complement as 0, where 0xFFFA would match. The
  // explicit length 4 is needed because the bytes include zeros, which would otherwise end the
  // string.
  std::string stored = bad_stored.finish() + std::string("\x05\x00\x00\x00", 4) + "hello";

  BitWriter too_many;  // 30 distance codes is Deflate's most
  too_many.bits(1, 1);
  too_many.bits(2, 2);
  // The fields hold counts less a base: 0 means 257 literal/length codes and 31 means 32 distance
  // codes. With the padding from finish() there are 16 bits, enough for the 14-bit header, so the
  // counts are refused before any code lengths are needed.
  too_many.bits(0, 5);
  too_many.bits(31, 5);

  struct Row {
    const char* what;
    std::string stream;
    DeflateFormat format;
    const char* message;
  };
  const std::vector<Row> rows = {
      {"distance before the start", too_far.finish(), DeflateFormat::Deflate64, "invalid distance too far back"},
      {"literal/length 286", bad_literal.finish(), DeflateFormat::Deflate, "invalid literal/length code"},
      {"block type 3", bad_type.finish(), DeflateFormat::Deflate64, "invalid block type"},
      {"stored length mismatch", stored, DeflateFormat::Deflate, "invalid stored block lengths"},
      {"32 distance codes in Deflate", too_many.finish(), DeflateFormat::Deflate,
       "too many length or distance symbols"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    auto r = inflate_bytes(bytes_of(row.stream), row.format, 1 << 20);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind(), base::IoErrorKind::InvalidData);
    EXPECT_NE(r.error().message().find(row.message), std::string::npos) << r.error().message();
  }
}

TEST(InflaterTest, OutputBeyondTheLimitIsRefusedBeforeTheSinkSeesIt) {
  const std::string data = wordy_text(100000, 10);
  const std::string stream = deflate_raw(data, 6, Z_DEFAULT_STRATEGY);
  EXPECT_TRUE(inflate_bytes(bytes_of(stream), DeflateFormat::Deflate, data.size()));

  MemorySource in(bytes_of(stream));
  StringSink out;
  // One byte under the real size. The sink has to stay empty, so output that is still buffered
  // must not be handed over before the limit is checked.
  auto r = Inflater(DeflateFormat::Deflate).inflate(in, out, data.size() - 1);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), base::IoErrorKind::InvalidData);
  EXPECT_TRUE(out.text.empty());

  // A bomb: 16 MiB of zeros from a few kilobytes, stopped near the limit.
  const std::string bomb = deflate_raw(std::string(16 << 20, '\0'), 1, Z_DEFAULT_STRATEGY);
  MemorySource bomb_in(bytes_of(bomb));
  StringSink bomb_out;
  auto b = Inflater(DeflateFormat::Deflate64).inflate(bomb_in, bomb_out, 1 << 20);
  ASSERT_FALSE(b);
  EXPECT_LE(bomb_out.text.size(), std::size_t{1} << 20);
}

TEST(InflaterTest, BytesAfterTheFinalBlockAreIgnored) {
  const std::string data = wordy_text(5000, 11);
  // A Deflate stream without length code 285 means the same in Deflate64, which is why zlib's
  // output can be used here. The limit is exactly the data, so decoding the tail as more output
  // would fail.
  auto out = inflate_bytes(bytes_of(deflate_raw(data) + "trailing bytes"), DeflateFormat::Deflate64, data.size());
  ASSERT_TRUE(out) << out.error().message();
  EXPECT_EQ(*out, data);
}

// The errors made here are Other and NotFound, not the InvalidData the decoder uses for bad
// streams, so an error that was replaced on the way would be noticed.
TEST(InflaterTest, ErrorsOfTheSinkAndTheSourcePassUnchanged) {
  class FailingSink final : public ByteSink {
   public:
    base::IoResult<void> write(std::span<const std::uint8_t>) override {
      return base::io_error(base::IoErrorKind::Other, "disk full");
    }
  };
  class FailingSource final : public ByteSource {
   public:
    base::IoResult<std::size_t> read(std::uint8_t*, std::size_t) override {
      return base::io_error(base::IoErrorKind::NotFound, "gone");
    }
  };
  const std::string stream = deflate_raw("hello");
  MemorySource in(bytes_of(stream));
  FailingSink sink;
  // "hello" is a valid stream well within 100 bytes, so only the sink can make this call fail.
  auto r = Inflater(DeflateFormat::Deflate64).inflate(in, sink, 100);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), base::IoErrorKind::Other);
  EXPECT_EQ(r.error().message(), "disk full");

  FailingSource source;
  StringSink out;
  auto s = Inflater(DeflateFormat::Deflate64).inflate(source, out, 100);
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().kind(), base::IoErrorKind::NotFound);
}

}  // namespace
}  // namespace brumo_vpm::zip
