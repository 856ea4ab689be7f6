// Decoding documents and arrays from contiguous bytes. One element decoder
// serves every container; a read that passes its container's length is
// UnexpectedEnd, one that passes only the end of the bytes is EndOfStream.

#include <bit>
#include <charconv>
#include <cstring>
#include <memory>

#include <fmt/format.h>

#include "base/little_endian.hpp"
#include "litedb/bson/binary.hpp"
#include "litedb/bson/detail/format.hpp"
#include "litedb/bson/detail/utf8.hpp"

namespace litedb::bson {
namespace {

using detail::BinarySubtype;
using detail::ElementType;
using detail::valid_utf8;

// Carries just the kind. Errors that also need the offending byte, key or index are built by hand
// where they arise.
std::unexpected<BsonReadError> fail(BsonReadErrorKind kind) { return std::unexpected(BsonReadError{kind}); }

// A cursor over the input with two limits: end_, where the bytes stop, and left_, what the
// innermost open container may still consume. document() and array() each call open(), loop over
// element() until the end marker, then call close(); element() calls back into them for nested
// containers. The first error is passed straight up without restoring left_ or the cursor, so a
// decoder that has failed must not be used again.
class SpanDecoder {
 public:
  // Keeps pointers into the caller's bytes, which have to outlive the decoder.
  explicit SpanDecoder(std::span<const std::uint8_t> bytes)
      : begin_(bytes.data()), p_(bytes.data()), end_(bytes.data() + bytes.size()) {}

  // After a successful outermost container this is its full encoded size, length word and end
  // marker included.
  std::size_t position() const { return static_cast<std::size_t>(p_ - begin_); }

  std::expected<BsonDocument, BsonReadError> document(int depth) {
    // Held in this call's frame, so each nesting level keeps its own saved limit while left_ is
    // shared.
    std::uint64_t enclosing = 0;
    std::uint64_t content = 0;
    if (auto ok = open(depth, enclosing, content); !ok) return std::unexpected(ok.error());
    BsonDocument document;
    // The count is limited by the bytes really present, so a huge declared length on a short input
    // cannot cause a huge reservation.
    document.reserve(count_elements(content));
    bool all_ascii = true;
    while (!at_end_marker()) {
      // The entry is appended first and filled in place, so keep_last() judges the key after the
      // value has been decoded. On a refusal the key is moved into the error.
      auto& entry = detail::DocumentBuilder::emplace_last(document);
      auto more = element(depth, entry.key, entry.value);
      if (!more) return std::unexpected(more.error());
      all_ascii = all_ascii && last_key_ascii_;
      if (!detail::DocumentBuilder::keep_last(document, all_ascii)) {
        BsonReadError e{BsonReadErrorKind::DuplicateKey};
        e.key = std::move(entry.key);
        return std::unexpected(e);
      }
    }
    if (auto ok = close(enclosing, content); !ok) return std::unexpected(ok.error());
    return document;
  }

  std::expected<BsonArray, BsonReadError> array(int depth) {
    std::uint64_t enclosing = 0;
    std::uint64_t content = 0;
    if (auto ok = open(depth, enclosing, content); !ok) return std::unexpected(ok.error());
    BsonArray array;
    array.reserve(count_elements(content));
    // Room for the 20 digits of the largest 64-bit index, so to_chars cannot run out of space.
    char expected_key[24];
    std::string key;
    while (!at_end_marker()) {
      BsonValue& value = array.emplace_back();
      auto more = element(depth, key, value);
      if (!more) return std::unexpected(more.error());
      // The slot is already appended, so the element just read sits at size() - 1.
      const std::size_t index = array.size() - 1;
      const auto k = std::to_chars(expected_key, expected_key + sizeof expected_key, index);
      // Compared as text, not as a number: the third element must have the key "2", and "02" is
      // refused.
      if (key != std::string_view(expected_key, static_cast<std::size_t>(k.ptr - expected_key))) {
        BsonReadError e{BsonReadErrorKind::ArrayIndexMismatch};
        e.key = std::move(key);
        e.position = index;
        return std::unexpected(e);
      }
    }
    if (auto ok = close(enclosing, content); !ok) return std::unexpected(ok.error());
    return array;
  }

 private:
  // Stands for "no container open yet". A declared length is at most 2^31 - 1, so no real limit
  // can equal it.
  static constexpr std::uint64_t kUnlimited = ~std::uint64_t{0};

  std::size_t available() const { return static_cast<std::size_t>(end_ - p_); }
  // Consumes the zero byte that ends a container's elements when it is next.
  // Anything else, a missing byte included, is left to element().
  bool at_end_marker() {
    if (!has(1) || *p_ != detail::kEndOfElements) return false;
    consume(1);
    return true;
  }
  // Both limits are needed: open() checks a declared length against the enclosing container but
  // not against the bytes present, so left_ can be larger than available() on truncated input.
  bool has(std::size_t n) const { return n <= left_ && n <= available(); }
  std::unexpected<BsonReadError> short_of(std::size_t n) const {
    // The container's limit wins when both are passed. Needing 4 bytes with left_ at 2 and 1 byte
    // available is UnexpectedEnd; with left_ at 10 it is EndOfStream.
    return fail(n > left_ ? BsonReadErrorKind::UnexpectedEnd : BsonReadErrorKind::EndOfStream);
  }
  // The caller must have checked has(n): left_ is unsigned and would wrap. The unlimited value is
  // left alone, so the outermost length word is charged to nobody.
  void consume(std::size_t n) {
    p_ += n;
    if (left_ != kUnlimited) left_ -= n;
  }
  std::expected<std::int32_t, BsonReadError> i32() {
    if (!has(4)) return short_of(4);
    const auto v = base::le::load_i32(p_);
    consume(4);
    return v;
  }
  std::expected<std::int64_t, BsonReadError> i64() {
    if (!has(8)) return short_of(8);
    const auto v = base::le::load_i64(p_);
    consume(8);
    return v;
  }

  // Reads a container's length word and narrows left_ to that container. The word is consumed
  // under the old limit, so `enclosing` is what the parent has left after it. close() needs both
  // output values.
  std::expected<void, BsonReadError> open(int depth, std::uint64_t& enclosing, std::uint64_t& content) {
    // Tested before anything is read, which bounds the recursion. The outermost container is depth
    // 1, so exactly kMaxBsonDepth levels are accepted.
    if (depth > kMaxBsonDepth) return fail(BsonReadErrorKind::TooDeep);
    auto length = i32();
    if (!length) return std::unexpected(length.error());
    if (*length < 0) return fail(BsonReadErrorKind::InvalidLength);
    // The length counts its own four bytes, so 0 to 3 is impossible. An empty document is length
    // 5, leaving content 1 for the end marker; length 4 passes here but fails in element(), which
    // finds no byte left.
    if (*length <= 3) return fail(BsonReadErrorKind::UnexpectedEnd);
    content = static_cast<std::uint64_t>(*length) - 4;
    // Cannot fail for the outermost container, whose limit is unlimited; if its bytes are cut
    // short, a later read reports EndOfStream.
    if (left_ < content) return fail(BsonReadErrorKind::UnexpectedEnd);
    enclosing = left_;
    left_ = content;
    return {};
  }

  // Called once the end marker is consumed. Bytes still left mean the declared length was too
  // long. Otherwise the parent's limit comes back less the child: with 20 left in the parent and a
  // child content of 12, left_ becomes 8.
  std::expected<void, BsonReadError> close(std::uint64_t enclosing, std::uint64_t content) {
    if (left_ != 0) return fail(BsonReadErrorKind::LengthMismatch);
    left_ = enclosing == kUnlimited ? kUnlimited : enclosing - content;
    return {};
  }

  // How many elements the container's bytes hold, looked at without decoding:
  // room to reserve. Stops early at anything odd; decoding then finds it.
  std::size_t count_elements(std::uint64_t content) const {
    // A separate pointer, so the decoder's own position stays where it is.
    const std::uint8_t* q = p_;
    const std::uint8_t* end = q + std::min<std::uint64_t>(content, available());
    std::size_t count = 0;
    while (q < end && *q != detail::kEndOfElements) {
      const auto type = detail::element_type(*q++);
      if (!type) return count;
      const void* nul = std::memchr(q, 0, static_cast<std::size_t>(end - q));
      if (nul == nullptr) break;
      q = static_cast<const std::uint8_t*>(nul) + 1;
      const std::size_t rest = static_cast<std::size_t>(end - q);
      std::size_t size = 0;
      if (auto fixed = detail::fixed_payload_size(*type)) {
        size = *fixed;
      } else {
        // A length word: of the text with its 0 byte, of the whole container,
        // or of the bytes after the binary subtype.
        if (rest < 4) return count + 1;
        // Read as unsigned, so a negative length becomes a huge one and stops the scan at the next
        // test. The current element is still counted, because decoding adds its slot before
        // finding the error.
        const std::uint32_t n = base::le::load_u32(q);
        if (n > rest) return count + 1;
        // A container's length includes its own word, the others' do not. The string "hi" has
        // length 3 with its 0 byte and occupies 4 + 3 = 7 bytes; a binary has one more for the
        // subtype.
        size = *type == ElementType::String   ? 4 + std::size_t{n}
               : *type == ElementType::Binary ? 5 + std::size_t{n}
                                              : std::size_t{n};
      }
      ++count;
      // Keeps q from moving past `end` when a payload is cut short.
      if (size > rest) break;
      q += size;
    }
    return count;
  }

  // `slot` is the Null of a fresh entry: the value is built in its place
  // rather than built aside and assigned. Only for payloads that BsonValue
  // wraps without allocating, so nothing can fail between the two steps.
  template <class T>
  static void put(BsonValue& slot, T&& payload) {
    // The slot must hold a live value on entry, and holds none until construct_at returns.
    std::destroy_at(&slot);
    std::construct_at(&slot, std::forward<T>(payload));
  }

  // One element into `key` and `value`; the caller has seen that the next
  // byte is not the end marker.
  std::expected<void, BsonReadError> element(int depth, std::string& key, BsonValue& value) {
    if (!has(1)) return short_of(1);
    const std::uint8_t byte = *p_;
    consume(1);
    // The type is checked before the key is read.
    const auto type = detail::element_type(byte);
    if (!type) {
      BsonReadError e{BsonReadErrorKind::UnknownElementType};
      // Kept for the message, since the kind alone does not tell which byte was met.
      e.byte = byte;
      return std::unexpected(e);
    }
    {
      const std::size_t span = available();
      const std::size_t reach = left_ < span ? static_cast<std::size_t>(left_) : span;
      bool ascii = true;
      const std::uint8_t* nul = find_key_end(p_, reach, ascii);
      if (nul == nullptr) {
        // No NUL within either limit: the nearer one names the error, and a tie goes to the
        // container, as in short_of().
        return fail(left_ <= span ? BsonReadErrorKind::UnexpectedEnd : BsonReadErrorKind::EndOfStream);
      }
      const auto n = static_cast<std::size_t>(nul - p_);
      const std::uint8_t* start = p_;
      consume(n + 1);
      // Pure ASCII is valid UTF-8 already, so the full check runs just for keys with a byte of
      // 0x80 or above.
      if (!ascii && !valid_utf8(start, n)) return fail(BsonReadErrorKind::InvalidUtf8);
      key.assign(reinterpret_cast<const char*>(start), n);
      last_key_ascii_ = ascii;
    }

    switch (*type) {
      case ElementType::Double: {
        auto v = i64();
        if (!v) return std::unexpected(v.error());
        // The eight bytes are reinterpreted, not converted, so -0.0 and NaN bit patterns survive.
        put(value, std::bit_cast<double>(*v));
        break;
      }
      case ElementType::String: {
        auto n = i32();
        if (!n) return std::unexpected(n.error());
        // The length counts the closing 0 byte, so even an empty string has length 1.
        if (*n <= 0) return fail(BsonReadErrorKind::InvalidLength);
        const auto size = static_cast<std::size_t>(*n);
        if (!has(size)) return short_of(size);
        const std::uint8_t* start = p_;
        consume(size);
        if (start[size - 1] != 0) return fail(BsonReadErrorKind::UnterminatedString);
        if (!valid_utf8(start, size - 1)) return fail(BsonReadErrorKind::InvalidUtf8);
        put(value, std::string(reinterpret_cast<const char*>(start), size - 1));
        break;
      }
      case ElementType::Document: {
        auto d = document(depth + 1);
        if (!d) return std::unexpected(d.error());
        // Assigned after the nested container has decoded completely; on an error inside it the
        // slot is still Null.
        value = BsonValue(std::move(*d));
        break;
      }
      case ElementType::Array: {
        auto a = array(depth + 1);
        if (!a) return std::unexpected(a.error());
        value = BsonValue(std::move(*a));
        break;
      }
      case ElementType::Binary: {
        auto n = i32();
        if (!n) return std::unexpected(n.error());
        // Zero is accepted here and gives an empty generic binary. The subtype byte that follows
        // is not part of this length.
        if (*n < 0) return fail(BsonReadErrorKind::InvalidLength);
        if (!has(1)) return short_of(1);
        const std::uint8_t subtype = *p_;
        consume(1);
        const auto size = static_cast<std::size_t>(*n);
        if (subtype == static_cast<std::uint8_t>(BinarySubtype::Guid)) {
          // Checked before the bytes are, so a GUID with a wrong length is reported as such even
          // when the input is also truncated.
          if (size != detail::kGuidLength) return fail(BsonReadErrorKind::InvalidGuidLength);
          if (!has(size)) return short_of(size);
          Guid::Bytes g{};
          std::memcpy(g.data(), p_, g.size());
          consume(size);
          put(value, Guid(g));
        } else if (subtype == static_cast<std::uint8_t>(BinarySubtype::Generic)) {
          if (!has(size)) return short_of(size);
          put(value, BsonBinary(p_, p_ + size));
          consume(size);
        } else {
          BsonReadError e{BsonReadErrorKind::UnknownBinarySubtype};
          e.byte = subtype;
          return std::unexpected(e);
        }
        break;
      }
      case ElementType::ObjectId: {
        ObjectId::Bytes b{};
        if (!has(b.size())) return short_of(b.size());
        std::memcpy(b.data(), p_, b.size());
        consume(b.size());
        put(value, ObjectId(b));
        break;
      }
      case ElementType::Boolean: {
        if (!has(1)) return short_of(1);
        // Any non-zero byte reads as true.
        put(value, *p_ != 0);
        consume(1);
        break;
      }
      case ElementType::DateTime: {
        auto ms = i64();
        if (!ms) return std::unexpected(ms.error());
        const auto date = detail::date_time_from_millis(*ms);
        // Milliseconds from the start of year 1 up to and including the first of year 10000 pass;
        // that last one becomes the largest date.
        if (!date) return fail(BsonReadErrorKind::DateOutOfRange);
        put(value, *date);
        break;
      }
      case ElementType::Null: break;  // the slot is Null already
      case ElementType::Int32: {
        auto v = i32();
        if (!v) return std::unexpected(v.error());
        put(value, *v);
        break;
      }
      case ElementType::Int64: {
        auto v = i64();
        if (!v) return std::unexpected(v.error());
        put(value, *v);
        break;
      }
      case ElementType::Decimal: {
        std::array<std::uint8_t, 16> b{};
        if (!has(b.size())) return short_of(b.size());
        std::memcpy(b.data(), p_, b.size());
        consume(b.size());
        const auto d = Decimal128::from_bytes(b);
        // Refused when the flags word has stray bits or the scale is above 28.
        if (!d) return fail(BsonReadErrorKind::InvalidDecimal);
        put(value, *d);
        break;
      }
      case ElementType::MaxValue: value = BsonValue::max_value(); break;
      case ElementType::MinValue: value = BsonValue::min_value(); break;
    }
    return {};
  }

  // The NUL that ends a key within the first `reach` bytes at `p`, or
  // nullptr; `ascii` tells whether the bytes before it are all below 0x80.
  // Looks at eight bytes at a time: keys are short and this runs per element.
  static const std::uint8_t* find_key_end(const std::uint8_t* p, std::size_t reach, bool& ascii) {
    // Subtracting kOnes makes a zero byte borrow and set its high bit, and `& ~word` drops bytes
    // that had the high bit already. A borrow can also mark a 0x01 above a zero byte, so just the
    // lowest mark is reliable.
    constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
    constexpr std::uint64_t kHighs = 0x8080808080808080ULL;
    std::uint64_t high = 0;
    std::size_t i = 0;
    // Finding the first byte through the lowest bit needs little-endian order; elsewhere this is 0
    // and the byte loop below does all the work.
    const std::size_t words = std::endian::native == std::endian::little ? reach : 0;
    for (; i + 8 <= words; i += 8) {
      std::uint64_t word;
      // A copy, because a key can start at any alignment.
      std::memcpy(&word, p + i, 8);
      // The lowest set bit marks the first zero byte (little-endian loads).
      const std::uint64_t zero = (word - kOnes) & ~word & kHighs;
      if (zero != 0) {
        // For the key "name" the NUL is byte 4, its mark is bit 39, and 39 / 8 = 4.
        const int before = std::countr_zero(zero) / 8;
        // Adds only the bytes before the NUL, since those after it belong to the payload. With
        // `before` at 4 the shift is 32, keeping the low four bytes; at 0 it would be 64, which is
        // undefined, hence the test.
        if (before > 0) high |= word & (~std::uint64_t{0} >> (64 - 8 * before));
        ascii = (high & kHighs) == 0;
        return p + i + before;
      }
      high |= word;
    }
    // The last bytes that do not fill a word, so nothing beyond `reach` is read.
    for (; i < reach; ++i) {
      if (p[i] == 0) {
        ascii = (high & kHighs) == 0;
        return p + i;
      }
      high |= p[i];
    }
    return nullptr;
  }

  const std::uint8_t* begin_;
  const std::uint8_t* p_;
  const std::uint8_t* end_;
  std::uint64_t left_ = kUnlimited;
  bool last_key_ascii_ = true;  // of the key element() read last
};

}  // namespace

// The fields byte, key and position matter just for the kinds whose text uses them.
std::string BsonReadError::to_string() const {
  switch (kind) {
    case BsonReadErrorKind::InvalidLength: return "invalid length";
    case BsonReadErrorKind::UnexpectedEnd: return "unexpected end of data";
    case BsonReadErrorKind::LengthMismatch: return "length does not match the content";
    case BsonReadErrorKind::UnknownElementType: return fmt::format("unknown element type 0x{:02x}", byte);
    case BsonReadErrorKind::InvalidUtf8: return "invalid UTF-8";
    case BsonReadErrorKind::InvalidDecimal: return "invalid decimal";
    case BsonReadErrorKind::UnterminatedString: return "unterminated string";
    case BsonReadErrorKind::DateOutOfRange: return "date out of range";
    case BsonReadErrorKind::InvalidGuidLength: return "invalid GUID length";
    case BsonReadErrorKind::UnknownBinarySubtype: return fmt::format("unknown binary subtype 0x{:02x}", byte);
    case BsonReadErrorKind::DuplicateKey: return fmt::format("duplicate key \"{}\"", key);
    case BsonReadErrorKind::ArrayIndexMismatch: return fmt::format("array key \"{}\" at index {}", key, position);
    case BsonReadErrorKind::EndOfStream: return "End of Stream";
    case BsonReadErrorKind::TooDeep: return fmt::format("nesting deeper than {} levels", kMaxBsonDepth);
  }
  // Reached when `kind` holds a value outside the enumerators.
  return "invalid BSON";
}

// Bytes after the document are not an error: `used` tells the caller where it ended, and is left
// unwritten on failure.
std::expected<BsonDocument, BsonReadError> decode_bson_document(std::span<const std::uint8_t> bytes,
                                                                std::size_t* used) {
  SpanDecoder decoder(bytes);
  auto document = decoder.document(1);
  if (document && used != nullptr) *used = decoder.position();
  return document;
}

// The same contract for a bare array at the root, whose elements still carry the keys "0", "1" and
// so on.
std::expected<BsonArray, BsonReadError> decode_bson_array(std::span<const std::uint8_t> bytes, std::size_t* used) {
  SpanDecoder decoder(bytes);
  auto array = decoder.array(1);
  if (array && used != nullptr) *used = decoder.position();
  return array;
}

}  // namespace litedb::bson
