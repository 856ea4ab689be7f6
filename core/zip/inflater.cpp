#include "core/zip/inflater.hpp"

#include <algorithm>
#include <array>
#include <cstring>
#include <optional>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "base/little_endian.hpp"

namespace brumo_vpm::zip {

using base::IoError;
using base::IoErrorKind;
using base::IoResult;

namespace {

// A decode-table entry packs what one table slot means into 32 bits:
//   bits 0-7    bits to drop for this slot: the code's own bits at this level
//               and the extra bits that follow the code (lengths, distances),
//               so that one shift consumes both; for a primary slot that
//               points to a subtable, the primary width
//   bits 8-12   the code's own bits at this level, below which the extra bits
//               start; for a subtable pointer, the subtable's index bits
//   bits 13-15  the kind below
//   bits 16-31  the literal byte, the length or distance base, or where the
//               subtable starts
// Codes up to the primary width are found in one look-up; longer codes take a
// second one in a subtable.
enum Kind : std::uint32_t { kLiteral = 0, kLengthOrDistance = 1, kEnd = 2, kSubtable = 3, kInvalid = 4 };

constexpr std::uint32_t kKindMask = 7u << 13;

constexpr std::uint32_t entry(std::uint32_t kind, std::uint32_t extra, std::uint32_t value) {
  return (value << 16) | (kind << 13) | (extra << 8);
}
// A symbol's meaning (built by entry() with its count of extra bits) as the
// table entry of a code of `length` bits.
constexpr std::uint32_t with_code(std::uint32_t meaning, unsigned length) {
  const std::uint32_t extra = (meaning >> 8) & 0x1F;
  return (meaning & ~0x1FFFu) | (length << 8) | (length + extra);
}
inline unsigned entry_bits(std::uint32_t e) { return e & 0xFF; }
inline unsigned entry_code_bits(std::uint32_t e) { return (e >> 8) & 0x1F; }
inline std::uint32_t entry_kind(std::uint32_t e) { return (e >> 13) & 7; }
inline bool is_literal(std::uint32_t e) { return (e & kKindMask) == 0; }
inline std::uint32_t entry_value(std::uint32_t e) { return e >> 16; }
// The length or distance: the base plus the extra bits, read from `bits` as
// the bit buffer was before the entry's bits were dropped.
inline std::size_t entry_decoded(std::uint32_t e, std::uint64_t bits) {
  const auto consumed = bits & ((std::uint64_t{1} << entry_bits(e)) - 1);
  return entry_value(e) + static_cast<std::size_t>(consumed >> entry_code_bits(e));
}
// The subtable slot that a pointer entry and the bits after the primary
// width select.
inline std::uint32_t subtable_slot(std::uint32_t pointer, std::uint64_t bits) {
  return entry_value(pointer) + static_cast<std::uint32_t>(bits & ((1u << entry_code_bits(pointer)) - 1));
}

constexpr unsigned kMaxCodeBits = 15;
constexpr unsigned kLitLenTableBits = 11;
constexpr unsigned kDistTableBits = 8;
constexpr unsigned kCodeLenTableBits = 7;
constexpr std::size_t kNumLitLen = 288;
constexpr std::size_t kNumDist = 32;
constexpr std::size_t kNumCodeLen = 19;

constexpr std::size_t kWindow = std::size_t{1} << 16;  // the largest distance either format reaches
constexpr std::size_t kMaxMatch = 65538;               // Deflate64's longest; Deflate's is 258
constexpr std::size_t kCopySlack = 32;                 // a match is copied 32 bytes at least
constexpr std::size_t kFlushSize = std::size_t{1} << 20;
constexpr std::size_t kOutputCapacity = kWindow + kFlushSize + kMaxMatch + kCopySlack;
constexpr std::size_t kInputSize = std::size_t{64} << 10;

constexpr std::array<std::uint16_t, 29> kLengthBase = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                                                       31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
constexpr std::array<std::uint8_t, 29> kLengthExtra = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                                       2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
constexpr std::array<std::uint16_t, 32> kDistBase = {
    1,   2,   3,   4,   5,    7,    9,    13,   17,   25,   33,   49,    65,    97,    129,   193,
    257, 385, 513, 769, 1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577, 32769, 49153};
constexpr std::array<std::uint8_t, 32> kDistExtra = {0, 0, 0, 0, 1, 1, 2,  2,  3,  3,  4,  4,  5,  5,  6,  6,
                                                     7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13, 14, 14};
constexpr std::array<std::uint8_t, kNumCodeLen> kCodeLenOrder = {16, 17, 18, 0, 8,  7, 9,  6, 10, 5,
                                                                 11, 4,  12, 3, 13, 2, 14, 1, 15};

struct SymbolResults {
  std::array<std::uint32_t, kNumLitLen> litlen{};
  std::array<std::uint32_t, kNumDist> dist{};
  std::array<std::uint32_t, kNumCodeLen> codelen{};
};

SymbolResults make_results(DeflateFormat format) {
  SymbolResults r;
  for (std::uint32_t i = 0; i < 256; ++i) r.litlen[i] = entry(kLiteral, 0, i);
  r.litlen[256] = entry(kEnd, 0, 0);
  for (std::size_t i = 0; i < kLengthBase.size(); ++i) {
    r.litlen[257 + i] = entry(kLengthOrDistance, kLengthExtra[i], kLengthBase[i]);
  }
  if (format == DeflateFormat::Deflate64) r.litlen[285] = entry(kLengthOrDistance, 16, 3);
  r.litlen[286] = r.litlen[287] = entry(kInvalid, 0, 0);
  const std::size_t distances = format == DeflateFormat::Deflate64 ? 32 : 30;
  for (std::size_t i = 0; i < kNumDist; ++i) {
    r.dist[i] = i < distances ? entry(kLengthOrDistance, kDistExtra[i], kDistBase[i]) : entry(kInvalid, 0, 0);
  }
  for (std::uint32_t i = 0; i < kNumCodeLen; ++i) r.codelen[i] = entry(kLiteral, 0, i);
  return r;
}

const SymbolResults& results_for(DeflateFormat format) {
  static const SymbolResults deflate = make_results(DeflateFormat::Deflate);
  static const SymbolResults deflate64 = make_results(DeflateFormat::Deflate64);
  return format == DeflateFormat::Deflate64 ? deflate64 : deflate;
}

constexpr std::array<std::uint8_t, 256> kReversedBytes = [] {
  std::array<std::uint8_t, 256> out{};
  for (unsigned i = 0; i < 256; ++i) {
    unsigned r = 0;
    for (unsigned b = 0; b < 8; ++b) r |= ((i >> b) & 1) << (7 - b);
    out[i] = static_cast<std::uint8_t>(r);
  }
  return out;
}();

// The low `length` bits of `code` (length <= 16) in reverse order.
unsigned reverse_bits(unsigned code, unsigned length) {
  const unsigned r16 = (static_cast<unsigned>(kReversedBytes[code & 0xFF]) << 8) | kReversedBytes[(code >> 8) & 0xFF];
  return r16 >> (16 - length);
}

enum class Incomplete { Refuse, AllowSingleCode };

// Builds the decode table of a canonical Huffman code from its code lengths
// (0 = symbol unused). False for an over-subscribed set of lengths, and for an
// incomplete one unless `incomplete` allows the one incomplete code Deflate
// has: a single code of one bit. A set without any code gives a table whose
// every slot is invalid.
bool build_table(std::span<const std::uint8_t> lengths, const std::uint32_t* results, unsigned table_bits,
                 Incomplete incomplete, std::vector<std::uint32_t>& table) {
  const std::size_t primary = std::size_t{1} << table_bits;
  std::array<unsigned, kMaxCodeBits + 1> count{};
  for (auto length : lengths) ++count[length];
  count[0] = 0;
  unsigned longest = 0;
  for (unsigned l = 1; l <= kMaxCodeBits; ++l) {
    if (count[l] != 0) longest = l;
  }
  table.assign(primary, entry(kInvalid, 0, 0));
  if (longest == 0) return true;

  int left = 1;
  for (unsigned l = 1; l <= kMaxCodeBits; ++l) {
    left = (left << 1) - static_cast<int>(count[l]);
    if (left < 0) return false;
  }
  if (left > 0 && !(incomplete == Incomplete::AllowSingleCode && longest == 1)) return false;

  // Canonical codes: by length, then by symbol.
  std::array<unsigned, kMaxCodeBits + 2> next{};
  unsigned code = 0;
  for (unsigned l = 1; l <= kMaxCodeBits; ++l) {
    code = (code + count[l - 1]) << 1;
    next[l] = code;
  }
  std::array<std::uint16_t, kNumLitLen> reversed{};
  for (std::size_t symbol = 0; symbol < lengths.size(); ++symbol) {
    if (lengths[symbol] != 0)
      reversed[symbol] = static_cast<std::uint16_t>(reverse_bits(next[lengths[symbol]]++, lengths[symbol]));
  }

  // Codes longer than the primary width share a primary slot by their first
  // `table_bits` bits; each such slot gets a subtable wide enough for the
  // longest of them.
  if (longest > table_bits) {
    std::array<std::uint8_t, std::size_t{1} << kLitLenTableBits> widest;
    std::fill_n(widest.begin(), primary, std::uint8_t{0});
    for (std::size_t symbol = 0; symbol < lengths.size(); ++symbol) {
      if (lengths[symbol] <= table_bits) continue;
      auto& w = widest[reversed[symbol] & (primary - 1)];
      w = std::max(w, lengths[symbol]);
    }
    std::size_t used = primary;
    for (std::size_t slot = 0; slot < primary; ++slot) {
      if (widest[slot] == 0) continue;
      const unsigned sub_bits = widest[slot] - table_bits;
      table[slot] = entry(kSubtable, sub_bits, static_cast<std::uint32_t>(used)) | table_bits;
      used += std::size_t{1} << sub_bits;
    }
    table.resize(used, entry(kInvalid, 0, 0));
  }

  for (std::size_t symbol = 0; symbol < lengths.size(); ++symbol) {
    const unsigned length = lengths[symbol];
    if (length == 0) continue;
    const unsigned r = reversed[symbol];
    if (length <= table_bits) {
      const std::uint32_t e = with_code(results[symbol], length);
      for (std::size_t i = r; i < primary; i += std::size_t{1} << length) table[i] = e;
    } else {
      const std::uint32_t sub = table[r & (primary - 1)];
      const std::size_t start = entry_value(sub);
      const std::size_t size = std::size_t{1} << entry_code_bits(sub);
      const std::uint32_t e = with_code(results[symbol], length - table_bits);
      for (std::size_t i = r >> table_bits; i < size; i += std::size_t{1} << (length - table_bits)) {
        table[start + i] = e;
      }
    }
  }
  return true;
}

struct FixedTables {
  std::vector<std::uint32_t> litlen;
  std::vector<std::uint32_t> dist;
};

FixedTables make_fixed(DeflateFormat format) {
  const auto& results = results_for(format);
  std::array<std::uint8_t, kNumLitLen> litlen{};
  std::fill(litlen.begin(), litlen.begin() + 144, 8);
  std::fill(litlen.begin() + 144, litlen.begin() + 256, 9);
  std::fill(litlen.begin() + 256, litlen.begin() + 280, 7);
  std::fill(litlen.begin() + 280, litlen.end(), 8);
  std::array<std::uint8_t, kNumDist> dist{};
  dist.fill(5);
  FixedTables t;
  build_table(litlen, results.litlen.data(), kLitLenTableBits, Incomplete::Refuse, t.litlen);
  build_table(dist, results.dist.data(), kDistTableBits, Incomplete::Refuse, t.dist);
  return t;
}

const FixedTables& fixed_tables(DeflateFormat format) {
  static const FixedTables deflate = make_fixed(DeflateFormat::Deflate);
  static const FixedTables deflate64 = make_fixed(DeflateFormat::Deflate64);
  return format == DeflateFormat::Deflate64 ? deflate64 : deflate;
}

}  // namespace

// The decoder's state between calls of its pieces. The block decoder copies the
// hot part (bit buffer, input and output positions) into locals, since writes
// through the output pointer could otherwise alias every member.
struct Inflater::State {
  explicit State(DeflateFormat f) : format(f), results(results_for(f)) {}

  DeflateFormat format;
  const SymbolResults& results;
  std::unique_ptr<std::uint8_t[]> output;  // history followed by output not yet flushed
  std::unique_ptr<std::uint8_t[]> input;
  std::vector<std::uint32_t> litlen, dist, codelen;

  ByteSource* source = nullptr;
  ByteSink* sink = nullptr;
  const std::uint8_t* in = nullptr;
  const std::uint8_t* in_end = nullptr;
  bool eof = false;
  std::size_t overrun = 0;  // zero bytes fed after the end of the input
  // Bits are taken from the low end. Above `bitsleft` the buffer may hold a
  // copy of the next input byte's low bits; it is always masked off.
  std::uint64_t bitbuf = 0;
  unsigned bitsleft = 0;
  std::uint8_t* out = nullptr;
  std::uint8_t* flushed = nullptr;
  std::uint8_t* out_limit = nullptr;  // a literal or a whole match fits below the buffer's end from here
  std::uint64_t total = 0;
  std::uint64_t limit = 0;
  std::optional<IoError> error;

  bool fail(std::string_view reason) {
    error.emplace(
        IoErrorKind::InvalidData,
        fmt::format("invalid {} data: {}", format == DeflateFormat::Deflate64 ? "deflate64" : "deflate", reason));
    return false;
  }

  void begin(ByteSource& src, ByteSink& dst, std::uint64_t max) {
    if (!output) output.reset(new std::uint8_t[kOutputCapacity]);
    if (!input) input.reset(new std::uint8_t[kInputSize]);
    source = &src;
    sink = &dst;
    in = in_end = input.get();
    eof = false;
    overrun = 0;
    bitbuf = 0;
    bitsleft = 0;
    out = flushed = output.get();
    out_limit = output.get() + kWindow + kFlushSize;
    total = 0;
    limit = max;
    error.reset();
  }

  void end() {
    source = nullptr;
    sink = nullptr;
  }

  bool fetch() {
    auto n = source->read(input.get(), kInputSize);
    if (!n) {
      error.emplace(std::move(n.error()));
      return false;
    }
    if (*n == 0) {
      eof = true;
    } else {
      in = input.get();
      in_end = in + *n;
    }
    return true;
  }

  // Fills the bit buffer to at least 56 bits. Past the end of the input it
  // feeds zero bytes, which a complete stream never consumes; more than eight
  // of them mean the stream is cut short.
  bool refill_slow() {
    while (bitsleft < 56) {
      if (in == in_end) {
        if (!eof) {
          if (!fetch()) return false;
          continue;
        }
        if (overrun >= 8) return fail("unexpected end of compressed data");
        ++overrun;
        bitsleft += 8;
        continue;
      }
      bitbuf |= static_cast<std::uint64_t>(*in++) << bitsleft;
      bitsleft += 8;
    }
    return true;
  }

  bool refill() {
    if (in_end - in >= 8) {
      bitbuf |= base::le::load_u64(in) << bitsleft;
      in += (63 - bitsleft) >> 3;
      bitsleft |= 56;
      return true;
    }
    return refill_slow();
  }

  // n <= 32 bits that a refill has made sure of.
  std::uint32_t take(unsigned n) {
    const auto value = static_cast<std::uint32_t>(bitbuf & ((std::uint64_t{1} << n) - 1));
    bitbuf >>= n;
    bitsleft -= n;
    return value;
  }

  // Hands the output so far to the sink and keeps the last window of it as
  // history for later matches.
  bool flush() {
    const auto pending = static_cast<std::size_t>(out - flushed);
    if (pending != 0) {
      if (pending > limit - total) {
        return fail(fmt::format("more than the expected {} bytes of output", limit));
      }
      total += pending;
      if (auto r = sink->write({flushed, pending}); !r) {
        error.emplace(std::move(r.error()));
        return false;
      }
    }
    if (static_cast<std::size_t>(out - output.get()) > kWindow) {
      std::memmove(output.get(), out - kWindow, kWindow);
      out = output.get() + kWindow;
    }
    flushed = out;
    return true;
  }

  bool stored_block() {
    const unsigned drop = bitsleft & 7;
    bitbuf >>= drop;
    bitsleft -= drop;
    if (!refill()) return false;
    const std::uint32_t length = take(16);
    const std::uint32_t complement = take(16);
    if (length != (~complement & 0xFFFF)) return fail("invalid stored block lengths");
    std::size_t left = length;
    // Whole bytes already in the bit buffer come first.
    while (left != 0 && bitsleft >= 8) {
      if (out >= out_limit && !flush()) return false;
      *out++ = static_cast<std::uint8_t>(take(8));
      --left;
    }
    if (bitsleft == 0) bitbuf = 0;  // drop the copy of the next byte: it is about to be read directly
    while (left != 0) {
      if (in == in_end) {
        if (eof) return fail("unexpected end of compressed data");
        if (!fetch()) return false;
        continue;
      }
      if (out >= out_limit && !flush()) return false;
      const std::size_t room = static_cast<std::size_t>(out_limit + kMaxMatch - out);
      const std::size_t n = std::min({left, static_cast<std::size_t>(in_end - in), room});
      std::memcpy(out, in, n);
      out += n;
      in += n;
      left -= n;
    }
    return true;
  }

  bool read_dynamic_tables() {
    if (!refill()) return false;
    const unsigned nlit = take(5) + 257;
    const unsigned ndist = take(5) + 1;
    const unsigned ncode = take(4) + 4;
    if (nlit > 286 || ndist > (format == DeflateFormat::Deflate64 ? 32u : 30u)) {
      return fail("too many length or distance symbols");
    }
    std::array<std::uint8_t, kNumCodeLen> code_lengths{};
    for (unsigned i = 0; i < ncode; ++i) {
      if (!refill()) return false;
      code_lengths[kCodeLenOrder[i]] = static_cast<std::uint8_t>(take(3));
    }
    if (!build_table(code_lengths, results.codelen.data(), kCodeLenTableBits, Incomplete::Refuse, codelen) ||
        entry_kind(codelen[0]) == kInvalid) {
      return fail("invalid code lengths set");
    }
    std::array<std::uint8_t, kNumLitLen + kNumDist> lengths{};
    const unsigned count = nlit + ndist;
    unsigned n = 0;
    while (n < count) {
      if (!refill()) return false;
      const std::uint32_t e = codelen[bitbuf & ((1u << kCodeLenTableBits) - 1)];
      take(entry_bits(e));
      const std::uint32_t symbol = entry_value(e);
      if (symbol < 16) {
        lengths[n++] = static_cast<std::uint8_t>(symbol);
        continue;
      }
      std::uint8_t value = 0;
      unsigned repeat = 0;
      if (symbol == 16) {
        if (n == 0) return fail("invalid bit length repeat");
        value = lengths[n - 1];
        repeat = 3 + take(2);
      } else if (symbol == 17) {
        repeat = 3 + take(3);
      } else {
        repeat = 11 + take(7);
      }
      if (repeat > count - n) return fail("invalid bit length repeat");
      std::fill_n(lengths.begin() + n, repeat, value);
      n += repeat;
    }
    if (lengths[256] == 0) return fail("invalid code -- missing end-of-block");
    if (!build_table({lengths.data(), nlit}, results.litlen.data(), kLitLenTableBits, Incomplete::AllowSingleCode,
                     litlen)) {
      return fail("invalid literal/lengths set");
    }
    if (!build_table({lengths.data() + nlit, ndist}, results.dist.data(), kDistTableBits, Incomplete::AllowSingleCode,
                     dist)) {
      return fail("invalid distances set");
    }
    return true;
  }

  enum class Step { Next, End, Failed };
  Step slow_symbol(const std::uint32_t* lt, const std::uint32_t* dt);
  bool huffman_block(const std::uint32_t* lt, const std::uint32_t* dt);
};

// The fast loop shifts by counts in registers at every step; BMI2's shifts
// do that in one operation instead of three, which saves it a tenth or more.
// Where the loader can pick between two builds of a function, it gets one
// for processors with BMI2 (x86-64-v3) beside the baseline one. Not under
// ThreadSanitizer: the loader runs the choosing function before the sanitizer
// has started, and its instrumented code crashes there.
#if defined(__SANITIZE_THREAD__)
#define QUELB_X86_64_V3_CLONE
#elif defined(__x86_64__) && defined(__linux__) && (defined(__GNUC__) || defined(__clang__))
#define QUELB_X86_64_V3_CLONE __attribute__((target_clones("arch=x86-64-v3", "default")))
#else
#define QUELB_X86_64_V3_CLONE
#endif

namespace {

constexpr std::uint64_t kLitLenMask = (std::uint64_t{1} << kLitLenTableBits) - 1;
constexpr std::uint64_t kDistMask = (std::uint64_t{1} << kDistTableBits) - 1;
// After a refill the bit buffer holds 56 bits at least. A length code with
// its extra bits takes at most 15 + 16 (Deflate64's code 285), a distance
// code with its extra bits at most 15 + 14.
constexpr unsigned kLengthBits = 31;
constexpr unsigned kDistanceBits = 29;

// Copies a match that lies within the buffer; may write up to kCopySlack - 1
// bytes past its end, which later output overwrites.
inline void copy_match(std::uint8_t* dst, std::size_t distance, std::size_t length) {
  const std::uint8_t* src = dst - distance;
  std::uint8_t* const end = dst + length;
  // Most matches are short: the first 32 bytes go without a loop, whose exit
  // would be a branch mispredicted at most matches.
  if (distance >= 16) {
    std::memcpy(dst, src, 16);
    std::memcpy(dst + 16, src + 16, 16);
    if (length <= 32) return;
    dst += 32;
    src += 32;
    do {
      std::memcpy(dst, src, 16);
      dst += 16;
      src += 16;
    } while (dst < end);
  } else if (distance >= 8) {
    for (int i = 0; i < 4; ++i) std::memcpy(dst + 8 * i, src + 8 * i, 8);
    if (length <= 32) return;
    dst += 32;
    src += 32;
    do {
      std::memcpy(dst, src, 8);
      dst += 8;
      src += 8;
    } while (dst < end);
  } else if (distance == 1) {
    if (length >= 64) {
      std::memset(dst, *src, length);
      return;
    }
    const std::uint64_t run = std::uint64_t{*src} * 0x0101010101010101u;
    do {
      std::memcpy(dst, &run, 8);
      dst += 8;
    } while (dst < end);
  } else {
    do {
      *dst++ = *src++;
    } while (dst < end);
  }
}

}  // namespace

// One symbol with every check: near the ends of the input and of the output
// room, where the fast loop stops.
Inflater::State::Step Inflater::State::slow_symbol(const std::uint32_t* lt, const std::uint32_t* dt) {
  if (!refill()) return Step::Failed;
  std::uint32_t e = lt[bitbuf & kLitLenMask];
  if (entry_kind(e) == kSubtable) {
    take(entry_bits(e));
    e = lt[subtable_slot(e, bitbuf)];
  }
  const std::uint32_t kind = entry_kind(e);
  if (kind == kLiteral) {
    take(entry_bits(e));
    if (out >= out_limit && !flush()) return Step::Failed;
    *out++ = static_cast<std::uint8_t>(entry_value(e));
    return Step::Next;
  }
  if (kind == kEnd) {
    take(entry_bits(e));
    return Step::End;
  }
  if (kind != kLengthOrDistance) {
    fail("invalid literal/length code");
    return Step::Failed;
  }
  std::uint64_t before = bitbuf;
  take(entry_bits(e));
  const std::size_t length = entry_decoded(e, before);

  if (!refill()) return Step::Failed;
  e = dt[bitbuf & kDistMask];
  if (entry_kind(e) == kSubtable) {
    take(entry_bits(e));
    e = dt[subtable_slot(e, bitbuf)];
  }
  if (entry_kind(e) != kLengthOrDistance) {
    fail("invalid distance code");
    return Step::Failed;
  }
  before = bitbuf;
  take(entry_bits(e));
  const std::size_t distance = entry_decoded(e, before);

  if (out >= out_limit && !flush()) return Step::Failed;
  if (distance > static_cast<std::size_t>(out - output.get())) {
    fail("invalid distance too far back");
    return Step::Failed;
  }
  copy_match(out, distance, length);
  out += length;
  return Step::Next;
}

// The fast loop runs while the input holds kFastInput bytes (three refills and
// the eight bytes the last one loads) and the output has room for three
// literals before out_limit (a whole match fits past it), so that it checks
// neither end; it decodes up to three literals, or a length and a distance,
// per refill. Everywhere else a symbol at a time goes through slow_symbol,
// which checks in the same order, so errors come out the same either way.
QUELB_X86_64_V3_CLONE bool Inflater::State::huffman_block(const std::uint32_t* lt, const std::uint32_t* dt) {
  constexpr std::ptrdiff_t kFastInput = 32;
  const std::uint8_t* const window = output.get();
  for (;;) {
    {
      std::uint64_t bits = bitbuf;
      unsigned avail = bitsleft;
      const std::uint8_t* ip = in;
      const std::uint8_t* const ip_end = in_end;
      std::uint8_t* op = out;
      std::uint8_t* const op_end = out_limit - 2;
      const auto save = [&] {
        bitbuf = bits;
        bitsleft = avail;
        in = ip;
        out = op;
      };
#define QUELB_INFLATE_REFILL()               \
  do {                                       \
    bits |= base::le::load_u64(ip) << avail; \
    ip += (63 - avail) >> 3;                 \
    avail |= 56;                             \
  } while (0)
#define QUELB_INFLATE_DROP(n) \
  do {                        \
    const unsigned d_ = (n);  \
    bits >>= d_;              \
    avail -= d_;              \
  } while (0)
      while (ip_end - ip >= kFastInput && op < op_end) {
        QUELB_INFLATE_REFILL();
        std::uint32_t e = lt[bits & kLitLenMask];
        if (is_literal(e)) {
          QUELB_INFLATE_DROP(entry_bits(e));
          *op++ = static_cast<std::uint8_t>(entry_value(e));
          e = lt[bits & kLitLenMask];
          if (is_literal(e)) {
            QUELB_INFLATE_DROP(entry_bits(e));
            *op++ = static_cast<std::uint8_t>(entry_value(e));
            e = lt[bits & kLitLenMask];
            if (is_literal(e)) {
              QUELB_INFLATE_DROP(entry_bits(e));
              *op++ = static_cast<std::uint8_t>(entry_value(e));
              continue;
            }
          }
          // The slot looked up stays valid: a refill only adds bits above.
          if (avail < kLengthBits) QUELB_INFLATE_REFILL();
        }
        if (entry_kind(e) == kSubtable) [[unlikely]] {
          QUELB_INFLATE_DROP(entry_bits(e));
          e = lt[subtable_slot(e, bits)];
          if (is_literal(e)) {
            QUELB_INFLATE_DROP(entry_bits(e));
            *op++ = static_cast<std::uint8_t>(entry_value(e));
            continue;
          }
        }
        if (entry_kind(e) != kLengthOrDistance) [[unlikely]] {
          QUELB_INFLATE_DROP(entry_bits(e));
          save();
          if (entry_kind(e) == kEnd) return true;
          return fail("invalid literal/length code");
        }
        std::uint64_t before = bits;
        QUELB_INFLATE_DROP(entry_bits(e));
        const std::size_t length = entry_decoded(e, before);

        if (avail < kDistanceBits) QUELB_INFLATE_REFILL();
        e = dt[bits & kDistMask];
        if (entry_kind(e) == kSubtable) [[unlikely]] {
          QUELB_INFLATE_DROP(entry_bits(e));
          e = dt[subtable_slot(e, bits)];
        }
        if (entry_kind(e) != kLengthOrDistance) [[unlikely]] {
          save();
          return fail("invalid distance code");
        }
        before = bits;
        QUELB_INFLATE_DROP(entry_bits(e));
        const std::size_t distance = entry_decoded(e, before);
        if (distance > static_cast<std::size_t>(op - window)) [[unlikely]] {
          save();
          return fail("invalid distance too far back");
        }
        copy_match(op, distance, length);
        op += length;
      }
#undef QUELB_INFLATE_REFILL
#undef QUELB_INFLATE_DROP
      save();
    }
    switch (slow_symbol(lt, dt)) {
      case Step::Next: break;
      case Step::End: return true;
      case Step::Failed: return false;
    }
  }
}

Inflater::Inflater(DeflateFormat format) : state_(std::make_unique<State>(format)) {}
Inflater::~Inflater() = default;
Inflater::Inflater(Inflater&&) noexcept = default;
Inflater& Inflater::operator=(Inflater&&) noexcept = default;

DeflateFormat Inflater::format() const { return state_->format; }

IoResult<std::uint64_t> Inflater::inflate(ByteSource& in, ByteSink& out, std::uint64_t limit) {
  State& s = *state_;
  s.begin(in, out, limit);
  const auto failed = [&]() -> IoResult<std::uint64_t> {
    s.end();
    return std::unexpected(std::move(*s.error));
  };
  const FixedTables& fixed = fixed_tables(s.format);
  for (;;) {
    if (!s.refill()) return failed();
    const bool last = s.take(1) != 0;
    bool ok = false;
    switch (s.take(2)) {
      case 0: ok = s.stored_block(); break;
      case 1: ok = s.huffman_block(fixed.litlen.data(), fixed.dist.data()); break;
      case 2: ok = s.read_dynamic_tables() && s.huffman_block(s.litlen.data(), s.dist.data()); break;
      default: ok = s.fail("invalid block type"); break;
    }
    if (!ok) return failed();
    if (last) break;
  }
  // The zero bytes fed after the end must all be unread.
  if (s.overrun * 8 > s.bitsleft) {
    s.fail("unexpected end of compressed data");
    return failed();
  }
  if (!s.flush()) return failed();
  s.end();
  return s.total;
}

IoResult<std::string> inflate_bytes(std::span<const std::uint8_t> compressed, DeflateFormat format,
                                    std::uint64_t limit) {
  MemorySource source(compressed);
  StringSink sink;
  Inflater inflater(format);
  if (auto r = inflater.inflate(source, sink, limit); !r) return std::unexpected(std::move(r.error()));
  return std::move(sink.text);
}

IoResult<std::size_t> MemorySource::read(std::uint8_t* buffer, std::size_t size) {
  const std::size_t n = std::min(size, bytes_.size());
  if (n != 0) std::memcpy(buffer, bytes_.data(), n);
  bytes_ = bytes_.subspan(n);
  return n;
}

}  // namespace brumo_vpm::zip
