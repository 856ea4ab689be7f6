#include "litedb/bson/object_id.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <random>

#include <unistd.h>

#include "base/hex.hpp"
#include "base/little_endian.hpp"
#include "base/random.hpp"

namespace litedb::bson {

namespace detail {

void random_bytes(std::uint8_t* out, std::size_t size) {
  if (base::fill_random(std::span<std::uint8_t>(out, size))) return;
  // The shared generator only fails when it cannot be seeded at all; the
  // kernel's source behind random_device is still the best there is then.
  std::random_device device;
  for (std::size_t i = 0; i < size; ++i) out[i] = static_cast<std::uint8_t>(device());
}

}  // namespace detail

namespace {
std::atomic<std::uint32_t> g_object_id_counter{0};
}

std::uint32_t ObjectId::process_random() {
  static const std::uint32_t value = [] {
    std::uint8_t b[4];
    detail::random_bytes(b, sizeof b);
    return base::le::load_u32(b) & 0xFFFFFFu;
  }();
  return value;
}

ObjectId ObjectId::from_parts(std::uint32_t seconds, std::uint32_t random24, std::uint32_t pid,
                              std::uint32_t counter) {
  Bytes b{};
  b[0] = static_cast<std::uint8_t>(seconds >> 24);
  b[1] = static_cast<std::uint8_t>(seconds >> 16);
  b[2] = static_cast<std::uint8_t>(seconds >> 8);
  b[3] = static_cast<std::uint8_t>(seconds);
  b[4] = static_cast<std::uint8_t>(random24 >> 16);
  b[5] = static_cast<std::uint8_t>(random24 >> 8);
  b[6] = static_cast<std::uint8_t>(random24);
  b[7] = static_cast<std::uint8_t>(pid >> 8);
  b[8] = static_cast<std::uint8_t>(pid);
  b[9] = static_cast<std::uint8_t>(counter >> 16);
  b[10] = static_cast<std::uint8_t>(counter >> 8);
  b[11] = static_cast<std::uint8_t>(counter);
  return ObjectId(b);
}

ObjectId ObjectId::generate() {
  const auto seconds =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  const std::uint32_t counter = g_object_id_counter.fetch_add(1, std::memory_order_relaxed);
  return from_parts(static_cast<std::uint32_t>(seconds), process_random(), static_cast<std::uint32_t>(::getpid()),
                    counter);
}

namespace {
// Bytes [at, at + n) as one big-endian number.
std::uint32_t big_endian(const ObjectId::Bytes& b, std::size_t at, std::size_t n) {
  std::uint32_t v = 0;
  for (std::size_t i = at; i < at + n; ++i) v = v << 8 | b[i];
  return v;
}
}  // namespace

std::strong_ordering operator<=>(const ObjectId& a, const ObjectId& b) {
  const auto& x = a.bytes();
  const auto& y = b.bytes();
  const auto time = [](const ObjectId::Bytes& p) { return static_cast<std::int32_t>(big_endian(p, 0, 4)); };
  const auto pid = [](const ObjectId::Bytes& p) { return static_cast<std::int16_t>(big_endian(p, 7, 2)); };
  if (auto o = time(x) <=> time(y); o != 0) return o;
  if (auto o = big_endian(x, 4, 3) <=> big_endian(y, 4, 3); o != 0) return o;
  if (auto o = pid(x) <=> pid(y); o != 0) return o;
  return big_endian(x, 9, 3) <=> big_endian(y, 9, 3);
}

std::string ObjectId::to_hex() const { return base::to_hex(std::span<const std::uint8_t>(bytes_)); }
std::string ObjectId::debug_string() const { return "ObjectId(" + to_hex() + ")"; }

Guid Guid::generate() {
  Bytes b{};
  detail::random_bytes(b.data(), b.size());
  b[6] = static_cast<std::uint8_t>((b[6] & 0x0F) | 0x40);
  b[8] = static_cast<std::uint8_t>((b[8] & 0x3F) | 0x80);
  return Guid(b);
}

std::strong_ordering operator<=>(const Guid& a, const Guid& b) {
  const auto& x = a.bytes();
  const auto& y = b.bytes();
  if (auto o = base::le::load_u32(x.data()) <=> base::le::load_u32(y.data()); o != 0) return o;
  if (auto o = base::le::load_u16(x.data() + 4) <=> base::le::load_u16(y.data() + 4); o != 0) return o;
  if (auto o = base::le::load_u16(x.data() + 6) <=> base::le::load_u16(y.data() + 6); o != 0) return o;
  return std::lexicographical_compare_three_way(x.begin() + 8, x.end(), y.begin() + 8, y.end());
}

std::string Guid::to_hex() const { return base::to_hex(std::span<const std::uint8_t>(bytes_)); }
std::string Guid::debug_string() const { return "Guid(" + to_hex() + ")"; }

}  // namespace litedb::bson
