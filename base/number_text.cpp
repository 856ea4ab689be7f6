/*
 * Writes a double as plain decimal digits. It takes the shortest scientific form from
 * std::to_chars, separates sign, digits and exponent, and then places the decimal point itself,
 * padding with zeros where the digits do not reach it.
 */
#include "base/number_text.hpp"

#include <charconv>
#include <cmath>
#include <string_view>

namespace base {

std::string shortest_positional(double value) {
  char buffer[64];
  const auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
  std::string_view text(buffer, static_cast<std::size_t>(end - buffer));
  if (ec != std::errc() || !std::isfinite(value)) return std::string(text);

  std::string out;
  if (text.front() == '-') {
    out.push_back('-');
    text.remove_prefix(1);
  }
  const std::size_t e = text.find('e');
  std::string digits;
  for (char c : text.substr(0, e)) {
    if (c != '.') digits.push_back(c);
  }
  int exponent = 0;
  const char* exponent_start = text.data() + e + 1;
  // std::from_chars accepts a minus sign but no plus sign, so the "+" of "e+19" has to be skipped.
  if (*exponent_start == '+') ++exponent_start;
  std::from_chars(exponent_start, text.data() + text.size(), exponent);

  // The digits d0 d1 d2 ... stand for d0.d1d2... times 10^exponent.
  const int point = exponent + 1;
  // 1e-7 has point -6, so six zeros go between "0." and "1". 2^64 has 17 digits and point 20, so
  // three zeros follow. 1.5 has digits "15" and point 1, which splits them.
  const int count = static_cast<int>(digits.size());
  if (point <= 0) {
    out += "0.";
    out.append(static_cast<std::size_t>(-point), '0');
    out += digits;
  } else if (point >= count) {
    out += digits;
    out.append(static_cast<std::size_t>(point - count), '0');
  } else {
    out.append(digits, 0, static_cast<std::size_t>(point));
    out.push_back('.');
    out.append(digits, static_cast<std::size_t>(point));
  }
  return out;
}

}  // namespace base
