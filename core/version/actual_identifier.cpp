/*
 * Reads dot-separated identifier lists out of a text cursor, orders prerelease texts and prints
 * both suffixes of a version. The parser returns a slice of the input and copies nothing, so its
 * result lives only as long as that text. The comparison takes two such texts apart again, one
 * identifier at a time from the front.
 */
#include "core/version/actual_identifier.hpp"

#include <algorithm>

namespace brumo_vpm::version {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_identifier_char(char c) { return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-'; }
bool is_numeric(std::string_view id) { return std::all_of(id.begin(), id.end(), is_digit); }

ParseVersionError error(ParseVersionError::Kind kind) { return ParseVersionError{kind}; }

// Splits off the identifier in front of the next "." (or the end).
std::string_view next_identifier(std::string_view& rest) {
  const auto dot = rest.find('.');
  const auto id = rest.substr(0, dot);
  rest = dot == std::string_view::npos ? std::string_view{} : rest.substr(dot + 1);
  return id;
}

}  // namespace

std::expected<std::string_view, ParseVersionError> parse_identifiers(ParsingBuf& buf, IdentifierKind kind) {
  if (buf.is_empty()) return std::unexpected(error(ParseVersionError::Kind::UnexpectedEnd));
  // Kept from before the first read, so that the result can be cut out of it as one piece: for
  // "rc.1+b" consumed reaches 4, "rc.1" is returned and "+b" stays in buf.
  const std::string_view start = buf.rest();
  std::size_t consumed = 0;
  while (true) {
    const std::string_view rest = buf.rest();
    std::size_t length = 0;
    while (length < rest.size() && is_identifier_char(rest[length])) ++length;
    // Catches an empty identifier, at the start or after a dot as in "a..b".
    if (length == 0) return std::unexpected(error(ParseVersionError::Kind::Invalid));
    const std::string_view id = buf.take(length);
    if (kind == IdentifierKind::Prerelease && id.front() == '0' && !is_numeric(id)) {
      return std::unexpected(error(ParseVersionError::Kind::Invalid));
    }
    consumed += length;
    if (!buf.starts_with('.')) break;
    buf.skip();
    ++consumed;
    if (buf.is_empty()) return std::unexpected(error(ParseVersionError::Kind::UnexpectedEnd));
  }
  return start.substr(0, consumed);
}

std::weak_ordering compare_prerelease(std::string_view a, std::string_view b) {
  if (a.empty() || b.empty()) {
    // A release (no prerelease) sorts above all of its prereleases.
    if (a.empty() && b.empty()) return std::weak_ordering::equivalent;
    return a.empty() ? std::weak_ordering::greater : std::weak_ordering::less;
  }
  while (!a.empty() && !b.empty()) {
    const auto x = next_identifier(a);
    const auto y = next_identifier(b);
    const bool x_numeric = is_numeric(x);
    const bool y_numeric = is_numeric(y);
    std::weak_ordering order = std::weak_ordering::equivalent;
    if (x_numeric && y_numeric) {
      // Digits are never converted to an integer, so an identifier of any length compares without
      // overflow. "10" beats "9" by length; at equal length, text order is numeric order.
      order = x.size() <=> y.size();
      if (order == 0) order = x.compare(y) <=> 0;
    } else if (x_numeric != y_numeric) {
      order = x_numeric ? std::weak_ordering::less : std::weak_ordering::greater;
    } else {
      // Byte order: "RC" sorts before "rc", and "beta10" before "beta2".
      order = x.compare(y) <=> 0;
    }
    if (order != 0) return order;
  }
  // Every compared pair was equal: the shorter list sorts first.
  if (a.empty() == b.empty()) return std::weak_ordering::equivalent;
  return a.empty() ? std::weak_ordering::less : std::weak_ordering::greater;
}

std::expected<BuildMetadata, ParseVersionError> parse_build_suffix(ParsingBuf& buf) {
  if (!buf.starts_with('+')) return BuildMetadata{};
  buf.skip();
  return BuildMetadata::parse(buf);
}

void append_suffixes(std::string& out, const Prerelease& pre, const BuildMetadata& build) {
  // The prerelease has to come first: "-" is a legal build character, so "+5-rc" would read back
  // as the build "5-rc".
  if (!pre.is_empty()) {
    out += '-';
    out += pre.as_str();
  }
  if (!build.is_empty()) {
    out += '+';
    out += build.as_str();
  }
}

}  // namespace brumo_vpm::version
