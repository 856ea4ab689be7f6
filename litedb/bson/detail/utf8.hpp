#pragma once
// UTF-8 checks for texts of stored documents, fast on the ASCII that nearly
// all of them are: eight bytes are looked at a time.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "base/unicode.hpp"

namespace litedb::bson::detail {

inline bool ascii_only(const std::uint8_t* p, std::size_t n) {
  std::uint64_t high = 0;
  std::size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    std::uint64_t word;
    std::memcpy(&word, p + i, 8);
    high |= word;
  }
  for (; i < n; ++i) high |= p[i];
  return (high & 0x8080808080808080ULL) == 0;
}

inline bool valid_utf8(const std::uint8_t* p, std::size_t n) {
  return ascii_only(p, n) || base::unicode::is_valid_utf8(std::string_view(reinterpret_cast<const char*>(p), n));
}

inline bool valid_utf8(std::string_view text) {
  return valid_utf8(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
}

}  // namespace litedb::bson::detail
