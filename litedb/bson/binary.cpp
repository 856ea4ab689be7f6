/*
 * Converts BSON documents, arrays and values to bytes and back, with one path over abstract
 * streams and one over contiguous memory in both directions. The stream writer needs every
 * container's length before its content, so a first pass collects the sizes and the second
 * consumes them in the same order; the memory encoder fills lengths in afterwards. Both decoders
 * recurse through nested containers up to a depth limit and track how many bytes the current
 * container has left, narrowing that count on entry and restoring it on exit. The paths are meant
 * to agree on layout, checks and errors, so a change to an element type has to reach the two
 * writers, the two readers, the size functions and the type check together.
 */
#include "litedb/bson/binary.hpp"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cstring>
#include <memory>

#include <fmt/format.h>

#include "base/little_endian.hpp"
#include "base/unicode.hpp"
#include "litedb/bson/detail/utf8.hpp"

namespace litedb::bson {

namespace {

// The largest signed 32-bit value. Length words are read back as signed, so anything larger would
// return as a negative length.
constexpr std::uint64_t kMaxContent = 2147483647;
// Milliseconds of 0001-01-01 and of 10000-01-01 relative to the Unix epoch.
constexpr std::int64_t kMinDateMillis = -62135596800000;
constexpr std::int64_t kEndDateMillis = 253402300800000;
// Large payloads are read in pieces of this size.
constexpr std::size_t kReadChunk = 64 * 1024;

// Sets the kind alone. Errors that also carry a byte, key or position are built where they arise.
std::unexpected<BsonReadError> fail(BsonReadErrorKind kind) { return std::unexpected(BsonReadError{kind}); }

// --- sizes ---------------------------------------------------------------------

std::size_t decimal_digits(std::size_t n) {
  // Starts at one because zero still prints as one digit: 345 becomes 34, then 3, giving 3. The
  // result must match what std::to_chars writes for array keys, or the collected sizes would be
  // wrong.
  std::size_t digits = 1;
  while (n >= 10) {
    n /= 10;
    ++digits;
  }
  return digits;
}

// --- writing -----------------------------------------------------------------

class Writer {
 public:
  // `sizes` holds the size of every document and array to be written, in the
  // order they are written (see collect_sizes).
  Writer(ByteOutput& out, const std::uint64_t* sizes) : out_(out), sizes_(sizes) {}

  // An output that refuses bytes is reported as EndOfStream, and BSON_TRY passes that up through
  // every level of nesting.
  std::expected<void, BsonWriteError> bytes(const std::uint8_t* p, std::size_t n) {
    if (!out_.write_bytes(p, n)) return std::unexpected(BsonWriteError{BsonWriteError::Kind::EndOfStream});
    return {};
  }
  std::expected<void, BsonWriteError> u8(std::uint8_t v) { return bytes(&v, 1); }
  std::expected<void, BsonWriteError> u32(std::uint32_t v) {
    std::uint8_t b[4];
    base::le::store_u32(b, v);
    return bytes(b, 4);
  }
  std::expected<void, BsonWriteError> u64(std::uint64_t v) {
    std::uint8_t b[8];
    base::le::store_u64(b, v);
    return bytes(b, 8);
  }
  std::expected<void, BsonWriteError> text(std::string_view s) {
    return bytes(reinterpret_cast<const std::uint8_t*>(s.data()), s.size());
  }
  // There is no bounds check: calls must come once per container and in the order collect_sizes
  // recorded them. A container visited in another order would get a different container's length.
  std::uint64_t next_size() { return *sizes_++; }

 private:
  ByteOutput& out_;
  const std::uint64_t* sizes_;
};

// The sizes of a container and of every container inside it, in the order the
// writer meets them, each computed once: a nested document's size is not
// summed again for every level above it.
std::uint64_t collect_sizes(const BsonDocument& document, std::vector<std::uint64_t>& sizes);
std::uint64_t collect_sizes(const BsonArray& array, std::vector<std::uint64_t>& sizes);

// Nested containers add their own slots to `sizes`; other values add none and just return their
// payload size.
std::uint64_t collect_value_size(const BsonValue& value, std::vector<std::uint64_t>& sizes) {
  if (const BsonDocument* d = value.as_document()) return collect_sizes(*d, sizes);
  if (const BsonArray* a = value.as_array()) return collect_sizes(*a, sizes);
  return bson_size(value);
}

std::uint64_t collect_sizes(const BsonDocument& document, std::vector<std::uint64_t>& sizes) {
  // The slot is reserved before the children are visited, so a parent's size comes ahead of
  // theirs, as the writer needs it. An index is kept rather than a pointer because later push_back
  // calls can reallocate.
  const std::size_t slot = sizes.size();
  sizes.push_back(0);
  // Five bytes are the length word and the closing zero; the 2 per element is the type byte and
  // the key's NUL. For {a: {b: true}} the inner size is 5 + 1 + 2 + 1 = 9 and the outer 5 + 1 + 2
  // + 9 = 17, so `sizes` becomes 17, 9.
  std::uint64_t total = 5;
  for (const auto& entry : document) total += entry.key.size() + 2 + collect_value_size(entry.value, sizes);
  sizes[slot] = total;
  return total;
}

std::uint64_t collect_sizes(const BsonArray& array, std::vector<std::uint64_t>& sizes) {
  const std::size_t slot = sizes.size();
  sizes.push_back(0);
  std::uint64_t total = 5;
  // An array is stored like a document whose keys are the indexes in decimal. Eleven nulls take 5
  // + 10 * 3 + 4 = 39 bytes, as index 10 needs two digits.
  for (std::size_t i = 0; i < array.size(); ++i) total += decimal_digits(i) + 2 + collect_value_size(array[i], sizes);
  sizes[slot] = total;
  return total;
}

std::unexpected<BsonWriteError> too_long(std::uint64_t size) {
  return std::unexpected(BsonWriteError{BsonWriteError::Kind::ContentTooLong, size});
}

// Returns the error from the enclosing function if the expression failed. The do/while makes it a
// single statement, so it can be the unbraced body of a for loop, as in write_document.
#define BSON_TRY(expr)                                 \
  do {                                                 \
    if (auto bson_try_r = (expr); !bson_try_r) {       \
      return std::unexpected(bson_try_r.error());      \
    }                                                  \
  } while (false)

std::expected<void, BsonWriteError> write_value(Writer& w, const BsonValue& value);

// The layout of an element is type byte, key, NUL, payload. The payload can be empty, in which
// case the type byte says it all.
std::expected<void, BsonWriteError> write_element(Writer& w, std::string_view key, const BsonValue& value) {
  BSON_TRY(w.u8(bson_type_byte(value.type())));
  BSON_TRY(w.text(key));
  BSON_TRY(w.u8(0));
  return write_value(w, value);
}

std::expected<void, BsonWriteError> write_document(Writer& w, const BsonDocument& document) {
  const std::uint64_t total = w.next_size();
  // Checked before the container's first byte goes out. The outermost total includes all nested
  // ones, so an oversized document is refused with nothing written.
  if (total > kMaxContent) return too_long(total);
  // The stored length counts its own four bytes and the closing zero as well as the elements.
  BSON_TRY(w.u32(static_cast<std::uint32_t>(total)));
  for (const auto& entry : document) BSON_TRY(write_element(w, entry.key, entry.value));
  return w.u8(0);
}

std::expected<void, BsonWriteError> write_array(Writer& w, const BsonArray& array) {
  const std::uint64_t total = w.next_size();
  if (total > kMaxContent) return too_long(total);
  BSON_TRY(w.u32(static_cast<std::uint32_t>(total)));
  // A 64-bit index has at most 20 decimal digits, so to_chars cannot run out of room.
  char key[24];
  for (std::size_t i = 0; i < array.size(); ++i) {
    const auto r = std::to_chars(key, key + sizeof key, i);
    BSON_TRY(write_element(w, std::string_view(key, static_cast<std::size_t>(r.ptr - key)), array[i]));
  }
  return w.u8(0);
}

// The stored form of a DateTime in milliseconds since the Unix epoch.
std::int64_t date_time_millis(const DateTime& date) {
  // A date outside 0001..9999 would make the whole document unreadable,
  // here and for the peer; it is stored as the nearest valid date.
  const std::int64_t ticks = std::clamp(date.ticks(), std::int64_t{0}, DateTime::kMaxTicks);
  // The largest date is written as the peer writes it, so it reads back as
  // itself on both sides.
  if (ticks == DateTime::kMaxTicks) return kEndDateMillis;
  // Floor division, so sub-millisecond parts before 1970 round down too.
  std::int64_t ms = ticks / DateTime::kTicksPerMillisecond;
  if (ticks % DateTime::kTicksPerMillisecond < 0) --ms;
  // Ticks count from 0001-01-01, so taking off the epoch gives milliseconds since 1970, negative
  // for earlier dates.
  return ms - DateTime::kUnixEpochTicks / DateTime::kTicksPerMillisecond;
}

// Writes the payload only; the type byte and key are write_element's part. The bytes written for
// each type must add up to what bson_size returns for it, since enclosing lengths are computed
// from that.
std::expected<void, BsonWriteError> write_value(Writer& w, const BsonValue& value) {
  switch (value.type()) {
    case BsonType::MinValue:
    case BsonType::Null:
    case BsonType::MaxValue: return {};
    case BsonType::Int32: return w.u32(static_cast<std::uint32_t>(*value.as_int32()));
    case BsonType::Int64: return w.u64(static_cast<std::uint64_t>(*value.as_int64()));
    // The bit pattern is stored as it is, so negative zero and NaN payloads are kept.
    case BsonType::Double: return w.u64(std::bit_cast<std::uint64_t>(*value.as_double()));
    case BsonType::Decimal: {
      const auto bytes = value.as_decimal()->to_bytes();
      return w.bytes(bytes.data(), bytes.size());
    }
    case BsonType::String: {
      const std::string& s = *value.as_string();
      // The length counts the closing NUL but not the length word itself: "abc" is stored as
      // length 4, three letters and a zero, 8 bytes in all.
      const std::uint64_t n = static_cast<std::uint64_t>(s.size()) + 1;
      if (n > kMaxContent) return too_long(n);
      BSON_TRY(w.u32(static_cast<std::uint32_t>(n)));
      BSON_TRY(w.text(s));
      return w.u8(0);
    }
    case BsonType::Document: return write_document(w, *value.as_document());
    case BsonType::Array: return write_array(w, *value.as_array());
    case BsonType::Binary: {
      // Unlike a string's, this length counts the payload alone, leaving out the subtype byte that
      // stands between the two.
      const BsonBinary& b = *value.as_binary();
      if (b.size() > kMaxContent) return too_long(b.size());
      BSON_TRY(w.u32(static_cast<std::uint32_t>(b.size())));
      BSON_TRY(w.u8(0x00));
      return w.bytes(b.data(), b.size());
    }
    case BsonType::ObjectId: {
      const auto& b = value.as_object_id()->bytes();
      return w.bytes(b.data(), b.size());
    }
    // Shares its type byte with Binary; subtype 0x04 is what lets a reader tell them apart.
    // Length, subtype and value make 4 + 1 + 16 = 21 bytes.
    case BsonType::Guid: {
      const auto& b = value.as_guid()->bytes();
      BSON_TRY(w.u32(16));
      BSON_TRY(w.u8(0x04));
      return w.bytes(b.data(), b.size());
    }
    case BsonType::Boolean: return w.u8(*value.as_boolean() ? 1 : 0);
    case BsonType::DateTime: return w.u64(static_cast<std::uint64_t>(date_time_millis(*value.as_date_time())));
  }
  return {};
}

// Writes into one contiguous region without knowing sizes beforehand: each
// container's length word is filled in once its end is reached.
class SpanEncoder {
 public:
  // The region is borrowed and has to outlive the encoder. p_ moves from begin_ towards end_, and
  // every write checks the room left before it moves.
  explicit SpanEncoder(std::span<std::uint8_t> out) : begin_(out.data()), p_(out.data()), end_(out.data() + out.size()) {}

  std::size_t written() const { return static_cast<std::size_t>(p_ - begin_); }
  const BsonWriteError& error() const { return error_; }

  // Leaves four bytes open for the length, writes the elements, then lets finish() fill the gap.
  // On failure the bytes written so far stay in the region and error() tells why.
  bool document(const BsonDocument& document) {
    std::uint8_t* start = p_;
    if (!skip(4)) return false;
    for (const auto& entry : document) {
      if (!element(entry.key, entry.value)) return false;
    }
    return u8(0) && finish(start);
  }

  bool array(const BsonArray& array) {
    std::uint8_t* start = p_;
    if (!skip(4)) return false;
    char key[24];
    for (std::size_t i = 0; i < array.size(); ++i) {
      const auto r = std::to_chars(key, key + sizeof key, i);
      if (!element(std::string_view(key, static_cast<std::size_t>(r.ptr - key)), array[i])) return false;
    }
    // The closing zero has to be written first, because finish() measures up to p_ and the length
    // includes it.
    return u8(0) && finish(start);
  }

 private:
  // Returns false, as too_long does, so that a caller can record the error and leave in one
  // statement.
  bool no_room() {
    error_ = BsonWriteError{BsonWriteError::Kind::EndOfStream};
    return false;
  }
  bool too_long(std::uint64_t size) {
    error_ = BsonWriteError{BsonWriteError::Kind::ContentTooLong, size};
    return false;
  }
  bool skip(std::size_t n) {
    // Compares with the room left instead of moving p_ first, so no pointer beyond end_ is ever
    // formed.
    if (n > static_cast<std::size_t>(end_ - p_)) return no_room();
    p_ += n;
    return true;
  }
  bool bytes(const void* src, std::size_t n) {
    if (n > static_cast<std::size_t>(end_ - p_)) return no_room();
    if (n > 0) std::memcpy(p_, src, n);  // an empty payload may have no address
    p_ += n;
    return true;
  }
  bool u8(std::uint8_t v) {
    if (p_ == end_) return no_room();
    *p_++ = v;
    return true;
  }
  bool u32(std::uint32_t v) {
    if (end_ - p_ < 4) return no_room();
    base::le::store_u32(p_, v);
    p_ += 4;
    return true;
  }
  bool u64(std::uint64_t v) {
    if (end_ - p_ < 8) return no_room();
    base::le::store_u64(p_, v);
    p_ += 8;
    return true;
  }
  // `start` points at the open length word, so the total includes it. An empty document has 4
  // skipped bytes and 1 zero, and its length becomes 5.
  bool finish(std::uint8_t* start) {
    const auto total = static_cast<std::uint64_t>(p_ - start);
    if (total > kMaxContent) return too_long(total);
    base::le::store_u32(start, static_cast<std::uint32_t>(total));
    return true;
  }

  bool element(std::string_view key, const BsonValue& value) {
    const std::size_t n = key.size();
    // One check covers the type byte, the key and its NUL, which is why the writes below do
    // without their own.
    if (n + 2 > static_cast<std::size_t>(end_ - p_)) return no_room();
    *p_++ = bson_type_byte(value.type());
    std::memcpy(p_, key.data(), n);
    p_ += n;
    *p_++ = 0;
    // The parameter hides the method of the same name, hence the explicit this.
    return this->value(value);
  }

  bool value(const BsonValue& value) {
    switch (value.type()) {
      case BsonType::MinValue:
      case BsonType::Null:
      case BsonType::MaxValue: return true;
      case BsonType::Int32: return u32(static_cast<std::uint32_t>(*value.as_int32()));
      case BsonType::Int64: return u64(static_cast<std::uint64_t>(*value.as_int64()));
      case BsonType::Double: return u64(std::bit_cast<std::uint64_t>(*value.as_double()));
      case BsonType::Decimal: {
        const auto b = value.as_decimal()->to_bytes();
        return bytes(b.data(), b.size());
      }
      case BsonType::String: {
        const std::string& s = *value.as_string();
        const std::uint64_t n = static_cast<std::uint64_t>(s.size()) + 1;
        if (n > kMaxContent) return too_long(n);
        // n already includes the NUL, so 4 more covers the length word and the single check serves
        // the whole string. For "abc", n is 4, 8 bytes are needed and the NUL lands at p_[7].
        if (n + 4 > static_cast<std::uint64_t>(end_ - p_)) return no_room();
        base::le::store_u32(p_, static_cast<std::uint32_t>(n));
        std::memcpy(p_ + 4, s.data(), s.size());
        p_[4 + s.size()] = 0;
        p_ += 4 + n;
        return true;
      }
      case BsonType::Document: return document(*value.as_document());
      case BsonType::Array: return array(*value.as_array());
      case BsonType::Binary: {
        const BsonBinary& b = *value.as_binary();
        if (b.size() > kMaxContent) return too_long(b.size());
        // The && chain stops at the first write that does not fit, and that write has already set
        // error_.
        return u32(static_cast<std::uint32_t>(b.size())) && u8(0x00) && bytes(b.data(), b.size());
      }
      case BsonType::ObjectId: {
        const auto& b = value.as_object_id()->bytes();
        return bytes(b.data(), b.size());
      }
      case BsonType::Guid: {
        const auto& b = value.as_guid()->bytes();
        return u32(16) && u8(0x04) && bytes(b.data(), b.size());
      }
      case BsonType::Boolean: return u8(*value.as_boolean() ? 1 : 0);
      case BsonType::DateTime: return u64(static_cast<std::uint64_t>(date_time_millis(*value.as_date_time())));
    }
    return true;
  }

  std::uint8_t* begin_;
  std::uint8_t* p_;
  std::uint8_t* end_;
  // Meaningful only after a method has returned false; until then it holds just this initial
  // value.
  BsonWriteError error_{BsonWriteError::Kind::EndOfStream};
};

// --- reading -----------------------------------------------------------------

std::expected<std::string, BsonReadError> read_key(LimitedReader& r) {
  // The NUL that ends the key is consumed but not stored. UTF-8 is checked after the loop, so a
  // key that is cut off reports the missing bytes rather than bad encoding.
  std::string key;
  while (true) {
    auto b = r.read_u8();
    if (!b) return std::unexpected(b.error());
    if (*b == 0) break;
    key.push_back(static_cast<char>(*b));
  }
  if (!base::unicode::is_valid_utf8(key)) return fail(BsonReadErrorKind::InvalidUtf8);
  return key;
}

std::expected<BsonDocument, BsonReadError> read_document(LimitedReader& r, int depth);
std::expected<BsonArray, BsonReadError> read_array(LimitedReader& r, int depth);

// The element types this engine reads; any other byte fails before the key is read.
std::expected<void, BsonReadError> check_element_type(std::uint8_t t) {
  // The switches that decode payloads have no default case and rely on this list: a type accepted
  // here without a case there would read as Null and leave its payload unread.
  switch (t) {
    case 0x01: case 0x02: case 0x03: case 0x04: case 0x05: case 0x07: case 0x08: case 0x09: case 0x0A:
    case 0x10: case 0x12: case 0x13: case 0x7F: case 0xFF:
      return {};
    default: {
      BsonReadError e{BsonReadErrorKind::UnknownElementType};
      e.byte = t;
      return std::unexpected(e);
    }
  }
}

// Returns an empty optional at the zero byte that closes a container. `depth` is the level of the
// container holding this element, and nested containers are read one deeper.
std::expected<std::optional<BsonElement>, BsonReadError> read_element(LimitedReader& r, int depth) {
  auto type = r.read_u8();
  if (!type) return std::unexpected(type.error());
  const std::uint8_t t = *type;
  if (t == 0x00) return std::optional<BsonElement>();
  if (auto known = check_element_type(t); !known) return std::unexpected(known.error());
  auto key = read_key(r);
  if (!key) return std::unexpected(key.error());

  BsonValue value;
  switch (t) {
    case 0x01: {
      auto v = r.read_i64();
      if (!v) return std::unexpected(v.error());
      value = BsonValue(std::bit_cast<double>(*v));
      break;
    }
    case 0x02: {
      auto n = r.read_i32();
      if (!n) return std::unexpected(n.error());
      // Zero is refused too, because the length counts the closing NUL. It also guarantees that
      // back() below has a byte to look at.
      if (*n <= 0) return fail(BsonReadErrorKind::InvalidLength);
      auto bytes = r.read_vec(static_cast<std::size_t>(*n));
      if (!bytes) return std::unexpected(bytes.error());
      if (bytes->back() != 0) return fail(BsonReadErrorKind::UnterminatedString);
      // The text is built without its last byte. NULs inside it are kept, as the length comes from
      // the length word.
      std::string text(bytes->begin(), bytes->end() - 1);
      if (!base::unicode::is_valid_utf8(text)) return fail(BsonReadErrorKind::InvalidUtf8);
      value = BsonValue(std::move(text));
      break;
    }
    case 0x03: {
      auto d = read_document(r, depth + 1);
      if (!d) return std::unexpected(d.error());
      value = BsonValue(std::move(*d));
      break;
    }
    case 0x04: {
      auto a = read_array(r, depth + 1);
      if (!a) return std::unexpected(a.error());
      value = BsonValue(std::move(*a));
      break;
    }
    case 0x05: {
      // The subtype is read before the length is judged further, because the length's meaning
      // depends on it: a GUID must have exactly 16 bytes, plain binary may have none.
      auto n = r.read_length();
      if (!n) return std::unexpected(n.error());
      auto subtype = r.read_u8();
      if (!subtype) return std::unexpected(subtype.error());
      if (*subtype == 0x04) {
        if (*n != 16) return fail(BsonReadErrorKind::InvalidGuidLength);
        Guid::Bytes g{};
        if (auto ok = r.read_into(g.data(), g.size()); !ok) return std::unexpected(ok.error());
        value = BsonValue(Guid(g));
      } else if (*subtype == 0x00) {
        auto bytes = r.read_vec(static_cast<std::size_t>(*n));
        if (!bytes) return std::unexpected(bytes.error());
        value = BsonValue(std::move(*bytes));
      } else {
        BsonReadError e{BsonReadErrorKind::UnknownBinarySubtype};
        e.byte = *subtype;
        return std::unexpected(e);
      }
      break;
    }
    case 0x07: {
      ObjectId::Bytes b{};
      if (auto ok = r.read_into(b.data(), b.size()); !ok) return std::unexpected(ok.error());
      value = BsonValue(ObjectId(b));
      break;
    }
    case 0x08: {
      auto b = r.read_u8();
      if (!b) return std::unexpected(b.error());
      // Any non-zero byte reads as true, though the writers store just 0 or 1.
      value = BsonValue(*b != 0);
      break;
    }
    case 0x09: {
      auto ms = r.read_i64();
      if (!ms) return std::unexpected(ms.error());
      // Every millisecond from 0001-01-01 up to the end of 9999 reads, dates
      // before 1970 included, so whatever the writer stores comes back. The
      // peer stores the largest date as the first millisecond of year 10000;
      // it stands for that largest date.
      if (*ms < kMinDateMillis || *ms > kEndDateMillis) return fail(BsonReadErrorKind::DateOutOfRange);
      // The range check has to come first: it bounds the value before it is multiplied up to
      // ticks.
      value = BsonValue(*ms == kEndDateMillis
                            ? DateTime(DateTime::kMaxTicks)
                            : DateTime(*ms * DateTime::kTicksPerMillisecond + DateTime::kUnixEpochTicks));
      break;
    }
    case 0x0A: value = BsonValue::null(); break;
    case 0x10: {
      auto v = r.read_i32();
      if (!v) return std::unexpected(v.error());
      value = BsonValue(*v);
      break;
    }
    case 0x12: {
      auto v = r.read_i64();
      if (!v) return std::unexpected(v.error());
      value = BsonValue(*v);
      break;
    }
    case 0x13: {
      std::array<std::uint8_t, 16> b{};
      if (auto ok = r.read_into(b.data(), b.size()); !ok) return std::unexpected(ok.error());
      const auto d = Decimal128::from_bytes(b);
      // Sixteen bytes were read, but not every bit pattern need be an accepted decimal, so the
      // conversion can still refuse them.
      if (!d) return fail(BsonReadErrorKind::InvalidDecimal);
      value = BsonValue(*d);
      break;
    }
    case 0x7F: value = BsonValue::max_value(); break;
    case 0xFF: value = BsonValue::min_value(); break;
  }
  return std::optional<BsonElement>(BsonElement{std::move(*key), std::move(value)});
}

// Reads the length word and narrows the reader to the container's content;
// returns the enclosing count to restore afterwards.
std::expected<std::optional<std::uint64_t>, BsonReadError> open_container(LimitedReader& r, int depth,
                                                                           std::uint64_t& content) {
  // Checked before a byte is read, so deep nesting stops the recursion early. The top level is
  // depth 1, and kMaxBsonDepth itself is still allowed.
  if (depth > kMaxBsonDepth) return fail(BsonReadErrorKind::TooDeep);
  auto length = r.read_i32();
  if (!length) return std::unexpected(length.error());
  if (*length < 0) return fail(BsonReadErrorKind::InvalidLength);
  // The length includes its own four bytes, so 0 to 3 cannot be right. A length of 4 passes with
  // no content, and reading the first element then fails with UnexpectedEnd.
  if (*length <= 3) return fail(BsonReadErrorKind::UnexpectedEnd);
  // The length word has been consumed already: a stored length of 5 leaves 1 byte of content, the
  // closing zero.
  content = static_cast<std::uint64_t>(*length) - 4;
  const auto enclosing = r.left();
  // A nested container may not claim more than its parent has left; without this, narrowing the
  // limit could widen it instead.
  if (enclosing && *enclosing < content) return fail(BsonReadErrorKind::UnexpectedEnd);
  r.set_left(content);
  return enclosing;
}

std::expected<void, BsonReadError> close_container(LimitedReader& r, std::optional<std::uint64_t> enclosing,
                                                   std::uint64_t content) {
  // The elements ended at the zero byte, so whatever the declared length still has left does not
  // belong to them.
  if (r.left() && *r.left() != 0) return fail(BsonReadErrorKind::LengthMismatch);
  // `enclosing` was taken after the length word was read, so only the content comes off. With 20
  // left in the parent and 8 of content, 12 remain. No limit outside stays no limit.
  r.set_left(enclosing ? std::optional<std::uint64_t>(*enclosing - content) : std::nullopt);
  return {};
}

std::expected<BsonDocument, BsonReadError> read_document(LimitedReader& r, int depth) {
  std::uint64_t content = 0;
  // The limit set here is put back by close_container alone. An error on the way leaves the reader
  // narrowed to the inner container.
  auto enclosing = open_container(r, depth, content);
  if (!enclosing) return std::unexpected(enclosing.error());
  BsonDocument document;
  while (true) {
    auto element = read_element(r, depth);
    if (!element) return std::unexpected(element.error());
    if (!*element) break;
    // Looked up before the insert, so a repeated key fails the whole read rather than replacing or
    // dropping a value.
    if (document.contains((*element)->key)) {
      BsonReadError e{BsonReadErrorKind::DuplicateKey};
      e.key = std::move((*element)->key);
      return std::unexpected(e);
    }
    // Keys read from BSON end at the first NUL, so they cannot hold one.
    document.insert(std::move((*element)->key), std::move((*element)->value));
  }
  if (auto ok = close_container(r, *enclosing, content); !ok) return std::unexpected(ok.error());
  return document;
}

std::expected<BsonArray, BsonReadError> read_array(LimitedReader& r, int depth) {
  std::uint64_t content = 0;
  auto enclosing = open_container(r, depth, content);
  if (!enclosing) return std::unexpected(enclosing.error());
  BsonArray array;
  char expected_key[24];
  while (true) {
    auto element = read_element(r, depth);
    if (!element) return std::unexpected(element.error());
    if (!*element) break;
    // The next index is the current size, and the key must be its exact decimal text. "01" for
    // index 1 is refused, as are gaps and keys out of order.
    const auto k = std::to_chars(expected_key, expected_key + sizeof expected_key, array.size());
    if ((*element)->key != std::string_view(expected_key, static_cast<std::size_t>(k.ptr - expected_key))) {
      BsonReadError e{BsonReadErrorKind::ArrayIndexMismatch};
      e.key = std::move((*element)->key);
      e.position = array.size();
      return std::unexpected(e);
    }
    array.push_back(std::move((*element)->value));
  }
  if (auto ok = close_container(r, *enclosing, content); !ok) return std::unexpected(ok.error());
  return array;
}


// --- reading straight from contiguous bytes ------------------------------------
//
// The same checks, in the same order and with the same errors, as the element
// reader above over a LimitedReader on a SpanInput, without a call through the
// input per field: a read that passes the container's limit is UnexpectedEnd,
// one that only passes the end of the bytes is EndOfStream.

using detail::valid_utf8;

// Decodes from borrowed bytes, which must stay valid while it runs; strings and binaries are
// copied out. p_ is the next byte and left_ the rest of the innermost open container, and both
// advance together in consume().
class SpanDecoder {
 public:
  explicit SpanDecoder(std::span<const std::uint8_t> bytes)
      : begin_(bytes.data()), p_(bytes.data()), end_(bytes.data() + bytes.size()) {}

  std::size_t position() const { return static_cast<std::size_t>(p_ - begin_); }

  std::expected<BsonDocument, BsonReadError> document(int depth) {
    std::uint64_t enclosing = 0;
    std::uint64_t content = 0;
    if (auto ok = open(depth, enclosing, content); !ok) return std::unexpected(ok.error());
    BsonDocument document;
    // Reserving up front avoids repeated growth while entries are added one at a time. The count
    // is a hint, and decoding does not depend on it being right.
    document.reserve(count_elements(content));
    bool all_ascii = true;
    while (!at_end_marker()) {
      // The entry is added first and decoded in place. If that fails, the whole document is
      // dropped, so a half-filled entry never reaches the caller.
      auto& entry = detail::DocumentBuilder::emplace_last(document);
      auto more = element(depth, entry.key, entry.value);
      if (!more) return std::unexpected(more.error());
      all_ascii = all_ascii && last_key_ascii_;
      // False means the key is already present. The rejected entry must still be there at that
      // point, as its key is moved into the error.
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
    char expected_key[24];
    // Declared outside the loop so its buffer can serve every element; the keys are compared and
    // then thrown away.
    std::string key;
    while (!at_end_marker()) {
      BsonValue& value = array.emplace_back();
      auto more = element(depth, key, value);
      if (!more) return std::unexpected(more.error());
      // The slot was added before decoding, so the element's index is one less than the size,
      // unlike in read_array, which appends afterwards.
      const std::size_t index = array.size() - 1;
      const auto k = std::to_chars(expected_key, expected_key + sizeof expected_key, index);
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
  // Stands for having no container open. Being the largest value, it passes the comparisons in
  // has() and open() without a special case; consume() and close() must leave it unchanged.
  static constexpr std::uint64_t kUnlimited = ~std::uint64_t{0};

  std::size_t available() const { return static_cast<std::size_t>(end_ - p_); }
  // Consumes the zero byte that ends a container's elements when it is next.
  // Anything else, a missing byte included, is left to element().
  bool at_end_marker() {
    // A missing byte returns false rather than failing here, so that element() can report which
    // limit was hit.
    if (!has(1) || *p_ != 0) return false;
    consume(1);
    return true;
  }
  bool has(std::size_t n) const { return n <= left_ && n <= available(); }
  // The container's limit is tested first, matching LimitedReader. Needing 4 bytes with 2
  // available gives UnexpectedEnd if left_ is 2, but EndOfStream if left_ is 10.
  std::unexpected<BsonReadError> short_of(std::size_t n) const {
    return fail(n > left_ ? BsonReadErrorKind::UnexpectedEnd : BsonReadErrorKind::EndOfStream);
  }
  void consume(std::size_t n) {
    p_ += n;
    // Subtracting from kUnlimited would turn it into an ordinary count, and close() would no
    // longer recognise it.
    if (left_ != kUnlimited) left_ -= n;
  }
  std::uint32_t u32_at(const std::uint8_t* q) const { return base::le::load_u32(q); }
  std::uint64_t u64_at(const std::uint8_t* q) const {
    return base::le::load_u64(q);
  }
  std::expected<std::int32_t, BsonReadError> i32() {
    if (!has(4)) return short_of(4);
    const auto v = static_cast<std::int32_t>(u32_at(p_));
    consume(4);
    return v;
  }
  std::expected<std::int64_t, BsonReadError> i64() {
    if (!has(8)) return short_of(8);
    const auto v = static_cast<std::int64_t>(u64_at(p_));
    consume(8);
    return v;
  }

  std::expected<void, BsonReadError> open(int depth, std::uint64_t& enclosing, std::uint64_t& content) {
    if (depth > kMaxBsonDepth) return fail(BsonReadErrorKind::TooDeep);
    auto length = i32();
    if (!length) return std::unexpected(length.error());
    if (*length < 0) return fail(BsonReadErrorKind::InvalidLength);
    if (*length <= 3) return fail(BsonReadErrorKind::UnexpectedEnd);
    content = static_cast<std::uint64_t>(*length) - 4;
    // Compares with the enclosing limit, not with the bytes present. A length beyond the end of
    // the data passes here and fails as EndOfStream once the bytes run out.
    if (left_ < content) return fail(BsonReadErrorKind::UnexpectedEnd);
    // Saved after i32() took the length word from the enclosing count, so close() has just the
    // content to subtract.
    enclosing = left_;
    left_ = content;
    return {};
  }

  std::expected<void, BsonReadError> close(std::uint64_t enclosing, std::uint64_t content) {
    if (left_ != 0) return fail(BsonReadErrorKind::LengthMismatch);
    left_ = enclosing == kUnlimited ? kUnlimited : enclosing - content;
    return {};
  }

  // How many elements the container's bytes hold, looked at without decoding:
  // room to reserve. Stops early at anything odd; decoding then finds it.
  std::size_t count_elements(std::uint64_t content) const {
    const std::uint8_t* q = p_;
    // Capped by the bytes really present. An element takes at least two bytes, its type and its
    // key's NUL, so an exaggerated length cannot cause a large reservation.
    const std::uint8_t* end = q + std::min<std::uint64_t>(content, available());
    std::size_t count = 0;
    while (q < end && *q != 0) {
      const std::uint8_t type = *q++;
      const void* nul = std::memchr(q, 0, static_cast<std::size_t>(end - q));
      if (nul == nullptr) break;
      q = static_cast<const std::uint8_t*>(nul) + 1;
      std::size_t size = 0;
      const std::size_t rest = static_cast<std::size_t>(end - q);
      switch (type) {
        case 0x0A: case 0x7F: case 0xFF: size = 0; break;
        case 0x08: size = 1; break;
        case 0x10: size = 4; break;
        case 0x01: case 0x09: case 0x12: size = 8; break;
        case 0x07: size = 12; break;
        case 0x13: size = 16; break;
        case 0x02: case 0x03: case 0x04: case 0x05: {
          // The element has begun but its length cannot be read; it is counted and the scan ends.
          if (rest < 4) return count + 1;
          const std::uint32_t n = u32_at(q);
          // Read as unsigned, so a negative length becomes huge and stops the scan here too.
          if (n > rest) return count + 1;
          // The length words count different things: a string's leaves out the word itself, a
          // binary's also the subtype byte, and a container's includes everything. "abc" has n = 4
          // and takes 8 bytes; an empty document has n = 5 and takes 5.
          size = type == 0x02 ? 4 + std::size_t{n} : type == 0x05 ? 5 + std::size_t{n} : std::size_t{n};
          break;
        }
        default: return count;
      }
      ++count;
      // Still needed after the check on n, since the 4 or 5 added bytes can carry the size past
      // the end. Nested containers are stepped over whole, so their elements are not counted.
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
    std::destroy_at(&slot);
    std::construct_at(&slot, std::forward<T>(payload));
  }

  // One element into `key` and `value`; the caller has seen that the next
  // byte is not the end marker.
  std::expected<void, BsonReadError> element(int depth, std::string& key, BsonValue& value) {
    if (!has(1)) return short_of(1);
    const std::uint8_t t = *p_;
    consume(1);
    if (auto known = check_element_type(t); !known) return std::unexpected(known.error());
    {
      const std::size_t span = available();
      // The search for the key's end covers whichever stops first, the container or the data.
      const std::size_t reach = left_ < span ? static_cast<std::size_t>(left_) : span;
      bool ascii = true;
      const std::uint8_t* nul = find_key_end(p_, reach, ascii);
      if (nul == nullptr) {
        // With no NUL found, the nearer limit names the error. If both end at the same byte the
        // container wins, as in short_of().
        return fail(left_ <= span ? BsonReadErrorKind::UnexpectedEnd : BsonReadErrorKind::EndOfStream);
      }
      const auto n = static_cast<std::size_t>(nul - p_);
      const std::uint8_t* start = p_;
      // Takes the NUL along with the key. `start` keeps the key's address for the check and the
      // copy below.
      consume(n + 1);
      // Bytes below 0x80 are valid UTF-8 on their own, so the full check is kept for keys that
      // hold others.
      if (!ascii && !valid_utf8(start, n)) return fail(BsonReadErrorKind::InvalidUtf8);
      key.assign(reinterpret_cast<const char*>(start), n);
      last_key_ascii_ = ascii;
    }

    switch (t) {
      case 0x01: {
        auto v = i64();
        if (!v) return std::unexpected(v.error());
        put(value, std::bit_cast<double>(*v));
        break;
      }
      case 0x02: {
        auto n = i32();
        if (!n) return std::unexpected(n.error());
        if (*n <= 0) return fail(BsonReadErrorKind::InvalidLength);
        const auto size = static_cast<std::size_t>(*n);
        if (!has(size)) return short_of(size);
        const std::uint8_t* start = p_;
        consume(size);
        // The length is at least 1 by the check above, so this index cannot wrap round.
        if (start[size - 1] != 0) return fail(BsonReadErrorKind::UnterminatedString);
        if (!valid_utf8(start, size - 1)) return fail(BsonReadErrorKind::InvalidUtf8);
        put(value, std::string(reinterpret_cast<const char*>(start), size - 1));
        break;
      }
      case 0x03: {
        auto d = document(depth + 1);
        if (!d) return std::unexpected(d.error());
        value = BsonValue(std::move(*d));
        break;
      }
      case 0x04: {
        auto a = array(depth + 1);
        if (!a) return std::unexpected(a.error());
        value = BsonValue(std::move(*a));
        break;
      }
      case 0x05: {
        auto n = i32();
        if (!n) return std::unexpected(n.error());
        // Zero is fine for a binary, which has no closing NUL to count, whereas a string needs at
        // least 1.
        if (*n < 0) return fail(BsonReadErrorKind::InvalidLength);
        if (!has(1)) return short_of(1);
        const std::uint8_t subtype = *p_;
        consume(1);
        const auto size = static_cast<std::size_t>(*n);
        if (subtype == 0x04) {
          // Tested before the bytes are asked for, so a wrong length is reported as such even when
          // the data is also cut short.
          if (size != 16) return fail(BsonReadErrorKind::InvalidGuidLength);
          if (!has(16)) return short_of(16);
          Guid::Bytes g{};
          std::memcpy(g.data(), p_, g.size());
          consume(16);
          put(value, Guid(g));
        } else if (subtype == 0x00) {
          if (!has(size)) return short_of(size);
          // The bytes must be copied before consume() moves p_ beyond them.
          put(value, BsonBinary(p_, p_ + size));
          consume(size);
        } else {
          BsonReadError e{BsonReadErrorKind::UnknownBinarySubtype};
          e.byte = subtype;
          return std::unexpected(e);
        }
        break;
      }
      case 0x07: {
        if (!has(12)) return short_of(12);
        ObjectId::Bytes b{};
        std::memcpy(b.data(), p_, b.size());
        consume(12);
        put(value, ObjectId(b));
        break;
      }
      case 0x08: {
        if (!has(1)) return short_of(1);
        put(value, *p_ != 0);
        consume(1);
        break;
      }
      case 0x09: {
        auto ms = i64();
        if (!ms) return std::unexpected(ms.error());
        if (*ms < kMinDateMillis || *ms > kEndDateMillis) return fail(BsonReadErrorKind::DateOutOfRange);
        put(value, *ms == kEndDateMillis
                       ? DateTime(DateTime::kMaxTicks)
                       : DateTime(*ms * DateTime::kTicksPerMillisecond + DateTime::kUnixEpochTicks));
        break;
      }
      case 0x0A: break;  // the slot is Null already
      case 0x10: {
        auto v = i32();
        if (!v) return std::unexpected(v.error());
        put(value, *v);
        break;
      }
      case 0x12: {
        auto v = i64();
        if (!v) return std::unexpected(v.error());
        put(value, *v);
        break;
      }
      case 0x13: {
        if (!has(16)) return short_of(16);
        std::array<std::uint8_t, 16> b{};
        std::memcpy(b.data(), p_, b.size());
        consume(16);
        const auto d = Decimal128::from_bytes(b);
        if (!d) return fail(BsonReadErrorKind::InvalidDecimal);
        put(value, *d);
        break;
      }
      case 0x7F: value = BsonValue::max_value(); break;
      case 0xFF: value = BsonValue::min_value(); break;
    }
    return {};
  }

  // The NUL that ends a key within the first `reach` bytes at `p`, or
  // nullptr; `ascii` tells whether the bytes before it are all below 0x80.
  // Looks at eight bytes at a time: keys are short and this runs per element.
  static const std::uint8_t* find_key_end(const std::uint8_t* p, std::size_t reach, bool& ascii) {
    constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
    constexpr std::uint64_t kHighs = 0x8080808080808080ULL;
    std::uint64_t high = 0;
    std::size_t i = 0;
    // Locating the first zero by its lowest bit needs little-endian words. Elsewhere this is 0,
    // which leaves all the work to the byte loop.
    const std::size_t words = std::endian::native == std::endian::little ? reach : 0;
    for (; i + 8 <= words; i += 8) {
      std::uint64_t word;
      // Copied rather than read through a pointer, as a key can start at an unaligned address.
      std::memcpy(&word, p + i, 8);
      // The lowest set bit marks the first zero byte (little-endian loads).
      const std::uint64_t zero = (word - kOnes) & ~word & kHighs;
      // Taking 1 from a zero byte sets its top bit, and ~word discards bytes that had it set
      // already. A borrow can mark bytes above the first zero falsely, so only the lowest mark
      // counts.
      if (zero != 0) {
        // For 'a', 'b', NUL the lowest mark is bit 23, and 23 / 8 = 2 bytes come before the NUL.
        const int before = std::countr_zero(zero) / 8;
        // Keeps just the bytes before the NUL, since what follows belongs to the payload. Two
        // bytes give a shift of 48 and the mask 0xFFFF; zero bytes would shift by 64, which is
        // undefined, hence the test.
        if (before > 0) high |= word & (~std::uint64_t{0} >> (64 - 8 * before));
        ascii = (high & kHighs) == 0;
        return p + i + before;
      }
      // OR-ing the words together keeps any top bit seen so far, so a single test at the end
      // answers for the whole key.
      high |= word;
    }
    // Handles the last bytes that do not fill a word, or all of them when the word loop is off.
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

// --- public entry points -----------------------------------------------------

bool SpanInput::read_bytes(std::uint8_t* dst, std::size_t n) {
  // Written as a subtraction so that a huge n cannot overflow; pos_ never exceeds the size. A
  // refused read copies nothing and leaves the position alone.
  if (n > bytes_.size() - pos_) return false;
  if (n > 0) std::memcpy(dst, bytes_.data() + pos_, n);
  pos_ += n;
  return true;
}

bool VectorOutput::write_bytes(const std::uint8_t* src, std::size_t n) {
  // Grows the vector as needed and does not refuse bytes, so writing to it does not end in
  // EndOfStream.
  out_.insert(out_.end(), src, src + n);
  return true;
}

// The byte, key and position appear just for the kinds whose creators fill them in.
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
    case BsonReadErrorKind::ArrayIndexMismatch:
      return fmt::format("array key \"{}\" at index {}", key, position);
    case BsonReadErrorKind::EndOfStream: return "End of Stream";
    case BsonReadErrorKind::TooDeep: return fmt::format("nesting deeper than {} levels", kMaxBsonDepth);
  }
  return "invalid BSON";
}

// Charges the container's limit before the input is touched, so running past the container is
// reported ahead of running out of data. Without a limit it lets everything through.
std::expected<void, BsonReadError> LimitedReader::take(std::size_t n) {
  if (left_) {
    if (*left_ < n) return fail(BsonReadErrorKind::UnexpectedEnd);
    *left_ -= n;
  }
  return {};
}

std::expected<void, BsonReadError> LimitedReader::read_into(std::uint8_t* dst, std::size_t n) {
  if (auto ok = take(n); !ok) return ok;
  // A read of nothing succeeds without calling the input at all.
  if (n > 0 && !input_.read_bytes(dst, n)) return fail(BsonReadErrorKind::EndOfStream);
  return {};
}

std::expected<std::uint8_t, BsonReadError> LimitedReader::read_u8() {
  std::uint8_t b = 0;
  if (auto ok = read_into(&b, 1); !ok) return std::unexpected(ok.error());
  return b;
}

std::expected<std::int32_t, BsonReadError> LimitedReader::read_i32() {
  std::uint8_t b[4];
  if (auto ok = read_into(b, 4); !ok) return std::unexpected(ok.error());
  return base::le::load_i32(b);
}

std::expected<std::int32_t, BsonReadError> LimitedReader::read_length() {
  auto v = read_i32();
  if (v && *v < 0) return fail(BsonReadErrorKind::InvalidLength);
  return v;
}

std::expected<std::int64_t, BsonReadError> LimitedReader::read_i64() {
  std::uint8_t b[8];
  if (auto ok = read_into(b, 8); !ok) return std::unexpected(ok.error());
  return base::le::load_i64(b);
}

std::expected<std::vector<std::uint8_t>, BsonReadError> LimitedReader::read_vec(std::size_t n) {
  // The full length is held against the limit before anything is allocated. The chunks below then
  // charge the limit themselves through read_into.
  if (left_ && *left_ < n) return fail(BsonReadErrorKind::UnexpectedEnd);
  std::vector<std::uint8_t> out;
  std::size_t done = 0;
  while (done < n) {
    // The buffer grows as data arrives, so a false length fails before the full amount is
    // allocated. 150000 bytes are read as 65536, 65536 and 18928.
    const std::size_t step = std::min(kReadChunk, n - done);
    out.resize(done + step);
    if (auto ok = read_into(out.data() + done, step); !ok) return std::unexpected(ok.error());
    done += step;
  }
  return out;
}

std::expected<BsonDocument, BsonReadError> read_bson_document(LimitedReader& reader) {
  return read_document(reader, 1);
}

std::expected<BsonArray, BsonReadError> read_bson_array(LimitedReader& reader) { return read_array(reader, 1); }

std::expected<std::optional<BsonElement>, BsonReadError> read_bson_element(LimitedReader& reader) {
  // Treats the element as part of a top-level container, so a document inside it is read at depth
  // 2.
  return read_element(reader, 1);
}

// The size of the payload alone, without type byte or key. to_bson_bytes allocates by this figure,
// so it has to match what the encoder writes for every type.
std::uint64_t bson_size(const BsonValue& value) {
  switch (value.type()) {
    case BsonType::MinValue:
    case BsonType::Null:
    case BsonType::MaxValue: return 0;
    case BsonType::Boolean: return 1;
    case BsonType::Int32: return 4;
    case BsonType::Int64:
    case BsonType::Double:
    case BsonType::DateTime: return 8;
    case BsonType::ObjectId: return 12;
    case BsonType::Decimal: return 16;
    case BsonType::Guid: return 21;
    // Four bytes of length and the closing NUL. For a binary the same 5 is the length and the
    // subtype byte.
    case BsonType::String: return value.as_string()->size() + 5;
    case BsonType::Binary: return value.as_binary()->size() + 5;
    case BsonType::Document: return bson_size(*value.as_document());
    case BsonType::Array: return bson_size(*value.as_array());
  }
  return 0;
}

std::uint64_t bson_size(const BsonDocument& document) {
  // The same sum as in collect_sizes, but without recording the nested sizes.
  std::uint64_t total = 5;
  for (const auto& entry : document) total += entry.key.size() + 2 + bson_size(entry.value);
  return total;
}

std::uint64_t bson_size(const BsonArray& array) {
  std::uint64_t total = 5;
  for (std::size_t i = 0; i < array.size(); ++i) total += decimal_digits(i) + 2 + bson_size(array[i]);
  return total;
}

std::string BsonWriteError::to_string() const {
  if (kind == Kind::EndOfStream) return "End of Stream";
  return fmt::format("The content size too long ({} bytes)", size);
}

// Binary and Guid share 0x05, so the mapping cannot be reversed from this byte alone; the subtype
// settles it.
std::uint8_t bson_type_byte(BsonType type) {
  switch (type) {
    case BsonType::MinValue: return 0xFF;
    case BsonType::Null: return 0x0A;
    case BsonType::Int32: return 0x10;
    case BsonType::Int64: return 0x12;
    case BsonType::Double: return 0x01;
    case BsonType::Decimal: return 0x13;
    case BsonType::String: return 0x02;
    case BsonType::Document: return 0x03;
    case BsonType::Array: return 0x04;
    case BsonType::Binary: return 0x05;
    case BsonType::ObjectId: return 0x07;
    case BsonType::Guid: return 0x05;
    case BsonType::Boolean: return 0x08;
    case BsonType::DateTime: return 0x09;
    case BsonType::MaxValue: return 0x7F;
  }
  return 0x0A;
}

std::expected<void, BsonWriteError> write_bson_document(const BsonDocument& document, ByteOutput& out) {
  std::vector<std::uint64_t> sizes;
  // The document must not change between this pass and the writing, because the lengths are taken
  // from here and not measured again.
  collect_sizes(document, sizes);
  Writer w(out, sizes.data());
  return write_document(w, document);
}

std::expected<void, BsonWriteError> write_bson_array(const BsonArray& array, ByteOutput& out) {
  std::vector<std::uint64_t> sizes;
  collect_sizes(array, sizes);
  Writer w(out, sizes.data());
  return write_array(w, array);
}

std::expected<void, BsonWriteError> write_bson_value(const BsonValue& value, ByteOutput& out) {
  std::vector<std::uint64_t> sizes;
  // For anything but a document or array the list stays empty, and the writer does not ask for a
  // size.
  collect_value_size(value, sizes);
  Writer w(out, sizes.data());
  return write_value(w, value);
}

std::expected<std::size_t, BsonWriteError> encode_bson_document(const BsonDocument& document,
                                                                std::span<std::uint8_t> out) {
  // Only a region this large can hold content too long to store; it is then
  // refused before a byte is written, as by write_bson_document.
  if (out.size() > kMaxContent) {
    const std::uint64_t size = bson_size(document);
    if (size > kMaxContent) return too_long(size);
  }
  SpanEncoder encoder(out);
  // A region that is too small gives EndOfStream, possibly after part of the document has been
  // written into it.
  if (!encoder.document(document)) return std::unexpected(encoder.error());
  // May be less than the size of the region, whose remaining bytes are left untouched.
  return encoder.written();
}

std::expected<std::vector<std::uint8_t>, BsonWriteError> to_bson_bytes(const BsonDocument& document) {
  const std::uint64_t size = bson_size(document);
  if (size > kMaxContent) return too_long(size);
  // Sized exactly, so the encoder fills the vector to its end and no trimming is needed
  // afterwards.
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(size));
  auto written = encode_bson_document(document, bytes);
  if (!written) return std::unexpected(written.error());
  return bytes;
}

std::expected<BsonDocument, BsonReadError> from_bson_bytes(std::span<const std::uint8_t> bytes) {
  return decode_bson_document(bytes);
}

std::expected<BsonDocument, BsonReadError> decode_bson_document(std::span<const std::uint8_t> bytes, std::size_t* used) {
  SpanDecoder decoder(bytes);
  auto document = decoder.document(1);
  // Set on success only; after an error the caller's value is unchanged. Bytes beyond the document
  // are not an error here, and `used` shows where they begin.
  if (document && used != nullptr) *used = decoder.position();
  return document;
}

std::expected<BsonArray, BsonReadError> decode_bson_array(std::span<const std::uint8_t> bytes, std::size_t* used) {
  SpanDecoder decoder(bytes);
  auto array = decoder.array(1);
  if (array && used != nullptr) *used = decoder.position();
  return array;
}

}  // namespace litedb::bson
