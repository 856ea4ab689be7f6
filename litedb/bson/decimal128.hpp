#pragma once
// A decimal number of the database file: a 96-bit unsigned mantissa, a scale of
// 0..28 decimal places and a sign; value = (-1)^sign * mantissa / 10^scale.
// Different forms of one value (1.5 and 1.50, 0 and -0) stay distinct in storage
// and text but compare equal. Arithmetic keeps as many digits as fit and drops
// the rest; it never switches to an approximate representation.

#include <array>
#include <compare>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace litedb::bson {

// Why a number operation gave no result. The message is one of the fixed texts
// ("decimal overflow", "divide by zero", ...); it always points at static storage.
struct ArithmeticError {
  std::string_view message;
  friend bool operator==(const ArithmeticError&, const ArithmeticError&) = default;
};

class Decimal128 {
 public:
  static constexpr std::uint8_t kMaxScale = 28;

  // Zero, scale 0, positive.
  constexpr Decimal128() = default;

  // Fails with "Mantissa is too big" when `hi` needs more than 32 bits and with
  // "Exponent is too big" when the scale is 29 or more.
  static std::expected<Decimal128, ArithmeticError> make(std::uint64_t lo, std::uint64_t hi, std::uint32_t scale,
                                                         bool negative);

  static Decimal128 from_i64(std::int64_t value);
  static Decimal128 from_i32(std::int32_t value) { return from_i64(value); }
  // At most 15 significant digits. No result for NaN, the infinities and
  // magnitudes of 2^96 or more; magnitudes below 2^-95 become zero.
  static std::optional<Decimal128> from_f64(double value);

  // The 16 bytes of the file: low 64 mantissa bits, high 32 bits (both
  // little-endian), then the flags word (scale in bits 16..23, sign in bit 31).
  std::array<std::uint8_t, 16> to_bytes() const;
  // nullopt when the flags word has other bits set or the scale is above 28.
  static std::optional<Decimal128> from_bytes(const std::array<std::uint8_t, 16>& bytes);

  std::uint64_t mantissa_lo() const { return lo_; }
  std::uint32_t mantissa_hi() const { return hi_; }
  std::uint8_t scale() const { return scale_; }
  bool is_negative() const { return negative_; }
  bool is_zero() const { return lo_ == 0 && hi_ == 0; }

  Decimal128 negated() const {
    Decimal128 r = *this;
    r.negative_ = !r.negative_;
    return r;
  }

  // Numeric order: scale and the sign of zero do not matter.
  static std::strong_ordering cmp(const Decimal128& a, const Decimal128& b);
  friend bool operator==(const Decimal128& a, const Decimal128& b) { return cmp(a, b) == 0; }
  friend std::strong_ordering operator<=>(const Decimal128& a, const Decimal128& b) { return cmp(a, b); }
  // Same mantissa, scale and sign: the stored form, not the value.
  bool same_representation(const Decimal128& other) const {
    return lo_ == other.lo_ && hi_ == other.hi_ && scale_ == other.scale_ && negative_ == other.negative_;
  }

  static std::expected<Decimal128, ArithmeticError> add(const Decimal128& a, const Decimal128& b);
  static std::expected<Decimal128, ArithmeticError> sub(const Decimal128& a, const Decimal128& b) {
    return add(a, b.negated());
  }
  static std::expected<Decimal128, ArithmeticError> mul(const Decimal128& a, const Decimal128& b);
  static std::expected<Decimal128, ArithmeticError> div(const Decimal128& a, const Decimal128& b);

  // The integer part (truncated toward zero), or nullopt when it does not fit.
  std::optional<std::int64_t> to_i64() const;

  // "-1.50", "0.005", "-0": trailing zeros stay, "-" whenever the sign is set.
  std::string to_string() const;
  // "Decimal128(" + 32 lower-case hex digits of to_bytes() + ")".
  std::string debug_string() const;

 private:
  constexpr Decimal128(std::uint64_t lo, std::uint32_t hi, std::uint8_t scale, bool negative)
      : lo_(lo), hi_(hi), scale_(scale), negative_(negative) {}
  friend struct DecimalBuilder;

  std::uint64_t lo_ = 0;
  std::uint32_t hi_ = 0;
  std::uint8_t scale_ = 0;
  bool negative_ = false;
};

}  // namespace litedb::bson
