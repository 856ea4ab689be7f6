#pragma once
// Hexadecimal text of bytes: lower case out, either case in.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace base {

std::string to_hex(std::span<const std::uint8_t> bytes);
std::string to_hex(std::string_view bytes);

struct HexError {
  enum class Kind { OddLength, InvalidDigit, WrongLength };
  Kind kind;
  std::size_t position;  // of the offending character; the text's length otherwise
  std::string describe() const;
};

// Two digits per byte, 0-9 a-f A-F, nothing else (no "0x", no spaces).
std::expected<std::vector<std::uint8_t>, HexError> from_hex(std::string_view text);

// Decodes into exactly out.size() bytes (a digest, a key); text for any other
// number of bytes is WrongLength.
std::expected<void, HexError> from_hex_into(std::string_view text, std::span<std::uint8_t> out);

}  // namespace base
