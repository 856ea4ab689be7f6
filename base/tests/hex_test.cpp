/*
 * Checks hex conversion both ways, including the kind and position reported for bad text. Decoding
 * is tested into a vector, whose size follows the text, and into an array, whose size the text
 * must match.
 */
#include "base/hex.hpp"

#include <array>

#include <gtest/gtest.h>

namespace base {
namespace {

TEST(Hex, EncodesLowerCase) {
  // 0x00 and 0x01 need their leading zero, and bytes from 0x80 up would go wrong if treated as
  // signed.
  const std::vector<std::uint8_t> bytes = {0x00, 0x01, 0x7f, 0x80, 0xab, 0xff};
  EXPECT_EQ(to_hex(bytes), "00017f80abff");
  // The length is given because the first byte is a NUL, which would otherwise end the text.
  EXPECT_EQ(to_hex(std::string_view("\x00\xFE", 2)), "00fe");
  EXPECT_EQ(to_hex(std::span<const std::uint8_t>()), "");
}

TEST(Hex, DecodesEitherCase) {
  auto bytes = from_hex("00017F80aBfF");
  ASSERT_TRUE(bytes.has_value());
  EXPECT_EQ(*bytes, (std::vector<std::uint8_t>{0x00, 0x01, 0x7f, 0x80, 0xab, 0xff}));
  EXPECT_EQ(from_hex("")->size(), 0u);
}

TEST(Hex, RejectsBadText) {
  struct Row {
    std::string_view text;
    HexError::Kind kind;
    std::size_t position;
  };
  // An odd length reports the length of the text, 3 for "abc"; a bad digit reports its index,
  // counted in bytes. There is no allowance for a "0x" prefix or for spaces.
  const Row rows[] = {
      {"abc", HexError::Kind::OddLength, 3},     {"0g", HexError::Kind::InvalidDigit, 1},
      {"g0", HexError::Kind::InvalidDigit, 0},   {"0x10", HexError::Kind::InvalidDigit, 1},
      {"00 1", HexError::Kind::InvalidDigit, 2}, {"ab\xC3\xA9", HexError::Kind::InvalidDigit, 2},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.text);
    auto decoded = from_hex(row.text);
    ASSERT_FALSE(decoded.has_value());
    EXPECT_EQ(decoded.error().kind, row.kind);
    EXPECT_EQ(decoded.error().position, row.position);
  }
}

TEST(Hex, DecodesIntoFixedSize) {
  std::array<std::uint8_t, 2> out{};
  ASSERT_TRUE(from_hex_into("BEEF", out).has_value());
  EXPECT_EQ(out, (std::array<std::uint8_t, 2>{0xbe, 0xef}));
  EXPECT_EQ(from_hex_into("beefbe", out).error().kind, HexError::Kind::WrongLength);
  // Three digits do not fit two bytes either, but the odd length is what gets reported.
  EXPECT_EQ(from_hex_into("bee", out).error().kind, HexError::Kind::OddLength);
  EXPECT_EQ(from_hex_into("be-f", out).error().describe(), "invalid hex digit at position 2");
}

}  // namespace
}  // namespace base
