#pragma once
// The two identifier payloads of BSON values: ObjectId (the default automatic
// document id) and Guid (the other automatic id kind). Both are kept and
// written exactly as stored, and ordered as the other engine orders them, so
// an index we write is in the order its lookups expect.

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

  friend constexpr bool operator==(const ObjectId&, const ObjectId&) = default;
  // The creation time (bytes 0-3, big-endian) as a signed 32-bit number, so
  // times from 2038 on sort first; then the random part (4-6), the process id
  // (7-8, big-endian) as a signed 16-bit number, and the counter (9-11).
  friend std::strong_ordering operator<=>(const ObjectId& a, const ObjectId& b);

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

  friend constexpr bool operator==(const Guid&, const Guid&) = default;
  // The fields of the stored (mixed-endian) layout as numbers: bytes 0-3 as a
  // little-endian unsigned 32-bit number, bytes 4-5 and 6-7 each as a
  // little-endian unsigned 16-bit number, then bytes 8-15 in order. This is
  // the order of the canonical text "00112233-4455-6677-8899-aabbccddeeff".
  friend std::strong_ordering operator<=>(const Guid& a, const Guid& b);

 private:
  Bytes bytes_{};
};

namespace detail {
// Fills `out` from the operating system's strong random source.
void random_bytes(std::uint8_t* out, std::size_t size);
}  // namespace detail

}  // namespace litedb::bson
