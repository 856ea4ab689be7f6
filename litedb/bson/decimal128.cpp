/*
 * Does decimal arithmetic and conversions on a 96-bit mantissa, a sign and a scale, the value
 * being the mantissa divided by 10^scale. Operations widen mantissas to 192-bit integers,
 * calculate there, drop fractional digits until the result is below 2^96 again, and pack it
 * through DecimalBuilder. reduce does this with half-to-even rounding for mul and one path of add;
 * div rounds by itself and the other paths of add truncate. Results that still don't fit come back
 * as an ArithmeticError. add_to and the multiplying helpers return an overflow flag, and callers
 * that ignore it rely on bounds on their operands.
 */
#include "litedb/bson/decimal128.hpp"

#include <bit>
#include <cmath>
#include <cstring>
#include <span>

#include "base/hex.hpp"
#include "base/little_endian.hpp"

namespace litedb::bson {

namespace {

// The message depends on the path taken: when no scale is left to give up, add reports kOverflows
// for equal scales, kExponentTooBig for unequal scales within 128 bits, and kOverflow through
// reduce.
constexpr ArithmeticError kMantissaTooBig{"Mantissa is too big"};
constexpr ArithmeticError kExponentTooBig{"Exponent is too big"};
constexpr ArithmeticError kOverflows{"decimal overflows"};
constexpr ArithmeticError kOverflow{"decimal overflow"};
constexpr ArithmeticError kDivideByZero{"divide by zero"};
constexpr ArithmeticError kScaleOverflow{"scale overflow"};

// 10^19 is the largest power of ten that fits 64 bits, which is why longer scalings go in steps of
// at most 19 digits.
constexpr std::uint64_t kPow10[20] = {
    1ULL,
    10ULL,
    100ULL,
    1000ULL,
    10000ULL,
    100000ULL,
    1000000ULL,
    10000000ULL,
    100000000ULL,
    1000000000ULL,
    10000000000ULL,
    100000000000ULL,
    1000000000000ULL,
    10000000000000ULL,
    100000000000000ULL,
    1000000000000000ULL,
    10000000000000000ULL,
    100000000000000000ULL,
    1000000000000000000ULL,
    10000000000000000000ULL,
};

// 64 x 64 -> 128 bits without a 128-bit type: four 32-bit partial products.
void mul64(std::uint64_t a, std::uint64_t b, std::uint64_t& hi, std::uint64_t& lo) {
  const std::uint64_t a0 = a & 0xFFFFFFFFu, a1 = a >> 32;
  const std::uint64_t b0 = b & 0xFFFFFFFFu, b1 = b >> 32;
  const std::uint64_t p00 = a0 * b0, p01 = a0 * b1, p10 = a1 * b0, p11 = a1 * b1;
  // Three terms below 2^32 cannot overflow 64 bits; the upper half of the sum is the carry into
  // hi.
  const std::uint64_t mid = (p00 >> 32) + (p01 & 0xFFFFFFFFu) + (p10 & 0xFFFFFFFFu);
  lo = (mid << 32) | (p00 & 0xFFFFFFFFu);
  hi = p11 + (p01 >> 32) + (p10 >> 32) + (mid >> 32);
}

// An unsigned 192-bit integer, least significant limb first.
struct U192 {
  std::uint64_t w[3] = {0, 0, 0};

  static U192 from_u96(std::uint64_t lo, std::uint32_t hi) {
    U192 r;
    r.w[0] = lo;
    r.w[1] = hi;
    return r;
  }
  static U192 from_u64(std::uint64_t v) {
    U192 r;
    r.w[0] = v;
    return r;
  }
  // bit must be 0..191. pow2(96), the first value too large for a mantissa, sets bit 32 of w[1].
  static U192 pow2(int bit) {
    U192 r;
    r.w[bit / 64] = std::uint64_t{1} << (bit % 64);
    return r;
  }

  bool is_zero() const { return (w[0] | w[1] | w[2]) == 0; }
  // Position of the highest set bit plus one, and 0 for zero.
  int bit_length() const {
    for (int i = 2; i >= 0; --i) {
      if (w[i] != 0) return i * 64 + (64 - std::countl_zero(w[i]));
    }
    return 0;
  }
  bool fits_u96() const { return w[2] == 0 && (w[1] >> 32) == 0; }
  bool is_odd() const { return (w[0] & 1) != 0; }

  friend std::strong_ordering operator<=>(const U192& a, const U192& b) {
    for (int i = 2; i >= 0; --i) {
      if (a.w[i] != b.w[i]) return a.w[i] <=> b.w[i];
    }
    return std::strong_ordering::equal;
  }
  // Declared separately because a hand-written <=> does not supply ==.
  friend bool operator==(const U192& a, const U192& b) = default;
};

// Returns true on a carry out of bit 191.
bool add_to(U192& a, const U192& b) {
  std::uint64_t carry = 0;
  for (int i = 0; i < 3; ++i) {
    const std::uint64_t s = a.w[i] + b.w[i];
    // At most one of the two carries can be set: if the first addition wraps, s is at most 2^64 -
    // 2, so adding a carry of 1 cannot wrap again.
    const std::uint64_t c1 = s < a.w[i] ? 1 : 0;
    const std::uint64_t t = s + carry;
    const std::uint64_t c2 = t < s ? 1 : 0;
    a.w[i] = t;
    carry = c1 | c2;
  }
  return carry != 0;
}

// a -= b, requires a >= b.
void sub_from(U192& a, const U192& b) {
  std::uint64_t borrow = 0;
  for (int i = 0; i < 3; ++i) {
    const std::uint64_t d = a.w[i] - b.w[i];
    const std::uint64_t b1 = a.w[i] < b.w[i] ? 1 : 0;
    const std::uint64_t t = d - borrow;
    const std::uint64_t b2 = d < borrow ? 1 : 0;
    a.w[i] = t;
    borrow = b1 | b2;
  }
}

// a *= m; returns true when the product leaves 192 bits.
bool mul_small(U192& a, std::uint64_t m) {
  std::uint64_t carry = 0;
  for (int i = 0; i < 3; ++i) {
    std::uint64_t hi = 0, lo = 0;
    mul64(a.w[i], m, hi, lo);
    lo += carry;
    // hi is at most 2^64 - 2 for a 64 by 64 bit product, so the increment cannot wrap.
    if (lo < carry) ++hi;
    a.w[i] = lo;
    carry = hi;
  }
  return carry != 0;
}

// a *= 10^k for any k >= 0; returns true on overflow of 192 bits.
bool mul_pow10(U192& a, int k) {
  bool overflow = false;
  while (k > 0) {
    const int step = k > 19 ? 19 : k;
    overflow |= mul_small(a, kPow10[step]);
    k -= step;
  }
  return overflow;
}

// The full product; returns true when it leaves 192 bits.
bool mul_full(const U192& a, const U192& b, U192& out) {
  std::uint64_t r[6] = {0, 0, 0, 0, 0, 0};
  for (int i = 0; i < 3; ++i) {
    std::uint64_t carry = 0;
    for (int j = 0; j < 3; ++j) {
      std::uint64_t hi = 0, lo = 0;
      mul64(a.w[i], b.w[j], hi, lo);
      lo += carry;
      if (lo < carry) ++hi;
      r[i + j] += lo;
      // Product, carry and the old limb together are at most 2^128 - 1, so both increments of hi
      // fit.
      if (r[i + j] < lo) ++hi;
      carry = hi;
    }
    for (int k = i + 3; carry != 0 && k < 6; ++k) {
      r[k] += carry;
      carry = r[k] < carry ? 1 : 0;
    }
  }
  out.w[0] = r[0];
  out.w[1] = r[1];
  out.w[2] = r[2];
  return (r[3] | r[4] | r[5]) != 0;
}

// a /= d for a divisor below 2^32; returns the remainder.
std::uint64_t div_small32(U192& a, std::uint32_t d) {
  std::uint64_t rem = 0;
  for (int i = 2; i >= 0; --i) {
    // rem is below d and so below 2^32. That keeps the shifted value within 64 bits and each
    // partial quotient within 32 bits.
    const std::uint64_t high = (rem << 32) | (a.w[i] >> 32);
    const std::uint64_t qh = high / d;
    rem = high % d;
    const std::uint64_t low = (rem << 32) | (a.w[i] & 0xFFFFFFFFu);
    const std::uint64_t ql = low / d;
    rem = low % d;
    a.w[i] = (qh << 32) | ql;
  }
  return rem;
}

// a /= 10^k for k <= 19; returns the remainder. The divisor is taken in steps
// below 2^32; the combined remainder stays exact.
std::uint64_t div_pow10(U192& a, int k) {
  std::uint64_t rem = 0;
  std::uint64_t weight = 1;
  while (k > 0) {
    const int step = k > 9 ? 9 : k;
    // Each remainder counts in units of the powers already divided out. 1234567890123 by 10^12:
    // the first step leaves 567890123 and quotient 1234, the second leaves 234, and 234 * 10^9 +
    // 567890123 = 234567890123. Beyond k = 19 the sum could leave 64 bits.
    rem += div_small32(a, static_cast<std::uint32_t>(kPow10[step])) * weight;
    weight *= kPow10[step];
    k -= step;
  }
  return rem;
}

// The top limb goes first, since each limb needs the high bit of the lower one before that is
// shifted. Bit 191 is lost.
void shift_left1(U192& a) {
  a.w[2] = (a.w[2] << 1) | (a.w[1] >> 63);
  a.w[1] = (a.w[1] << 1) | (a.w[0] >> 63);
  a.w[0] <<= 1;
}

// Long division for the few full-width divisions (mantissa by mantissa).
void divmod(const U192& n, const U192& d, U192& q, U192& r) {
  // The outputs are cleared before n and d are read, so they must not be the same objects as the
  // inputs. d must not be zero; div checks that before it calls.
  q = U192{};
  r = U192{};
  for (int bit = n.bit_length() - 1; bit >= 0; --bit) {
    shift_left1(r);
    r.w[0] |= (n.w[bit / 64] >> (bit % 64)) & 1;
    shift_left1(q);
    // r was below d before the shift, so it is below 2d now and one subtraction restores r < d.
    if (r >= d) {
      sub_from(r, d);
      q.w[0] |= 1;
    }
  }
}

// A signed magnitude; exact for everything the operations below form.
struct Signed {
  bool negative = false;
  U192 mag;
};

// Equal signs add the magnitudes; otherwise the smaller is taken from the larger, whose sign wins.
// The carry of add_to can be ignored because add passes magnitudes below 2^190. A zero result is
// made non-negative.
Signed signed_add(const Signed& a, const Signed& b) {
  Signed r;
  if (a.negative == b.negative) {
    r.negative = a.negative;
    r.mag = a.mag;
    add_to(r.mag, b.mag);
  } else if (a.mag >= b.mag) {
    r.negative = a.negative;
    r.mag = a.mag;
    sub_from(r.mag, b.mag);
  } else {
    r.negative = b.negative;
    r.mag = b.mag;
    sub_from(r.mag, a.mag);
  }
  if (r.mag.is_zero()) r.negative = false;
  return r;
}

// Whether the value fits a two's-complement 128-bit integer.
bool fits_i128(const Signed& v) {
  // As in two's complement, -2^127 fits but +2^127 does not.
  const U192 limit = U192::pow2(127);
  return v.mag < limit || (v.negative && v.mag == limit);
}

// Rounds toward minus infinity where C++ division rounds toward zero: floor_div(-77, 256) is -1,
// not 0.
int floor_div(int a, int b) {
  int q = a / b;
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}

struct Reduced {
  U192 mag;
  int scale;
};

// Brings a 192-bit magnitude to at most 96 bits and the scale to at most 28,
// rounding half to even over every dropped digit.
std::expected<Reduced, ArithmeticError> reduce(U192 mag, int scale) {
  const int z = 192 - mag.bit_length();
  // 77/256 is just under log10(2), so k + 1 is a low estimate of the digits that must go. 97 bits
  // give z = 95, k = 0 and one digit; 192 bits give k = 28 and 29 digits. With k >= scale there
  // are not enough fractional digits to drop.
  const int k = floor_div(7315 - 77 * z, 256);
  if (k >= scale) return std::unexpected(kOverflow);
  int d = std::max(scale - 28, k + 1);
  if (d < 0) d = 0;

  std::uint64_t last_rem = 0;
  std::uint64_t last_div = 1;
  bool sticky = false;
  int left = d;
  while (left > 0) {
    const int step = left > 19 ? 19 : left;
    // Only the latest remainder is kept for rounding. sticky remembers whether anything below it
    // was non-zero, so an apparent tie with lower digits behind it still rounds up.
    sticky |= last_rem != 0;
    last_rem = div_pow10(mag, step);
    last_div = kPow10[step];
    left -= step;
  }
  scale -= d;

  // The estimate can be one digit short, so drop more until the mantissa fits. At scale 0 the next
  // digit would belong to the integer part.
  while (!mag.fits_u96()) {
    if (scale == 0) return std::unexpected(kOverflow);
    sticky |= last_rem != 0;
    last_rem = div_pow10(mag, 1);
    last_div = 10;
    --scale;
  }

  if (last_div > 1) {
    // last_div is a power of ten here and so even, which makes half exact. Dropping one digit, 125
    // leaves 12 with remainder 5 and stays at 12, while 135 leaves 13 and becomes 14.
    const std::uint64_t half = last_div / 2;
    if (last_rem > half || (last_rem == half && (sticky || mag.is_odd()))) {
      add_to(mag, U192::from_u64(1));
    }
  }

  if (!mag.fits_u96()) {
    // Only 2^96 itself can get here.
    if (scale == 0) return std::unexpected(kOverflow);
    // 2^96 ends in the digit 6, so this rounds up to 7922816251426433759354395034.
    const std::uint64_t rem = div_pow10(mag, 1);
    if (rem > 5 || (rem == 5 && mag.is_odd())) add_to(mag, U192::from_u64(1));
    --scale;
  }
  return Reduced{mag, scale};
}

// Divides a signed magnitude by 10, truncating toward zero.
void trunc_div10(Signed& v) {
  div_pow10(v.mag, 1);
  if (v.mag.is_zero()) v.negative = false;
}

}  // namespace

// Builds results from 192-bit intermediates; a friend, so it may use the private
// constructor.
struct DecimalBuilder {
  // The casts cut off everything above 96 bits without notice, so callers must first make sure
  // that the magnitude fits and the scale is in range.
  static Decimal128 build(const U192& mag, int scale, bool negative) {
    return Decimal128(mag.w[0], static_cast<std::uint32_t>(mag.w[1]), static_cast<std::uint8_t>(scale), negative);
  }
  static U192 mag(const Decimal128& d) { return U192::from_u96(d.lo_, d.hi_); }
  static Signed signed_mag(const Decimal128& d) { return Signed{d.negative_ && !d.is_zero(), mag(d)}; }
};

// The checked way in from separate parts: hi may use only its low 32 bits, although it is passed
// as 64. A zero mantissa keeps the scale and sign it is given.
std::expected<Decimal128, ArithmeticError> Decimal128::make(std::uint64_t lo, std::uint64_t hi, std::uint32_t scale,
                                                            bool negative) {
  if (hi > 0xFFFFFFFFu) return std::unexpected(kMantissaTooBig);
  if (scale > kMaxScale) return std::unexpected(kExponentTooBig);
  return Decimal128(lo, static_cast<std::uint32_t>(hi), static_cast<std::uint8_t>(scale), negative);
}

Decimal128 Decimal128::from_i64(std::int64_t value) {
  const bool negative = value < 0;
  // Negating through unsigned arithmetic keeps INT64_MIN defined.
  const std::uint64_t mag = negative ? (~static_cast<std::uint64_t>(value) + 1) : static_cast<std::uint64_t>(value);
  return Decimal128(mag, 0, 0, negative);
}

// Keeps 15 significant decimal digits, fewer for tiny values since the scale stops at 28. 0.5 is
// scaled by 10^14 to 5e13, then once more to 5e14 with w = 15; removing 14 trailing zeros leaves
// mantissa 5 and scale 1.
std::optional<Decimal128> Decimal128::from_f64(double value) {
  static constexpr double kPow10Double[29] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,
                                              1e10, 1e11, 1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19,
                                              1e20, 1e21, 1e22, 1e23, 1e24, 1e25, 1e26, 1e27, 1e28};
  const std::uint64_t bits = std::bit_cast<std::uint64_t>(value);
  const int exponent = static_cast<int>((bits >> 52) & 0x7FF);
  const bool negative = (bits >> 63) != 0;
  // 1118 is the biased exponent of 2^95, so this refuses magnitudes from 2^96 up, and also
  // infinities and NaN, whose exponent is 2047.
  if (exponent > 1118) return std::nullopt;
  // These magnitudes are below 2^-95, about 2.5e-29, which is less than half of 10^-28 and rounds
  // to zero.
  if (exponent <= 927) return Decimal128();

  // 19728/65536 approximates log10(2) and 20162016 is 19728 * 1022, so p estimates the decimal
  // exponent from the upper end of the binary range. It can be one too high, which the check
  // against 1e14 below corrects.
  const int p = floor_div(exponent * 19728 - 20162016, 65536);
  int w = 14 - p;
  if (p <= -14) w = 28;

  const double magnitude = std::fabs(value);
  double scaled;
  // Such a value already has 15 integer digits. Dividing it by ten and multiplying it back could
  // round it twice.
  if (p == 15 && magnitude < 1e15) {
    scaled = magnitude;
    w = 0;
  } else if (w >= 0) {
    scaled = magnitude * kPow10Double[w];
  } else {
    scaled = magnitude / kPow10Double[-w];
  }
  if (w < 28 && scaled < 1e14) {
    scaled *= 10.0;
    ++w;
  }
  // The default floating-point environment rounds to nearest, ties to even.
  const double rounded = std::nearbyint(scaled);
  // Below 10^16, so the conversion is exact and in range.
  std::uint64_t m = static_cast<std::uint64_t>(rounded);
  if (m == 0) return Decimal128();

  if (w < 0) {
    // For large values the digits are scaled back up: 1e20 has w = -6, so m = 10^14 is multiplied
    // by 10^6.
    U192 mag = U192::from_u64(m);
    mul_pow10(mag, -w);
    if (!mag.fits_u96()) return std::nullopt;
    return DecimalBuilder::build(mag, 0, negative);
  }
  while (w > 0 && m % 10 == 0) {
    m /= 10;
    --w;
  }
  return Decimal128(m, 0, static_cast<std::uint8_t>(w), negative);
}

// Little-endian layout: mantissa in bytes 0 to 11, then a flags word with the scale in bits 16 to
// 23 and the sign in bit 31. from_bytes reads the same layout.
std::array<std::uint8_t, 16> Decimal128::to_bytes() const {
  std::array<std::uint8_t, 16> out{};
  base::le::store_u64(out.data(), lo_);
  base::le::store_u32(out.data() + 8, hi_);
  const std::uint32_t flags = (static_cast<std::uint32_t>(scale_) << 16) | (negative_ ? 0x80000000u : 0u);
  base::le::store_u32(out.data() + 12, flags);
  return out;
}

std::optional<Decimal128> Decimal128::from_bytes(const std::array<std::uint8_t, 16>& bytes) {
  const std::uint64_t lo = base::le::load_u64(bytes.data());
  const std::uint32_t hi = base::le::load_u32(bytes.data() + 8);
  const std::uint32_t flags = base::le::load_u32(bytes.data() + 12);
  // Any flag bit outside scale and sign makes the bytes invalid.
  if ((flags & ~0x80FF0000u) != 0) return std::nullopt;
  const std::uint32_t scale = (flags >> 16) & 0xFF;
  if (scale > kMaxScale) return std::nullopt;
  return Decimal128(lo, hi, static_cast<std::uint8_t>(scale), (flags & 0x80000000u) != 0);
}

// Compares by value, so 1.0 equals 1.00 and zeros are equal whatever their sign or scale. The
// operand with the smaller scale is scaled up: 1.5 against 1.25 becomes 150 against 125.
std::strong_ordering Decimal128::cmp(const Decimal128& a, const Decimal128& b) {
  const bool a_zero = a.is_zero(), b_zero = b.is_zero();
  if (a_zero && b_zero) return std::strong_ordering::equal;
  if (b_zero) return a.negative_ ? std::strong_ordering::less : std::strong_ordering::greater;
  if (a_zero) return b.negative_ ? std::strong_ordering::greater : std::strong_ordering::less;
  if (a.negative_ != b.negative_) return a.negative_ ? std::strong_ordering::less : std::strong_ordering::greater;

  U192 ma = DecimalBuilder::mag(a);
  U192 mb = DecimalBuilder::mag(b);
  std::strong_ordering magnitude = std::strong_ordering::equal;
  if (a.scale_ < b.scale_) {
    mul_pow10(ma, b.scale_ - a.scale_);
    // Past 96 bits the scaled operand is larger than any mantissa, which settles the comparison.
    magnitude = ma.fits_u96() ? (ma <=> mb) : std::strong_ordering::greater;
  } else if (b.scale_ < a.scale_) {
    mul_pow10(mb, a.scale_ - b.scale_);
    magnitude = mb.fits_u96() ? (ma <=> mb) : std::strong_ordering::less;
  } else {
    magnitude = ma <=> mb;
  }
  // The signs are equal from here on, so for two negatives the order of the magnitudes is
  // reversed.
  if (!a.negative_) return magnitude;
  if (magnitude == std::strong_ordering::less) return std::strong_ordering::greater;
  if (magnitude == std::strong_ordering::greater) return std::strong_ordering::less;
  return std::strong_ordering::equal;
}

std::expected<Decimal128, ArithmeticError> Decimal128::add(const Decimal128& a, const Decimal128& b) {
  // The sign of a zero mantissa takes no part in the sum.
  const Signed sa = DecimalBuilder::signed_mag(a);
  const Signed sb = DecimalBuilder::signed_mag(b);
  const U192 limit96 = U192::pow2(96);

  if (a.scale_ == b.scale_) {
    Signed sum = signed_add(sa, sb);
    int scale = a.scale_;
    // The sum of two mantissas is below 2^97, so dropping one digit is enough. It is cut off, not
    // rounded.
    if (sum.mag >= limit96) {
      if (scale == 0) return std::unexpected(kOverflows);
      trunc_div10(sum);
      --scale;
    }
    return DecimalBuilder::build(sum.mag, scale, sum.negative);
  }

  // The operand with the smaller scale is brought to the larger one: 1.5 + 1.25 becomes 150 + 125
  // = 275 at scale 2.
  const bool a_smaller = a.scale_ < b.scale_;
  Signed small = a_smaller ? sa : sb;
  Signed other = a_smaller ? sb : sa;
  int scale = a_smaller ? b.scale_ : a.scale_;
  const int k = scale - (a_smaller ? a.scale_ : b.scale_);
  mul_pow10(small.mag, k);  // below 2^190: no overflow

  if (fits_i128(small)) {
    Signed sum = signed_add(small, other);
    if (!fits_i128(sum)) {
      // Each operand loses its last digit before they are added again. The scales differ, so the
      // larger one is at least 1 and can be lowered.
      trunc_div10(small);
      trunc_div10(other);
      sum = signed_add(small, other);
      --scale;
    }
    while (sum.mag >= limit96) {
      if (scale == 0) return std::unexpected(kExponentTooBig);
      trunc_div10(sum);
      --scale;
    }
    return DecimalBuilder::build(sum.mag, scale, sum.negative);
  }

  // Beyond 128 bits the exact sum goes through reduce, which rounds half to even where the branch
  // above truncates.
  const Signed sum = signed_add(small, other);
  auto reduced = reduce(sum.mag, scale);
  if (!reduced) return std::unexpected(reduced.error());
  return DecimalBuilder::build(reduced->mag, reduced->scale, sum.negative && !reduced->mag.is_zero());
}

std::expected<Decimal128, ArithmeticError> Decimal128::mul(const Decimal128& a, const Decimal128& b) {
  U192 product;
  mul_full(DecimalBuilder::mag(a), DecimalBuilder::mag(b), product);  // 96 x 96 bits: fits
  const int scale = a.scale_ + b.scale_;
  const bool negative = a.negative_ != b.negative_;
  // 1.5 * 0.25 takes this way: 15 * 25 = 375 at scale 3. Otherwise the scale can reach 56, and
  // reduce brings it down to 28.
  if (scale < 28 && product.fits_u96()) return DecimalBuilder::build(product, scale, negative);
  auto reduced = reduce(product, scale);
  if (!reduced) return std::unexpected(reduced.error());
  return DecimalBuilder::build(reduced->mag, reduced->scale, negative);
}

// Schoolbook long division: an integer quotient first, then one decimal digit per round from the
// remainder. 1 / 8 starts with q = 0 and r = 1, then gains 1, 2 and 5, giving 125 at scale 3.
std::expected<Decimal128, ArithmeticError> Decimal128::div(const Decimal128& a, const Decimal128& b) {
  if (b.is_zero()) return std::unexpected(kDivideByZero);
  const U192 divisor = DecimalBuilder::mag(b);
  U192 q, r;
  divmod(DecimalBuilder::mag(a), divisor, q, r);
  int scale = static_cast<int>(a.scale_) - static_cast<int>(b.scale_);
  const bool negative = a.negative_ != b.negative_;

  if (r.is_zero()) {
    if (scale >= 0) return DecimalBuilder::build(q, scale, negative);
    // A negative scale means missing integer zeros: 6 / 0.2 gives 3 at scale -1, so 30. Trailing
    // zeros stay on this exact path: 6.0 / 2 gives 3.0.
    mul_pow10(q, -scale);
    if (!q.fits_u96()) return std::unexpected(kOverflow);
    return DecimalBuilder::build(q, 0, negative);
  }

  // A negative scale must rise to 0 even after the remainder is used up. The break leaves q and r
  // as they were before the digit that did not fit, so the rounding below still matches them.
  while ((scale < 0 || !r.is_zero()) && scale < 28) {
    U192 r10 = r;
    mul_small(r10, 10);
    U192 digit, rest;
    divmod(r10, divisor, digit, rest);
    U192 next = q;
    mul_small(next, 10);
    add_to(next, digit);
    if (!next.fits_u96()) break;
    q = next;
    r = rest;
    ++scale;
  }
  if (scale < 0) return std::unexpected(kScaleOverflow);

  // Half to even on what is left: compare 2r with the divisor.
  U192 twice = r;
  // For 2 / 3 the remainder stays 2, and 4 > 3 rounds the last digit up to 7; for 1 / 3, 2 < 3
  // leaves it at 3.
  shift_left1(twice);
  const auto half = twice <=> divisor;
  if (half == std::strong_ordering::greater || (half == std::strong_ordering::equal && q.is_odd())) {
    add_to(q, U192::from_u64(1));
    if (!q.fits_u96()) {
      if (scale == 0) return std::unexpected(kOverflow);
      const std::uint64_t rem = div_pow10(q, 1);
      if (rem >= 5) add_to(q, U192::from_u64(1));
      --scale;
    }
  }
  while (scale > 0) {
    // Tried on a copy, because div_pow10 changes its argument even when the digit turns out not to
    // be zero.
    U192 t = q;
    if (div_pow10(t, 1) != 0) break;
    q = t;
    --scale;
  }
  return DecimalBuilder::build(q, scale, negative);
}

// Drops the fraction toward zero, so 2.9 gives 2 and -1.5 gives -1, and returns nullopt when the
// integer part does not fit.
std::optional<std::int64_t> Decimal128::to_i64() const {
  U192 mag = DecimalBuilder::mag(*this);
  int left = scale_;
  while (left > 0) {
    const int step = left > 19 ? 19 : left;
    div_pow10(mag, step);
    left -= step;
  }
  if (mag.w[1] != 0 || mag.w[2] != 0) return std::nullopt;
  const std::uint64_t v = mag.w[0];
  if (negative_) {
    // A magnitude of exactly 2^63 is allowed for negatives; ~v + 1 turns it into INT64_MIN.
    if (v > (std::uint64_t{1} << 63)) return std::nullopt;
    return static_cast<std::int64_t>(~v + 1);
  }
  if (v > static_cast<std::uint64_t>(INT64_MAX)) return std::nullopt;
  return static_cast<std::int64_t>(v);
}

// Digits are collected from the right and written in reverse. Mantissa 125 at scale 2 gives 1.25,
// 5 at scale 3 gives 0.005, and zero at scale 2 gives 0.00. The sign is printed for a negative
// zero too.
std::string Decimal128::to_string() const {
  std::string digits;
  U192 mag = DecimalBuilder::mag(*this);
  if (mag.is_zero()) digits = "0";
  while (!mag.is_zero()) {
    digits.push_back(static_cast<char>('0' + div_small32(mag, 10)));
  }
  std::string out;
  if (negative_) out.push_back('-');
  const std::size_t n = digits.size();
  const std::size_t scale = scale_;
  auto append_reversed = [&](std::size_t from, std::size_t to) {  // digit positions [from, to) from the left
    for (std::size_t i = from; i < to; ++i) out.push_back(digits[n - 1 - i]);
  };
  if (scale == 0) {
    append_reversed(0, n);
  } else if (scale < n) {
    append_reversed(0, n - scale);
    out.push_back('.');
    append_reversed(n - scale, n);
  } else {
    out += "0.";
    out.append(scale - n, '0');
    append_reversed(0, n);
  }
  return out;
}

// Shows the stored bytes in hex, so values that compare equal but differ in scale or sign can be
// told apart.
std::string Decimal128::debug_string() const {
  const auto bytes = to_bytes();
  return "Decimal128(" + base::to_hex(std::span<const std::uint8_t>(bytes)) + ")";
}

}  // namespace litedb::bson
