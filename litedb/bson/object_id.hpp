#pragma once
// The two identifier payloads of BSON values: ObjectId (the default automatic
// document id) and Guid (the other automatic id kind). Both are kept, written
// and compared exactly as stored.

#include <array>
#include <compare>
#include <cstdint>
#include <string>

namespace litedb::bson {

class ObjectId {
 public:
  using Bytes = std::array<std::uint8_t, 12>;

  constexpr ObjectId() = default;
  constexpr explicit ObjectId(const Bytes& bytes) : bytes_(bytes) {}

  // Seconds since the Unix epoch (big-endian), a per-process random 24-bit
  // value, the low 16 bits of the process id and the low 24 bits of a
  // process-wide counter. Thread-safe; ids of one process and one second
  // increase with the counter.
  static ObjectId generate();
  // The byte layout of generate() for given parts; only the low bits that the
  // layout holds are kept.
  static ObjectId from_parts(std::uint32_t seconds, std::uint32_t random24, std::uint32_t pid, std::uint32_t counter);
  // The per-process random value, drawn once on first use.
  static std::uint32_t process_random();

  const Bytes& bytes() const { return bytes_; }
  // 24 lower-case hexadecimal digits.
  std::string to_hex() const;
  // "ObjectId(<hex>)".
  std::string debug_string() const;

  friend constexpr auto operator<=>(const ObjectId&, const ObjectId&) = default;

 private:
  Bytes bytes_{};
};

class Guid {
 public:
  using Bytes = std::array<std::uint8_t, 16>;

  constexpr Guid() = default;
  constexpr explicit Guid(const Bytes& bytes) : bytes_(bytes) {}

  // A random version-4 id (RFC 4122 variant bits), from a cryptographically
  // strong generator seeded by the operating system.
  static Guid generate();

  const Bytes& bytes() const { return bytes_; }
  // 32 lower-case hexadecimal digits of the stored bytes, no dashes.
  std::string to_hex() const;
  // "Guid(<hex>)".
  std::string debug_string() const;

  friend constexpr auto operator<=>(const Guid&, const Guid&) = default;

 private:
  Bytes bytes_{};
};

namespace detail {
// Fills `out` from the operating system's strong random source.
void random_bytes(std::uint8_t* out, std::size_t size);
}  // namespace detail

}  // namespace litedb::bson
