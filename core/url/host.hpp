#pragma once
// The host parser: domains (through IDNA), IPv4 and IPv6 addresses, opaque
// hosts of non-special schemes, and their serialisation.

#include <array>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "core/url/parse_error.hpp"

namespace brumo_vpm::url {

enum class HostKind {
  Domain,  // an ASCII domain, lower-cased, after IDNA
  Ipv4,
  Ipv6,
  Opaque,  // the host of a non-special scheme, percent-encoded as written
  Empty,   // "file:///x" and "scheme:///x"
};

struct Host {
  HostKind kind = HostKind::Empty;
  std::string serialized;  // IPv6 in brackets

  friend bool operator==(const Host&, const Host&) = default;
};

// `input` is the host text as written (UTF-8, still percent-encoded).
// `special` selects the domain rules; otherwise the host is opaque.
std::expected<Host, ParseErrorKind> parse_host(std::string_view input, bool special);

// UTS-46 ToASCII with the URL Standard's options (no hyphen, DNS-length or
// STD3 checks; bidi and joiner checks on; non-transitional).
std::expected<std::string, ParseErrorKind> domain_to_ascii(std::string_view domain);

std::expected<std::uint32_t, ParseErrorKind> parse_ipv4(std::string_view input);
std::expected<std::array<std::uint16_t, 8>, ParseErrorKind> parse_ipv6(std::string_view input);
std::string serialize_ipv4(std::uint32_t address);
// Without brackets; the first longest run of two or more zero pieces becomes "::".
std::string serialize_ipv6(const std::array<std::uint16_t, 8>& address);

}  // namespace brumo_vpm::url
