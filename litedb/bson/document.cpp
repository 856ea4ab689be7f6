#include "litedb/bson/document.hpp"

#include <cstdlib>

#include <unicode/uchar.h>
#include <unicode/ustring.h>
#include <unicode/utf16.h>

#include "base/log.hpp"
#include "base/unicode.hpp"

namespace litedb::bson {

namespace {

constexpr std::string_view kNulKeyMessage = "Key contains null char, which is disallowed for bson";
// Up to this many entries a document is searched directly; beyond it by hash.
constexpr std::size_t kIndexThreshold = 8;

bool is_ascii(std::string_view s) {
  for (const char c : s) {
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  }
  return true;
}

char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }

// Calls fn for every code point of the full lower-case mapping of `key`, one
// character at a time (no context rules). A byte that is not valid UTF-8 maps
// to a value above the Unicode range so it can only equal itself.
template <class Fn>
void for_each_folded(std::string_view key, Fn&& fn) {
  std::size_t pos = 0;
  while (pos < key.size()) {
    const unsigned char c = static_cast<unsigned char>(key[pos]);
    if (c < 0x80) {
      fn(static_cast<char32_t>(ascii_lower(static_cast<char>(c))));
      ++pos;
      continue;
    }
    const auto decoded = base::unicode::decode_utf8(key, pos);
    if (!decoded) {
      fn(static_cast<char32_t>(0x110000u + c));
      ++pos;
      continue;
    }
    pos += decoded->length;
    UChar src[2];
    std::int32_t src_len = 0;
    U16_APPEND_UNSAFE(src, src_len, static_cast<UChar32>(decoded->code_point));
    UChar dst[8];
    UErrorCode status = U_ZERO_ERROR;
    const std::int32_t dst_len = u_strToLower(dst, 8, src, src_len, "", &status);
    if (U_FAILURE(status) || dst_len > 8) {
      fn(base::unicode::to_lower(decoded->code_point));
      continue;
    }
    for (std::int32_t i = 0; i < dst_len;) {
      UChar32 out;
      U16_NEXT(dst, i, dst_len, out);
      fn(static_cast<char32_t>(out));
    }
  }
}

std::u32string folded(std::string_view key) {
  std::u32string out;
  out.reserve(key.size());
  for_each_folded(key, [&](char32_t cp) { out.push_back(cp); });
  return out;
}

std::uint64_t mix64(std::uint64_t x) {
  x ^= x >> 30;
  x *= 0xbf58476d1ce4e5b9ULL;
  x ^= x >> 27;
  x *= 0x94d049bb133111ebULL;
  x ^= x >> 31;
  return x;
}

std::uint64_t thread_seed() {
  thread_local const std::uint64_t seed = [] {
    std::uint8_t bytes[8];
    detail::random_bytes(bytes, sizeof bytes);
    std::uint64_t s = 0;
    for (const std::uint8_t b : bytes) s = (s << 8) | b;
    return s;
  }();
  return seed;
}

const BsonValue& shared_null() {
  static const BsonValue null;
  return null;
}

[[noreturn]] void nul_key_fatal() {
  base::log_error("litedb::bson::document", "{}", kNulKeyMessage);
  std::abort();
}

}  // namespace

bool eq_ignore_case(std::string_view a, std::string_view b) {
  if (is_ascii(a) && is_ascii(b)) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
      if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
    }
    return true;
  }
  return folded(a) == folded(b);
}

std::size_t hash_ignore_case(std::string_view key, std::uint64_t seed) {
  std::uint64_t h = 0xcbf29ce484222325ULL ^ seed;
  for_each_folded(key, [&](char32_t cp) {
    h ^= static_cast<std::uint64_t>(cp);
    h *= 0x100000001b3ULL;
  });
  return static_cast<std::size_t>(mix64(h));
}

BsonDocument::BsonDocument() : seed_(thread_seed()) {}

BsonDocument::BsonDocument(BsonDocument&& other) noexcept
    : entries_(std::move(other.entries_)), index_(std::move(other.index_)), seed_(other.seed_) {
  other.entries_.clear();
  other.index_.clear();
}

BsonDocument& BsonDocument::operator=(BsonDocument&& other) noexcept {
  if (this != &other) {
    entries_ = std::move(other.entries_);
    index_ = std::move(other.index_);
    seed_ = other.seed_;
    other.entries_.clear();
    other.index_.clear();
  }
  return *this;
}

std::optional<std::size_t> BsonDocument::find(std::string_view key) const {
  if (index_.empty()) {
    for (std::size_t i = 0; i < entries_.size(); ++i) {
      if (eq_ignore_case(entries_[i].key, key)) return i;
    }
    return std::nullopt;
  }
  const auto [first, last] = index_.equal_range(hash_ignore_case(key, seed_));
  for (auto it = first; it != last; ++it) {
    if (eq_ignore_case(entries_[it->second].key, key)) return it->second;
  }
  return std::nullopt;
}

void BsonDocument::index_entry(std::size_t position) {
  if (entries_.size() <= kIndexThreshold) return;
  if (index_.empty()) {
    rebuild_index();
    return;
  }
  index_.emplace(hash_ignore_case(entries_[position].key, seed_), static_cast<std::uint32_t>(position));
}

void BsonDocument::rebuild_index() {
  index_.clear();
  if (entries_.size() <= kIndexThreshold) return;
  index_.reserve(entries_.size());
  for (std::size_t i = 0; i < entries_.size(); ++i) {
    index_.emplace(hash_ignore_case(entries_[i].key, seed_), static_cast<std::uint32_t>(i));
  }
}

const BsonValue* BsonDocument::get(std::string_view key) const {
  const auto pos = find(key);
  return pos ? &entries_[*pos].value : nullptr;
}

BsonValue* BsonDocument::get(std::string_view key) {
  const auto pos = find(key);
  return pos ? &entries_[*pos].value : nullptr;
}

const BsonValue& BsonDocument::index(std::string_view key) const {
  const BsonValue* v = get(key);
  return v ? *v : shared_null();
}

std::expected<void, KeyError> BsonDocument::try_insert(std::string key, BsonValue value) {
  if (key.find('\0') != std::string::npos) return std::unexpected(KeyError{std::string(kNulKeyMessage)});
  if (const auto pos = find(key)) {
    entries_[*pos].value = std::move(value);
    return {};
  }
  entries_.push_back(Entry{std::move(key), std::move(value)});
  index_entry(entries_.size() - 1);
  return {};
}

void BsonDocument::insert(std::string key, BsonValue value) {
  if (!try_insert(std::move(key), std::move(value))) nul_key_fatal();
}

void BsonDocument::insert_optional(std::string key, std::optional<std::string> value) {
  insert(std::move(key), value ? BsonValue(std::move(*value)) : BsonValue());
}

std::optional<BsonValue> BsonDocument::remove(std::string_view key) {
  const auto pos = find(key);
  if (!pos) return std::nullopt;
  BsonValue value = std::move(entries_[*pos].value);
  entries_.erase(entries_.begin() + static_cast<std::ptrdiff_t>(*pos));
  rebuild_index();
  return value;
}

DocumentEntry BsonDocument::entry(std::string key) {
  if (key.find('\0') != std::string::npos) nul_key_fatal();
  const auto pos = find(key);
  return DocumentEntry(*this, pos, std::move(key));
}

BsonDocument& DocumentEntry::into_document_mut() {
  if (!position_) {
    doc_->entries_.push_back(BsonDocument::Entry{std::move(key_), BsonValue(BsonDocument())});
    position_ = doc_->entries_.size() - 1;
    doc_->index_entry(*position_);
    return *doc_->entries_[*position_].value.as_document();
  }
  BsonValue& slot = doc_->entries_[*position_].value;
  if (!slot.is(BsonType::Document)) slot = BsonValue(BsonDocument());
  return *slot.as_document();
}

BsonValue& DocumentEntry::or_insert(BsonValue value) {
  if (!position_) {
    doc_->entries_.push_back(BsonDocument::Entry{std::move(key_), std::move(value)});
    position_ = doc_->entries_.size() - 1;
    doc_->index_entry(*position_);
  }
  return doc_->entries_[*position_].value;
}

bool BsonDocument::eq(const BsonDocument& a, const BsonDocument& b) {
  if (a.size() != b.size()) return false;
  for (const Entry& e : a.entries_) {
    const BsonValue* other = b.get(e.key);
    if (other == nullptr || !BsonValue::eq(e.value, *other)) return false;
  }
  return true;
}

std::strong_ordering BsonDocument::cmp(const BsonDocument& a, const BsonDocument& b) {
  if (a.size() != b.size()) return a.size() <=> b.size();
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (auto o = compare_utf16_ordinal(a.entries_[i].key, b.entries_[i].key); o != 0) return o;
    if (auto o = BsonValue::cmp(a.entries_[i].value, b.entries_[i].value); o != 0) return o;
  }
  return std::strong_ordering::equal;
}

void BsonDocument::append_debug(std::string& out) const {
  out.push_back('{');
  bool first = true;
  for (const Entry& e : entries_) {
    if (!first) out += ", ";
    first = false;
    append_debug_quoted(out, e.key);
    out += ": ";
    e.value.append_debug(out);
  }
  out.push_back('}');
}

std::string BsonDocument::debug_string() const {
  std::string out;
  append_debug(out);
  return out;
}

}  // namespace litedb::bson
