#pragma once
// application/x-www-form-urlencoded, as the WHATWG URL Standard defines it.

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace brumo_vpm::url::form_urlencoded {

using Pair = std::pair<std::string, std::string>;

// Keeps A–Z a–z 0–9 and "*-._", writes a space as "+", and every other byte
// as "%" and two upper-case hexadecimal digits.
std::string byte_serialize(std::string_view bytes);
void byte_serialize_append(std::string& out, std::string_view bytes);

// name=value pairs joined by "&", each side byte-serialised.
std::string serialize(const std::vector<Pair>& pairs);

// Splits at "&" (empty sequences are skipped) and at the first "=" of each
// sequence; "+" becomes a space, "%XX" its byte, and the bytes are read as
// UTF-8 with ill-formed sequences replaced by U+FFFD.
std::vector<Pair> parse(std::string_view input);

}  // namespace brumo_vpm::url::form_urlencoded
