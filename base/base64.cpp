/*
 * Turns bytes into Base64 text and back, both ways driven by one alphabet string: the encoder
 * indexes it, and the decoder uses a reverse table built from it at compile time. Decoding is a
 * single pass that shifts six bits per symbol into a group and writes three bytes whenever four
 * symbols are in. A short last group is settled after the loop by its number of symbols, not by
 * its padding. Faults leave as a kind, a byte and an offset, which describe() turns into text.
 */
#include "base/base64.hpp"

#include <fmt/format.h>

#include <array>

namespace base {

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Bytes outside the alphabet map to -1. That includes "=", so the decoder has to test for padding
// before it looks a byte up.
constexpr std::array<std::int8_t, 256> make_values() {
  std::array<std::int8_t, 256> values{};
  for (auto& v : values) v = -1;
  for (int i = 0; i < 64; ++i) values[static_cast<unsigned char>(kAlphabet[i])] = static_cast<std::int8_t>(i);
  return values;
}
constexpr auto kValues = make_values();

// The cast keeps bytes from 0x80 up from becoming negative indexes where char is signed.
int value_of(char c) { return kValues[static_cast<unsigned char>(c)]; }

std::unexpected<Base64Error> fault(Base64Error::Kind kind, std::uint8_t byte, std::size_t offset) {
  return std::unexpected(Base64Error{kind, byte, offset});
}

// The offset of the first byte of the last UTF-8 character of a non-empty text.
std::size_t last_character_start(std::string_view text) {
  std::size_t start = text.size() - 1;
  // Three steps back are enough, as a UTF-8 character has at most four bytes; 10xxxxxx marks the
  // ones that continue it.
  for (int back = 0; back < 3 && start > 0; ++back) {
    if ((static_cast<unsigned char>(text[start]) & 0xC0) != 0x80) break;
    --start;
  }
  return start;
}

}  // namespace

std::string Base64Error::describe() const {
  switch (kind) {
    case Kind::InvalidSymbol: return fmt::format("Invalid symbol {}, offset {}.", byte, offset);
    case Kind::InvalidLength: return fmt::format("Invalid input length: {}", offset);
    case Kind::InvalidLastSymbol: return fmt::format("Invalid last symbol {}, offset {}.", byte, offset);
  }
  return {};
}

std::string base64_encode(std::span<const std::uint8_t> bytes) {
  std::string out;
  // Rounds up to whole groups: 4 bytes need (4 + 2) / 3 * 4 = 8 characters.
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    const std::uint32_t group = std::uint32_t{bytes[i]} << 16 | std::uint32_t{bytes[i + 1]} << 8 | bytes[i + 2];
    out.push_back(kAlphabet[group >> 18]);
    out.push_back(kAlphabet[(group >> 12) & 63]);
    out.push_back(kAlphabet[(group >> 6) & 63]);
    out.push_back(kAlphabet[group & 63]);
  }
  const std::size_t rest = bytes.size() - i;
  if (rest > 0) {
    // Missing bytes count as zero bits: the single byte 0x4D splits into 010011 and 010000, giving
    // "TQ==".
    std::uint32_t group = std::uint32_t{bytes[i]} << 16;
    if (rest == 2) group |= std::uint32_t{bytes[i + 1]} << 8;
    out.push_back(kAlphabet[group >> 18]);
    out.push_back(kAlphabet[(group >> 12) & 63]);
    out.push_back(rest == 2 ? kAlphabet[(group >> 6) & 63] : '=');
    out.push_back('=');
  }
  return out;
}

std::string base64_encode(std::string_view bytes) {
  return base64_encode(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

std::expected<std::vector<std::uint8_t>, Base64Error> base64_decode(std::string_view text) {
  using Kind = Base64Error::Kind;
  // A remainder of 1 also rules out the empty text, which last_character_start could not take.
  if (text.size() % 4 == 1) {
    const std::size_t last = last_character_start(text);
    if (text[last] != '=' && value_of(text[last]) < 0) {
      return fault(Kind::InvalidSymbol, static_cast<std::uint8_t>(text[last]), last);
    }
  }

  std::vector<std::uint8_t> out;
  out.reserve(text.size() / 4 * 3 + 2);
  std::uint32_t group = 0;
  std::size_t symbols = 0;       // symbols before the padding
  std::size_t padding_at = 0;    // offset of the first "="
  std::size_t padding = 0;       // "=" seen
  std::size_t padding_room = 0;  // "=" the last group can take
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '=') {
      if (padding == 0) {
        const std::size_t in_group = symbols % 4;
        // Padding needs two or three symbols before it in its group, so both "A=" and a "=" right
        // after a full group fail here.
        if (in_group < 2) return fault(Kind::InvalidSymbol, '=', i);
        padding_at = i;
        padding_room = 4 - in_group;
      } else if (padding == padding_room) {
        return fault(Kind::InvalidSymbol, '=', i);
      }
      ++padding;
      continue;
    }
    const int value = value_of(c);
    if (value < 0) return fault(Kind::InvalidSymbol, static_cast<std::uint8_t>(c), i);
    // Comes after the symbol test, so "QQ=-" reports the "-" at offset 3, while "QQ=A" reports the
    // "=" at offset 2.
    if (padding > 0) return fault(Kind::InvalidSymbol, '=', padding_at);
    group = group << 6 | static_cast<std::uint32_t>(value);
    if (++symbols % 4 == 0) {
      out.push_back(static_cast<std::uint8_t>(group >> 16));
      out.push_back(static_cast<std::uint8_t>(group >> 8));
      out.push_back(static_cast<std::uint8_t>(group));
      group = 0;
    }
  }

  switch (symbols % 4) {
    case 1: return fault(Kind::InvalidLength, 0, text.size());
    case 2:
    case 3: {
      const bool two = symbols % 4 == 2;
      // Two symbols carry 12 bits for one byte, three carry 18 for two, so the lowest 4 or 2 bits
      // must be zero. "QQ" gives 0x410 and decodes to 0x41; "QR" gives 0x411 and is refused.
      const std::uint32_t spare_mask = two ? 0x0F : 0x03;
      if ((group & spare_mask) != 0) {
        // The last symbol stands just before the padding, or at the end.
        const std::size_t offset = padding > 0 ? padding_at - 1 : text.size() - 1;
        return fault(Kind::InvalidLastSymbol, static_cast<std::uint8_t>(text[offset]), offset);
      }
      if (two) {
        out.push_back(static_cast<std::uint8_t>(group >> 4));
      } else {
        out.push_back(static_cast<std::uint8_t>(group >> 10));
        out.push_back(static_cast<std::uint8_t>(group >> 2));
      }
      break;
    }
    default: break;
  }
  return out;
}

}  // namespace base
