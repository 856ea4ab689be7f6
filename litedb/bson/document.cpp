#include "litedb/bson/document.hpp"

#include <algorithm>
#include <cstdlib>
#include <unordered_map>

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

// Keys with any byte above 0x7F go through the full per-character lower-case
// mapping; ASCII keys take the short way, with the same bytes as the result.
std::string folded(std::string_view key) { return base::unicode::to_lower_full(key); }

std::uint64_t fnv1a(std::uint64_t h, unsigned char c) {
  h ^= c;
  h *= 0x100000001b3ULL;
  return h;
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
  // ASCII characters fold to themselves lower-cased, one for one: a run of
  // ASCII in both keys is compared byte by byte, and the first pair that
  // differs there decides. Only a key with a byte above 0x7F before that point
  // goes through the full mapping.
  const std::size_t common = std::min(a.size(), b.size());
  for (std::size_t i = 0; i < common; ++i) {
    const auto x = static_cast<unsigned char>(a[i]);
    const auto y = static_cast<unsigned char>(b[i]);
    if ((x | y) >= 0x80) return folded(a) == folded(b);
    if (ascii_lower(static_cast<char>(x)) != ascii_lower(static_cast<char>(y))) return false;
  }
  // The rest of the longer key folds to at least one more character.
  return a.size() == b.size();
}

std::size_t hash_ignore_case(std::string_view key, std::uint64_t seed) {
  // Hashes the folded UTF-8 bytes, so the ASCII shortcut and the full mapping
  // agree on every key they both see.
  std::uint64_t h = 0xcbf29ce484222325ULL ^ seed;
  if (is_ascii(key)) {
    for (const char c : key) h = fnv1a(h, static_cast<unsigned char>(ascii_lower(c)));
  } else {
    for (const char c : folded(key)) h = fnv1a(h, static_cast<unsigned char>(c));
  }
  return static_cast<std::size_t>(mix64(h));
}

struct BsonDocument::KeyIndex {
  // Per thread and random, so keys chosen to collide cannot slow lookups down.
  std::uint64_t seed = thread_seed();
  std::unordered_multimap<std::size_t, std::uint32_t> positions;
};

BsonDocument::BsonDocument() noexcept = default;

BsonDocument::BsonDocument(const BsonDocument& other)
    : entries_(other.entries_), index_(other.index_ ? std::make_unique<KeyIndex>(*other.index_) : nullptr) {}

BsonDocument::BsonDocument(BsonDocument&& other) noexcept
    : entries_(std::move(other.entries_)), index_(std::move(other.index_)) {
  other.entries_.clear();
}

BsonDocument::~BsonDocument() = default;

BsonDocument& BsonDocument::operator=(const BsonDocument& other) {
  if (this != &other) {
    BsonDocument copy(other);
    *this = std::move(copy);
  }
  return *this;
}

BsonDocument& BsonDocument::operator=(BsonDocument&& other) noexcept {
  if (this != &other) {
    // Take `other` apart before the old entries go: it may be one of them.
    BsonDocument taken(std::move(other));
    entries_ = std::move(taken.entries_);
    index_ = std::move(taken.index_);
  }
  return *this;
}

std::optional<std::size_t> BsonDocument::find(std::string_view key) const {
  if (!index_) {
    for (std::size_t i = 0; i < entries_.size(); ++i) {
      if (eq_ignore_case(entries_[i].key, key)) return i;
    }
    return std::nullopt;
  }
  const auto [first, last] = index_->positions.equal_range(hash_ignore_case(key, index_->seed));
  for (auto it = first; it != last; ++it) {
    if (eq_ignore_case(entries_[it->second].key, key)) return it->second;
  }
  return std::nullopt;
}

void BsonDocument::index_entry(std::size_t position) {
  if (entries_.size() <= kIndexThreshold) return;
  if (!index_) {
    rebuild_index();
    return;
  }
  index_->positions.emplace(hash_ignore_case(entries_[position].key, index_->seed),
                            static_cast<std::uint32_t>(position));
}

void BsonDocument::rebuild_index() {
  if (entries_.size() <= kIndexThreshold) {
    index_.reset();
    return;
  }
  if (!index_) index_ = std::make_unique<KeyIndex>();
  auto& positions = index_->positions;
  positions.clear();
  positions.reserve(entries_.size());
  for (std::size_t i = 0; i < entries_.size(); ++i) {
    positions.emplace(hash_ignore_case(entries_[i].key, index_->seed), static_cast<std::uint32_t>(i));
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

BsonDocument::Entry& detail::DocumentBuilder::emplace_last(BsonDocument& document) {
  return document.entries_.emplace_back();
}

bool detail::DocumentBuilder::keep_last(BsonDocument& document, bool all_ascii) {
  const auto& entries = document.entries_;
  const std::size_t last = entries.size() - 1;
  const std::string& key = entries[last].key;
  if (document.index_) {
    // The hash index does not hold the last entry yet.
    if (document.find(key)) return false;
  } else if (all_ascii) {
    // Without a byte above 0x7F the folded keys are the ASCII-lowered bytes,
    // so keys of different lengths always differ.
    for (std::size_t e = 0; e < last; ++e) {
      const std::string& other = entries[e].key;
      if (other.size() != key.size()) continue;
      bool same = true;
      for (std::size_t i = 0; i < key.size() && same; ++i) same = ascii_lower(other[i]) == ascii_lower(key[i]);
      if (same) return false;
    }
  } else {
    for (std::size_t e = 0; e < last; ++e) {
      if (eq_ignore_case(entries[e].key, key)) return false;
    }
  }
  document.index_entry(last);
  return true;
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
