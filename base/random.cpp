/*
 * Fills buffers from OpenSSL's generator and builds version 4 UUIDs on top. Each UUID form draws
 * its 16 bytes through fill_random, so a generator failure travels up as the error and no partly
 * filled value is handed out.
 */
#include "base/random.hpp"

#include <algorithm>
#include <climits>

#include <fmt/format.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/rand.h>

#include "base/hex.hpp"

namespace base {

IoResult<void> fill_random(std::span<std::uint8_t> out) {
  // RAND_bytes takes an int length.
  constexpr std::size_t kChunk = 1 << 20;
  while (!out.empty()) {
    // Capping each request at 1 MiB keeps the cast to int below from overflowing. On failure,
    // chunks already written stay in the caller's buffer.
    const std::size_t n = std::min(out.size(), kChunk);
    if (RAND_bytes(out.data(), static_cast<int>(n)) != 1) {
      char text[256] = "no OpenSSL error queued";
      if (unsigned long code = ERR_get_error(); code != 0) ERR_error_string_n(code, text, sizeof text);
      return io_error(IoErrorKind::Other, fmt::format("secure random generator failed: {}", text));
    }
    out = out.subspan(n);
  }
  return {};
}

IoResult<std::vector<std::uint8_t>> random_bytes(std::size_t count) {
  std::vector<std::uint8_t> out(count);
  if (auto filled = fill_random(out); !filled) return std::unexpected(filled.error());
  return out;
}

IoResult<Uuid> random_uuid() {
  Uuid uuid{};
  if (auto filled = fill_random(uuid); !filled) return std::unexpected(filled.error());
  // The upper four bits become 0100 and the lower four stay random: 0xAB turns into 0x4B. Byte 8
  // below keeps six random bits: 0xFF turns into 0xBF.
  uuid[6] = static_cast<std::uint8_t>((uuid[6] & 0x0F) | 0x40);
  uuid[8] = static_cast<std::uint8_t>((uuid[8] & 0x3F) | 0x80);
  return uuid;
}

std::string format_uuid(const Uuid& uuid) {
  const std::string hex = to_hex(uuid);
  return fmt::format("{}-{}-{}-{}-{}", hex.substr(0, 8), hex.substr(8, 4), hex.substr(12, 4), hex.substr(16, 4),
                     hex.substr(20));
}

IoResult<std::string> uuid_v4() {
  auto uuid = random_uuid();
  if (!uuid) return std::unexpected(uuid.error());
  return format_uuid(*uuid);
}

IoResult<std::string> uuid_v4_hex() {
  auto uuid = random_uuid();
  if (!uuid) return std::unexpected(uuid.error());
  return to_hex(*uuid);
}

bool constant_time_equal(std::string_view a, std::string_view b) {
  // CRYPTO_memcmp reads the same count from both sides, so the lengths must match first.
  if (a.size() != b.size()) return false;
  return a.empty() || CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

}  // namespace base
