#pragma once
// Base64 in the standard alphabet of RFC 4648 ("A"-"Z", "a"-"z", "0"-"9", "+",
// "/"), written with "=" padding. The reader is strict: padding may be full,
// partial or left out, but nothing else may stand in the text.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace base {

std::string base64_encode(std::span<const std::uint8_t> bytes);
std::string base64_encode(std::string_view bytes);

struct Base64Error {
  enum class Kind {
    InvalidSymbol,      // a byte that may not stand where it stands, a misplaced "=" included
    InvalidLength,      // the last group holds a single symbol
    InvalidLastSymbol,  // the last symbol has data-less bits set
  };
  Kind kind;
  std::uint8_t byte = 0;   // InvalidSymbol, InvalidLastSymbol
  std::size_t offset = 0;  // of that byte; the text's length for InvalidLength

  // "Invalid symbol 45, offset 3.", "Invalid input length: 5",
  // "Invalid last symbol 66, offset 1."
  std::string describe() const;
  friend bool operator==(const Base64Error&, const Base64Error&) = default;
};

// Of several faults the first in the text is reported; a symbol after the
// padding is reported as the first "=". One exception: a text one longer than
// a multiple of four that ends in a character that is neither a symbol nor
// "=" reports that character first.
std::expected<std::vector<std::uint8_t>, Base64Error> base64_decode(std::string_view text);

}  // namespace base
