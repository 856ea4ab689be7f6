#include "litedb/bson/object_id.hpp"

#include <algorithm>
#include <atomic>
#include <bit>
#include <chrono>
#include <cstring>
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

ObjectId ObjectId::from_parts(std::uint32_t seconds, std::uint32_t random24, std::uint32_t pid, std::uint32_t counter) {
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
// The bytes as two big-endian numbers whose unsigned order is the order of
// the parts: the time (signed), the machine (unsigned), the process id
// (signed) and the counter (unsigned) follow one another in that order, so
// flipping the sign bits of the two signed parts is all it takes.
struct OrderKey {
  std::uint64_t high;  // bytes 0..7
  std::uint32_t low;   // bytes 8..11
};
OrderKey order_key(const ObjectId::Bytes& b) {
  std::uint64_t high;
  std::uint32_t low;
  std::memcpy(&high, b.data(), sizeof high);
  std::memcpy(&low, b.data() + 8, sizeof low);
  if constexpr (std::endian::native == std::endian::little) {
    high = std::byteswap(high);
    low = std::byteswap(low);
  }
  return {high ^ 0x8000000000000080ull, low};
}
}  // namespace

std::strong_ordering operator<=>(const ObjectId& a, const ObjectId& b) {
  const OrderKey x = order_key(a.bytes());
  const OrderKey y = order_key(b.bytes());
  if (auto o = x.high <=> y.high; o != 0) return o;
  return x.low <=> y.low;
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
