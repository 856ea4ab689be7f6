#pragma once
// Unicode on ICU: UTF-8 decoding with validation and the character classes the
// parsers need. Case mapping is per code point on purpose: no whole-string
// special casing (no final sigma, no locale rules).

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace base::unicode {

struct DecodedCodePoint {
  char32_t code_point;
  std::size_t length;  // bytes consumed, 1..4
};

// The code point at `pos`, or nullopt for a malformed, overlong, truncated or
// surrogate sequence, or when pos is at the end.
std::optional<DecodedCodePoint> decode_utf8(std::string_view text, std::size_t pos);

bool is_valid_utf8(std::string_view text);
// `bytes` with each byte that does not start a valid sequence replaced by
// U+FFFD; valid text comes back unchanged.
std::string utf8_lossy(std::string_view bytes);

// Equal when A-Z and a-z are taken as the same; every other byte must match.
// For protocol names and ASCII file names.
bool equals_ignoring_ascii_case(std::string_view a, std::string_view b);

// Appends the UTF-8 form of `code_point`; surrogates and values past U+10FFFF
// become U+FFFD.
void append_utf8(std::string& out, char32_t code_point);

// UTF-8 to UTF-16; nullopt when `text` is not valid UTF-8.
std::optional<std::u16string> utf8_to_utf16(std::string_view text);
// UTF-16 to UTF-8, lone surrogates replaced by U+FFFD.
std::string utf16_to_utf8(std::u16string_view text);

bool is_white_space(char32_t code_point);  // the White_Space property
// `text` without White_Space at either end. A malformed byte is not white
// space, so trimming stops there.
std::string_view trim_white_space(std::string_view text);
bool is_letter(char32_t code_point);  // general category L (Lu Ll Lt Lm Lo)
bool is_digit(char32_t code_point);   // general category Nd
bool is_letter_or_digit(char32_t code_point);

char32_t to_lower(char32_t code_point);  // simple, per code point
char32_t to_upper(char32_t code_point);

// Lower-/upper-cases each code point of valid UTF-8 text on its own; invalid
// sequences are copied unchanged.
std::string to_lower(std::string_view text);
std::string to_upper(std::string_view text);

// Full lower-case mapping, still one code point at a time: a character may
// become several (U+0130 gives "i" U+0307), but no context rule applies (a
// capital sigma is always U+03C3, never the final form) and no locale rule.
// Appends the UTF-8 form of the mapping of `code_point` to `out`.
void append_lower_full(std::string& out, char32_t code_point);
// The full mapping of every code point of `text`; invalid sequences are copied
// unchanged, so they can only match themselves.
std::string to_lower_full(std::string_view text);

// The Unicode standard's lower-casing of a whole string (root locale): the
// full mapping with its context rules, so a capital sigma at the end of a word
// becomes the final form. Invalid sequences become U+FFFD first.
std::string to_lower_string(std::string_view text);

// ASCII letters only; every other byte, UTF-8 included, stays as it is.
std::string to_ascii_lower(std::string_view text);
bool starts_with_ignore_ascii_case(std::string_view text, std::string_view prefix);

}  // namespace base::unicode
