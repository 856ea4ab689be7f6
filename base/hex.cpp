/*
 * Converts bytes to hex text and back. Both decoding functions settle the text's length first and
 * then share decode, which relies on that check and writes into storage its caller has sized.
 */
#include "base/hex.hpp"

#include <fmt/format.h>

namespace base {

namespace {

constexpr char kDigits[] = "0123456789abcdef";

// Gives 0 to 15, as 'c' - 'a' + 10 = 12, or -1, which callers detect as negative.
int digit_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::expected<void, HexError> decode(std::string_view text, std::uint8_t* out) {
  // Written as i + 1 < size so that empty text ends the loop without an unsigned wrap.
  for (std::size_t i = 0; i + 1 < text.size(); i += 2) {
    const int high = digit_value(text[i]);
    if (high < 0) return std::unexpected(HexError{HexError::Kind::InvalidDigit, i});
    const int low = digit_value(text[i + 1]);
    if (low < 0) return std::unexpected(HexError{HexError::Kind::InvalidDigit, i + 1});
    // For "3f", 3 << 4 | 15 gives 63, stored at half the text index.
    out[i / 2] = static_cast<std::uint8_t>(high << 4 | low);
  }
  return {};
}

}  // namespace

std::string to_hex(std::span<const std::uint8_t> bytes) {
  std::string out;
  out.reserve(bytes.size() * 2);
  for (std::uint8_t b : bytes) {
    out.push_back(kDigits[b >> 4]);
    out.push_back(kDigits[b & 0x0F]);
  }
  return out;
}

std::string to_hex(std::string_view bytes) {
  return to_hex(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

std::string HexError::describe() const {
  switch (kind) {
    case Kind::OddLength: return fmt::format("hex text has an odd length ({})", position);
    case Kind::InvalidDigit: return fmt::format("invalid hex digit at position {}", position);
    case Kind::WrongLength: return fmt::format("hex text has the wrong length ({})", position);
  }
  return "invalid hex text";
}

std::expected<std::vector<std::uint8_t>, HexError> from_hex(std::string_view text) {
  // Checked here because decode would silently skip an unpaired last character.
  if (text.size() % 2 != 0) return std::unexpected(HexError{HexError::Kind::OddLength, text.size()});
  std::vector<std::uint8_t> out(text.size() / 2);
  if (auto decoded = decode(text, out.data()); !decoded) return std::unexpected(decoded.error());
  return out;
}

// A bad digit leaves the earlier bytes written: "12g4" stores 0x12, then reports position 2.
std::expected<void, HexError> from_hex_into(std::string_view text, std::span<std::uint8_t> out) {
  if (text.size() != out.size() * 2) {
    // For a two-byte `out`, five characters are OddLength and six are WrongLength.
    const auto kind = text.size() % 2 != 0 ? HexError::Kind::OddLength : HexError::Kind::WrongLength;
    return std::unexpected(HexError{kind, text.size()});
  }
  return decode(text, out.data());
}

}  // namespace base
