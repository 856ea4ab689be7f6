#include "litedb/bson/binary.hpp"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cstring>

#include <fmt/format.h>

#include "base/unicode.hpp"

namespace litedb::bson {

namespace {

constexpr std::uint64_t kMaxContent = 2147483647;
// Milliseconds of 0001-01-01 and of 10000-01-01 relative to the Unix epoch.
constexpr std::int64_t kMinDateMillis = -62135596800000;
constexpr std::int64_t kEndDateMillis = 253402300800000;
// Large payloads are read in pieces of this size.
constexpr std::size_t kReadChunk = 64 * 1024;

std::unexpected<BsonReadError> fail(BsonReadErrorKind kind) { return std::unexpected(BsonReadError{kind}); }

// --- sizes ---------------------------------------------------------------------

std::size_t decimal_digits(std::size_t n) {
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
  explicit Writer(ByteOutput& out) : out_(out) {}

  std::expected<void, BsonWriteError> bytes(const std::uint8_t* p, std::size_t n) {
    if (!out_.write_bytes(p, n)) return std::unexpected(BsonWriteError{BsonWriteError::Kind::EndOfStream});
    return {};
  }
  std::expected<void, BsonWriteError> u8(std::uint8_t v) { return bytes(&v, 1); }
  std::expected<void, BsonWriteError> u32(std::uint32_t v) {
    std::uint8_t b[4];
    for (int i = 0; i < 4; ++i) b[i] = static_cast<std::uint8_t>(v >> (8 * i));
    return bytes(b, 4);
  }
  std::expected<void, BsonWriteError> u64(std::uint64_t v) {
    std::uint8_t b[8];
    for (int i = 0; i < 8; ++i) b[i] = static_cast<std::uint8_t>(v >> (8 * i));
    return bytes(b, 8);
  }
  std::expected<void, BsonWriteError> text(std::string_view s) {
    return bytes(reinterpret_cast<const std::uint8_t*>(s.data()), s.size());
  }

 private:
  ByteOutput& out_;
};

std::unexpected<BsonWriteError> too_long(std::uint64_t size) {
  return std::unexpected(BsonWriteError{BsonWriteError::Kind::ContentTooLong, size});
}

#define BSON_TRY(expr)                                 \
  do {                                                 \
    if (auto bson_try_r = (expr); !bson_try_r) {       \
      return std::unexpected(bson_try_r.error());      \
    }                                                  \
  } while (false)

std::expected<void, BsonWriteError> write_value(Writer& w, const BsonValue& value);

std::expected<void, BsonWriteError> write_element(Writer& w, std::string_view key, const BsonValue& value) {
  BSON_TRY(w.u8(bson_type_byte(value.type())));
  BSON_TRY(w.text(key));
  BSON_TRY(w.u8(0));
  return write_value(w, value);
}

std::expected<void, BsonWriteError> write_document(Writer& w, const BsonDocument& document) {
  const std::uint64_t total = bson_size(document);
  if (total > kMaxContent) return too_long(total);
  BSON_TRY(w.u32(static_cast<std::uint32_t>(total)));
  for (const auto& entry : document) BSON_TRY(write_element(w, entry.key, entry.value));
  return w.u8(0);
}

std::expected<void, BsonWriteError> write_array(Writer& w, const BsonArray& array) {
  const std::uint64_t total = bson_size(array);
  if (total > kMaxContent) return too_long(total);
  BSON_TRY(w.u32(static_cast<std::uint32_t>(total)));
  char key[24];
  for (std::size_t i = 0; i < array.size(); ++i) {
    const auto r = std::to_chars(key, key + sizeof key, i);
    BSON_TRY(write_element(w, std::string_view(key, static_cast<std::size_t>(r.ptr - key)), array[i]));
  }
  return w.u8(0);
}

std::expected<void, BsonWriteError> write_value(Writer& w, const BsonValue& value) {
  switch (value.type()) {
    case BsonType::MinValue:
    case BsonType::Null:
    case BsonType::MaxValue: return {};
    case BsonType::Int32: return w.u32(static_cast<std::uint32_t>(*value.as_int32()));
    case BsonType::Int64: return w.u64(static_cast<std::uint64_t>(*value.as_int64()));
    case BsonType::Double: return w.u64(std::bit_cast<std::uint64_t>(*value.as_double()));
    case BsonType::Decimal: {
      const auto bytes = value.as_decimal()->to_bytes();
      return w.bytes(bytes.data(), bytes.size());
    }
    case BsonType::String: {
      const std::string& s = *value.as_string();
      const std::uint64_t n = static_cast<std::uint64_t>(s.size()) + 1;
      if (n > kMaxContent) return too_long(n);
      BSON_TRY(w.u32(static_cast<std::uint32_t>(n)));
      BSON_TRY(w.text(s));
      return w.u8(0);
    }
    case BsonType::Document: return write_document(w, *value.as_document());
    case BsonType::Array: return write_array(w, *value.as_array());
    case BsonType::Binary: {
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
    case BsonType::Guid: {
      const auto& b = value.as_guid()->bytes();
      BSON_TRY(w.u32(16));
      BSON_TRY(w.u8(0x04));
      return w.bytes(b.data(), b.size());
    }
    case BsonType::Boolean: return w.u8(*value.as_boolean() ? 1 : 0);
    case BsonType::DateTime: {
      // A date outside 0001..9999 would make the whole document unreadable,
      // here and for the peer; it is stored as the nearest valid date.
      const std::int64_t ticks = std::clamp(value.as_date_time()->ticks(), std::int64_t{0}, DateTime::kMaxTicks);
      // The largest date is written as the peer writes it, so it reads back as
      // itself on both sides.
      if (ticks == DateTime::kMaxTicks) return w.u64(static_cast<std::uint64_t>(kEndDateMillis));
      // Floor division, so sub-millisecond parts before 1970 round down too.
      std::int64_t ms = ticks / DateTime::kTicksPerMillisecond;
      if (ticks % DateTime::kTicksPerMillisecond < 0) --ms;
      return w.u64(static_cast<std::uint64_t>(ms - DateTime::kUnixEpochTicks / DateTime::kTicksPerMillisecond));
    }
  }
  return {};
}

// --- reading -----------------------------------------------------------------

std::expected<std::string, BsonReadError> read_key(LimitedReader& r) {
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

std::expected<std::optional<BsonElement>, BsonReadError> read_element(LimitedReader& r, int depth) {
  auto type = r.read_u8();
  if (!type) return std::unexpected(type.error());
  const std::uint8_t t = *type;
  if (t == 0x00) return std::optional<BsonElement>();
  switch (t) {
    case 0x01: case 0x02: case 0x03: case 0x04: case 0x05: case 0x07: case 0x08: case 0x09: case 0x0A:
    case 0x10: case 0x12: case 0x13: case 0x7F: case 0xFF: break;
    default: {
      BsonReadError e{BsonReadErrorKind::UnknownElementType};
      e.byte = t;
      return std::unexpected(e);
    }
  }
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
      if (*n <= 0) return fail(BsonReadErrorKind::InvalidLength);
      auto bytes = r.read_vec(static_cast<std::size_t>(*n));
      if (!bytes) return std::unexpected(bytes.error());
      if (bytes->back() != 0) return fail(BsonReadErrorKind::UnterminatedString);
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
  if (depth > kMaxBsonDepth) return fail(BsonReadErrorKind::TooDeep);
  auto length = r.read_i32();
  if (!length) return std::unexpected(length.error());
  if (*length < 0) return fail(BsonReadErrorKind::InvalidLength);
  if (*length <= 3) return fail(BsonReadErrorKind::UnexpectedEnd);
  content = static_cast<std::uint64_t>(*length) - 4;
  const auto enclosing = r.left();
  if (enclosing && *enclosing < content) return fail(BsonReadErrorKind::UnexpectedEnd);
  r.set_left(content);
  return enclosing;
}

std::expected<void, BsonReadError> close_container(LimitedReader& r, std::optional<std::uint64_t> enclosing,
                                                   std::uint64_t content) {
  if (r.left() && *r.left() != 0) return fail(BsonReadErrorKind::LengthMismatch);
  r.set_left(enclosing ? std::optional<std::uint64_t>(*enclosing - content) : std::nullopt);
  return {};
}

std::expected<BsonDocument, BsonReadError> read_document(LimitedReader& r, int depth) {
  std::uint64_t content = 0;
  auto enclosing = open_container(r, depth, content);
  if (!enclosing) return std::unexpected(enclosing.error());
  BsonDocument document;
  while (true) {
    auto element = read_element(r, depth);
    if (!element) return std::unexpected(element.error());
    if (!*element) break;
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

}  // namespace

// --- public entry points -----------------------------------------------------

bool SpanInput::read_bytes(std::uint8_t* dst, std::size_t n) {
  if (n > bytes_.size() - pos_) return false;
  if (n > 0) std::memcpy(dst, bytes_.data() + pos_, n);
  pos_ += n;
  return true;
}

bool VectorOutput::write_bytes(const std::uint8_t* src, std::size_t n) {
  out_.insert(out_.end(), src, src + n);
  return true;
}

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

std::expected<void, BsonReadError> LimitedReader::take(std::size_t n) {
  if (left_) {
    if (*left_ < n) return fail(BsonReadErrorKind::UnexpectedEnd);
    *left_ -= n;
  }
  return {};
}

std::expected<void, BsonReadError> LimitedReader::read_into(std::uint8_t* dst, std::size_t n) {
  if (auto ok = take(n); !ok) return ok;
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
  std::uint32_t v = 0;
  for (int i = 0; i < 4; ++i) v |= static_cast<std::uint32_t>(b[i]) << (8 * i);
  return static_cast<std::int32_t>(v);
}

std::expected<std::int32_t, BsonReadError> LimitedReader::read_length() {
  auto v = read_i32();
  if (v && *v < 0) return fail(BsonReadErrorKind::InvalidLength);
  return v;
}

std::expected<std::int64_t, BsonReadError> LimitedReader::read_i64() {
  std::uint8_t b[8];
  if (auto ok = read_into(b, 8); !ok) return std::unexpected(ok.error());
  std::uint64_t v = 0;
  for (int i = 0; i < 8; ++i) v |= static_cast<std::uint64_t>(b[i]) << (8 * i);
  return static_cast<std::int64_t>(v);
}

std::expected<std::vector<std::uint8_t>, BsonReadError> LimitedReader::read_vec(std::size_t n) {
  if (left_ && *left_ < n) return fail(BsonReadErrorKind::UnexpectedEnd);
  std::vector<std::uint8_t> out;
  std::size_t done = 0;
  while (done < n) {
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
  return read_element(reader, 1);
}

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
    case BsonType::String: return value.as_string()->size() + 5;
    case BsonType::Binary: return value.as_binary()->size() + 5;
    case BsonType::Document: return bson_size(*value.as_document());
    case BsonType::Array: return bson_size(*value.as_array());
  }
  return 0;
}

std::uint64_t bson_size(const BsonDocument& document) {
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
  Writer w(out);
  return write_document(w, document);
}

std::expected<void, BsonWriteError> write_bson_array(const BsonArray& array, ByteOutput& out) {
  Writer w(out);
  return write_array(w, array);
}

std::expected<void, BsonWriteError> write_bson_value(const BsonValue& value, ByteOutput& out) {
  Writer w(out);
  return write_value(w, value);
}

std::expected<std::vector<std::uint8_t>, BsonWriteError> to_bson_bytes(const BsonDocument& document) {
  std::vector<std::uint8_t> bytes;
  const std::uint64_t size = bson_size(document);
  if (size <= kMaxContent) bytes.reserve(static_cast<std::size_t>(size));
  VectorOutput out(bytes);
  if (auto ok = write_bson_document(document, out); !ok) return std::unexpected(ok.error());
  return bytes;
}

std::expected<BsonDocument, BsonReadError> from_bson_bytes(std::span<const std::uint8_t> bytes) {
  SpanInput input(bytes);
  LimitedReader reader(input);
  return read_bson_document(reader);
}

}  // namespace litedb::bson
