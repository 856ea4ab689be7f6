#pragma once
// Percent-encoding and -decoding of UTF-8 text with the encode sets of the
// WHATWG URL Standard.

#include <string>
#include <string_view>

namespace brumo_vpm::url {

// Each set contains the ones listed before it, except that the two query sets
// branch off the fragment line: Query ⊂ SpecialQuery ⊂ Path ⊂ Userinfo ⊂
// Component ⊂ FormUrlencoded, and C0Control ⊂ Fragment, C0Control ⊂ Query.
// Every byte outside ASCII is in every set.
enum class EncodeSet {
  C0Control,
  Fragment,
  Query,
  SpecialQuery,
  Path,
  Userinfo,
  Component,
  FormUrlencoded,
};

bool in_encode_set(unsigned char byte, EncodeSet set);

// Appends `bytes` with every byte of `set` written as "%" and two upper-case
// hexadecimal digits.
void percent_encode_append(std::string& out, std::string_view bytes, EncodeSet set);
std::string percent_encode(std::string_view bytes, EncodeSet set);

// Turns every "%" followed by two hexadecimal digits into that byte; any other
// "%" stays as it is. The result may be any bytes, not necessarily UTF-8.
std::string percent_decode(std::string_view text);

// Decodes UTF-8 with every ill-formed sequence replaced by U+FFFD, as the
// standard's "UTF-8 decode without BOM" does.
std::string utf8_lossy(std::string_view bytes);

}  // namespace brumo_vpm::url
