#pragma once
// Why a URL did not parse, or why a URL could not take a new value.

#include <string_view>

namespace brumo_vpm::url {

enum class ParseErrorKind {
  EmptyHost,
  IdnaError,
  InvalidPort,
  InvalidIpv4Address,
  InvalidIpv6Address,
  InvalidDomainCharacter,
  RelativeUrlWithoutBase,
  RelativeUrlWithCannotBeABaseBase,
  SetHostOnCannotBeABaseUrl,
  Overflow,
};

std::string_view message(ParseErrorKind kind);

struct ParseError {
  ParseErrorKind kind;

  std::string_view message() const { return url::message(kind); }
  friend bool operator==(const ParseError&, const ParseError&) = default;
};

}  // namespace brumo_vpm::url
