#include "core/url/percent_encoding.hpp"

#include <array>

#include "base/unicode.hpp"

namespace brumo_vpm::url {

namespace {

constexpr std::size_t kSetCount = 8;

// One bit per set for each ASCII byte; bytes from 0x80 up are in every set.
constexpr std::array<unsigned char, 128> build_table() {
  std::array<unsigned char, 128> table{};
  const auto add = [&](EncodeSet set, std::string_view chars) {
    for (char c : chars) table[static_cast<unsigned char>(c)] |= 1u << static_cast<int>(set);
  };
  const auto add_all_from = [&](EncodeSet from, EncodeSet to) {
    for (auto& entry : table) {
      if (entry & (1u << static_cast<int>(from))) entry |= 1u << static_cast<int>(to);
    }
  };
  for (int c = 0; c < 0x20; ++c) table[c] |= 1u << static_cast<int>(EncodeSet::C0Control);
  table[0x7F] |= 1u << static_cast<int>(EncodeSet::C0Control);

  add_all_from(EncodeSet::C0Control, EncodeSet::Fragment);
  add(EncodeSet::Fragment, " \"<>`");

  add_all_from(EncodeSet::C0Control, EncodeSet::Query);
  add(EncodeSet::Query, " \"#<>");

  add_all_from(EncodeSet::Query, EncodeSet::SpecialQuery);
  add(EncodeSet::SpecialQuery, "'");

  add_all_from(EncodeSet::Query, EncodeSet::Path);
  add(EncodeSet::Path, "?`{}");

  add_all_from(EncodeSet::Path, EncodeSet::Userinfo);
  add(EncodeSet::Userinfo, "/:;=@[\\]^|");

  add_all_from(EncodeSet::Userinfo, EncodeSet::Component);
  add(EncodeSet::Component, "$%&+,");

  add_all_from(EncodeSet::Component, EncodeSet::FormUrlencoded);
  add(EncodeSet::FormUrlencoded, "!'()~");
  return table;
}

constexpr std::array<unsigned char, 128> kTable = build_table();
static_assert(static_cast<std::size_t>(EncodeSet::FormUrlencoded) < kSetCount);

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

bool in_encode_set(unsigned char byte, EncodeSet set) {
  if (byte >= 0x80) return true;
  return (kTable[byte] >> static_cast<int>(set)) & 1u;
}

void percent_encode_append(std::string& out, std::string_view bytes, EncodeSet set) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  for (char c : bytes) {
    const auto byte = static_cast<unsigned char>(c);
    if (in_encode_set(byte, set)) {
      out.push_back('%');
      out.push_back(kHex[byte >> 4]);
      out.push_back(kHex[byte & 0xF]);
    } else {
      out.push_back(c);
    }
  }
}

std::string percent_encode(std::string_view bytes, EncodeSet set) {
  std::string out;
  out.reserve(bytes.size());
  percent_encode_append(out, bytes, set);
  return out;
}

std::string percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size()) {
      const int high = hex_value(text[i + 1]);
      const int low = hex_value(text[i + 2]);
      if (high >= 0 && low >= 0) {
        out.push_back(static_cast<char>(high * 16 + low));
        i += 2;
        continue;
      }
    }
    out.push_back(text[i]);
  }
  return out;
}

std::string utf8_lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  std::size_t pos = 0;
  while (pos < bytes.size()) {
    if (static_cast<unsigned char>(bytes[pos]) < 0x80) {
      out.push_back(bytes[pos++]);
      continue;
    }
    if (auto decoded = base::unicode::decode_utf8(bytes, pos)) {
      out.append(bytes.substr(pos, decoded->length));
      pos += decoded->length;
      continue;
    }
    // Skip the maximal prefix of a valid sequence so that one broken sequence
    // gives one replacement character.
    const auto lead = static_cast<unsigned char>(bytes[pos]);
    std::size_t skip = 1;
    std::size_t expected = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC2 ? 2 : 1;
    if (lead > 0xF4) expected = 1;
    while (skip < expected && pos + skip < bytes.size()) {
      const auto next = static_cast<unsigned char>(bytes[pos + skip]);
      unsigned char low = 0x80, high = 0xBF;
      if (skip == 1) {
        if (lead == 0xE0) low = 0xA0;
        if (lead == 0xED) high = 0x9F;
        if (lead == 0xF0) low = 0x90;
        if (lead == 0xF4) high = 0x8F;
      }
      if (next < low || next > high) break;
      ++skip;
    }
    out.append("\xEF\xBF\xBD");
    pos += skip;
  }
  return out;
}

}  // namespace brumo_vpm::url
