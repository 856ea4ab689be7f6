/*
 * Walks UTF-8 text one code point at a time, with decode_utf8 as the shared validator and
 * append_utf8 as the shared encoder. When decoding fails, the loops either give up or move on by
 * one byte, which they replace, copy or, when trimming, keep as content. ICU supplies the
 * character classes and the case mappings beyond ASCII. Lower-casing a whole string goes through
 * UTF-16, because ICU's string function works on that form and needs to see the neighbours of a
 * character.
 */
#include "base/unicode.hpp"

#include <cstdint>

#include <unicode/uchar.h>
#include <unicode/ustring.h>
#include <unicode/utf16.h>

namespace base::unicode {

std::optional<DecodedCodePoint> decode_utf8(std::string_view text, std::size_t pos) {
  if (pos >= text.size()) return std::nullopt;
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[pos + i]); };
  const unsigned char lead = byte(0);
  if (lead < 0x80) return DecodedCodePoint{lead, 1};

  std::size_t length;
  char32_t cp;
  char32_t min;
  // C0 and C1 are left out because they could only start overlong forms of ASCII, and F5 and above
  // because they would pass U+10FFFF. `min` is the smallest value that needs this length.
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2, cp = lead & 0x1F, min = 0x80;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3, cp = lead & 0x0F, min = 0x800;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4, cp = lead & 0x07, min = 0x10000;
  } else {
    return std::nullopt;
  }
  // The subtraction cannot wrap, since pos < text.size() was checked above. Without this test
  // byte(i) would read past the view.
  if (text.size() - pos < length) return std::nullopt;
  for (std::size_t i = 1; i < length; ++i) {
    const unsigned char b = byte(i);
    if ((b & 0xC0) != 0x80) return std::nullopt;
    // Each continuation byte adds six bits: E2 82 AC goes from 0x2 to 0x82 to 0x20AC.
    cp = (cp << 6) | (b & 0x3F);
  }
  // Catches what the lead byte alone cannot: E0 80 80 decodes to 0, below 0x800 and so overlong;
  // ED A0 80 is the surrogate U+D800; F4 90 80 80 is 0x110000.
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return std::nullopt;
  return DecodedCodePoint{cp, length};
}

namespace {
constexpr char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
}  // namespace

bool equals_ignoring_ascii_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
  }
  return true;
}

std::string utf8_lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  std::size_t pos = 0;
  while (pos < bytes.size()) {
    if (auto decoded = decode_utf8(bytes, pos)) {
      out.append(bytes.substr(pos, decoded->length));
      pos += decoded->length;
    } else {
      append_utf8(out, 0xFFFD);
      // Only one byte is skipped, so a valid sequence right after a broken one is still found. A
      // truncated E2 82 at the end therefore gives two U+FFFD.
      ++pos;
    }
  }
  return out;
}

bool is_valid_utf8(std::string_view text) {
  std::size_t pos = 0;
  while (pos < text.size()) {
    // ASCII runs are the common case.
    if (static_cast<unsigned char>(text[pos]) < 0x80) {
      ++pos;
      continue;
    }
    auto decoded = decode_utf8(text, pos);
    if (!decoded) return false;
    pos += decoded->length;
  }
  return true;
}

void append_utf8(std::string& out, char32_t cp) {
  // Replaced before the length is chosen, so the output stays valid UTF-8 whatever value comes in.
  if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) cp = 0xFFFD;
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

std::optional<std::u16string> utf8_to_utf16(std::string_view text) {
  std::u16string out;
  // Enough for any input: a sequence of one to three bytes becomes one unit, and one of four bytes
  // becomes two.
  out.reserve(text.size());
  std::size_t pos = 0;
  while (pos < text.size()) {
    auto decoded = decode_utf8(text, pos);
    if (!decoded) return std::nullopt;
    pos += decoded->length;
    char32_t cp = decoded->code_point;
    if (cp >= 0x10000) {
      // The 20 bits left are split into two halves of ten: U+1F600 leaves 0xF600, which gives D83D
      // and DE00.
      cp -= 0x10000;
      out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(cp));
    }
  }
  return out;
}

std::string utf16_to_utf8(std::u16string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    char32_t unit = text[i];
    // A high surrogate counts only with a low one right after it; the bound is tested before
    // text[i + 1] is read.
    if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
      append_utf8(out, 0x10000 + ((unit - 0xD800) << 10) + (text[i + 1] - 0xDC00));
      ++i;
    } else {
      append_utf8(out, unit);  // a lone surrogate becomes U+FFFD
    }
  }
  return out;
}

bool is_white_space(char32_t cp) { return u_isUWhiteSpace(static_cast<UChar32>(cp)); }

std::string_view trim_white_space(std::string_view text) {
  // text.size() stands for "nothing kept yet", as a real start is always smaller.
  std::size_t first = text.size();
  std::size_t last = 0;
  std::size_t pos = 0;
  while (pos < text.size()) {
    auto decoded = decode_utf8(text, pos);
    std::size_t length = decoded ? decoded->length : 1;
    if (!decoded || !is_white_space(decoded->code_point)) {
      if (first == text.size()) first = pos;
      // Moves on with each kept character, so inner spaces survive: " a b " ends with first = 1
      // and last = 4, giving "a b". The result is a view into `text` and lives no longer than its
      // bytes.
      last = pos + length;
    }
    pos += length;
  }
  if (first == text.size()) return {};
  return text.substr(first, last - first);
}
bool is_letter(char32_t cp) { return u_isalpha(static_cast<UChar32>(cp)); }
bool is_digit(char32_t cp) { return u_isdigit(static_cast<UChar32>(cp)); }
bool is_letter_or_digit(char32_t cp) { return is_letter(cp) || is_digit(cp); }
char32_t to_lower(char32_t cp) { return static_cast<char32_t>(u_tolower(static_cast<UChar32>(cp))); }
char32_t to_upper(char32_t cp) { return static_cast<char32_t>(u_toupper(static_cast<UChar32>(cp))); }

namespace {

// Builds a new string because a mapped code point can differ in UTF-8 length: U+023A takes two
// bytes, its lower case U+2C65 three.
template <class Map>
std::string map_code_points(std::string_view text, Map map) {
  std::string out;
  out.reserve(text.size());
  std::size_t pos = 0;
  while (pos < text.size()) {
    auto decoded = decode_utf8(text, pos);
    if (!decoded) {
      out.push_back(text[pos++]);
      continue;
    }
    append_utf8(out, map(decoded->code_point));
    pos += decoded->length;
  }
  return out;
}

}  // namespace

std::string to_lower(std::string_view text) {
  return map_code_points(text, [](char32_t cp) { return to_lower(cp); });
}
std::string to_upper(std::string_view text) {
  return map_code_points(text, [](char32_t cp) { return to_upper(cp); });
}

void append_lower_full(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp >= U'A' && cp <= U'Z' ? cp + 32 : cp));
    return;
  }
  // Must come before U16_APPEND_UNSAFE, which does not check its input.
  if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
    append_utf8(out, cp);
    return;
  }
  // One code point alone has no neighbours, so ICU's context rules (final
  // sigma) cannot fire; the root locale ("") brings no language rules.
  UChar src[2];
  std::int32_t src_length = 0;
  U16_APPEND_UNSAFE(src, src_length, static_cast<UChar32>(cp));
  UChar dst[32];
  UErrorCode status = U_ZERO_ERROR;
  const std::int32_t dst_length = u_strToLower(dst, 32, src, src_length, "", &status);
  // On overflow ICU returns the length it needed, so looping up to that would read past dst. The
  // simple mapping stands in.
  if (U_FAILURE(status) || dst_length > 32) {
    append_utf8(out, to_lower(cp));
    return;
  }
  for (std::int32_t i = 0; i < dst_length;) {
    UChar32 mapped;
    // U16_NEXT moves i itself, by two units for a surrogate pair, so the loop header has no step.
    // U+0130 takes two rounds.
    U16_NEXT(dst, i, dst_length, mapped);
    append_utf8(out, static_cast<char32_t>(mapped));
  }
}

std::string to_lower_full(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t pos = 0;
  while (pos < text.size()) {
    const unsigned char c = static_cast<unsigned char>(text[pos]);
    if (c < 0x80) {
      append_lower_full(out, c);
      ++pos;
      continue;
    }
    auto decoded = decode_utf8(text, pos);
    if (!decoded) {
      out.push_back(text[pos++]);
      continue;
    }
    append_lower_full(out, decoded->code_point);
    pos += decoded->length;
  }
  return out;
}

std::string to_lower_string(std::string_view text) {
  std::u16string source;
  source.reserve(text.size());
  for (std::size_t pos = 0; pos < text.size();) {
    auto decoded = decode_utf8(text, pos);
    char32_t cp = decoded ? decoded->code_point : U'\uFFFD';
    pos += decoded ? decoded->length : 1;
    if (cp > 0xFFFF) {
      source.push_back(static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10)));
      source.push_back(static_cast<char16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF)));
    } else {
      source.push_back(static_cast<char16_t>(cp));
    }
  }
  // Lower-casing can lengthen the text, so there is some headroom; if it is not enough, the loop
  // tries again with the length ICU asked for.
  std::u16string lowered(source.size() + 16, u'\0');
  for (;;) {
    // Reset on each pass, since ICU functions do nothing when handed a status that already holds a
    // failure.
    UErrorCode status = U_ZERO_ERROR;
    const std::int32_t length = u_strToLower(
        reinterpret_cast<UChar*>(lowered.data()), static_cast<std::int32_t>(lowered.size()),
        reinterpret_cast<const UChar*>(source.data()), static_cast<std::int32_t>(source.size()), "", &status);
    // Overflow is itself a failure code, so it has to be tested before U_FAILURE.
    if (status == U_BUFFER_OVERFLOW_ERROR) {
      lowered.assign(static_cast<std::size_t>(length), u'\0');
      continue;
    }
    // This fallback has no final sigma and copies malformed bytes instead of replacing them.
    if (U_FAILURE(status)) return to_lower_full(text);
    lowered.resize(static_cast<std::size_t>(length));
    return utf16_to_utf8(lowered);
  }
}

std::string to_ascii_lower(std::string_view text) {
  std::string out(text);
  for (auto& c : out) c = ascii_lower(c);
  return out;
}

bool starts_with_ignore_ascii_case(std::string_view text, std::string_view prefix) {
  // The size test comes first, so the cut has exactly the prefix's length; an empty prefix matches
  // any text.
  return text.size() >= prefix.size() && equals_ignoring_ascii_case(text.substr(0, prefix.size()), prefix);
}

}  // namespace base::unicode
