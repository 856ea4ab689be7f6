/*
 * Converts between name/value pairs and form-encoded query text. Encoding leaves the escaping to
 * the percent encoder and handles only spaces and separators itself; parsing splits the raw text
 * first and decodes each side afterwards, so an escaped "&" or "=" inside a value does not split
 * it.
 */
#include "core/url/form_urlencoded.hpp"

#include "core/url/percent_encoding.hpp"

namespace brumo_vpm::url::form_urlencoded {

void byte_serialize_append(std::string& out, std::string_view bytes) {
  // A space is in the encode set but has its own short form.
  std::size_t start = 0;
  // Runs one step past the end so that the text after the last space is flushed too: "a b&" gives
  // "a", "+", then "b%26".
  for (std::size_t i = 0; i <= bytes.size(); ++i) {
    if (i == bytes.size() || bytes[i] == ' ') {
      percent_encode_append(out, bytes.substr(start, i - start), EncodeSet::FormUrlencoded);
      if (i < bytes.size()) out.push_back('+');
      start = i + 1;
    }
  }
}

std::string byte_serialize(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  byte_serialize_append(out, bytes);
  return out;
}

std::string serialize(const std::vector<Pair>& pairs) {
  std::string out;
  bool first = true;
  for (const auto& [name, value] : pairs) {
    if (!first) out.push_back('&');
    first = false;
    byte_serialize_append(out, name);
    out.push_back('=');
    byte_serialize_append(out, value);
  }
  return out;
}

namespace {

std::string decode(std::string_view text) {
  // "+" must be replaced before percent-decoding; otherwise the "+" that "%2B" decodes to would
  // also become a space.
  std::string plus_replaced(text);
  for (char& c : plus_replaced) {
    if (c == '+') c = ' ';
  }
  return utf8_lossy(percent_decode(plus_replaced));
}

}  // namespace

std::vector<Pair> parse(std::string_view input) {
  std::vector<Pair> pairs;
  std::size_t start = 0;
  // "a=1&&b" gives ("a", "1") and ("b", ""). The last sequence sets start past the end of the
  // input, which stops the loop.
  while (start <= input.size()) {
    auto end = input.find('&', start);
    if (end == std::string_view::npos) end = input.size();
    const auto sequence = input.substr(start, end - start);
    start = end + 1;
    if (sequence.empty()) continue;
    const auto equals = sequence.find('=');
    if (equals == std::string_view::npos) {
      pairs.emplace_back(decode(sequence), std::string());
    } else {
      pairs.emplace_back(decode(sequence.substr(0, equals)), decode(sequence.substr(equals + 1)));
    }
  }
  return pairs;
}

}  // namespace brumo_vpm::url::form_urlencoded
