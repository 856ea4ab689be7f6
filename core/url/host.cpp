/*
 * Turns host text into a Host with one normalised spelling, along the steps of the WHATWG URL
 * Standard. parse_host chooses the path: bracketed text goes to the IPv6 parser, the host of a
 * non-special scheme is checked and percent-encoded, and any other host is decoded, mapped to
 * ASCII, checked, and read as IPv4 if its last label looks numeric. Addresses are parsed to
 * integers and printed again, so different spellings of one address end up equal. The only lasting
 * state is the ICU instance, opened on first use.
 */
#include "core/url/host.hpp"

#include <unicode/uidna.h>

#include <optional>
#include <vector>

#include "core/url/percent_encoding.hpp"

namespace brumo_vpm::url {

namespace {

// Used on opaque hosts as written, so "%" is not in the list: such text may already hold percent
// escapes.
bool is_forbidden_host_code_point(unsigned char c) {
  switch (c) {
    case 0x00:
    case '\t':
    case '\n':
    case '\r':
    case ' ':
    case '#':
    case '/':
    case ':':
    case '<':
    case '>':
    case '?':
    case '@':
    case '[':
    case '\\':
    case ']':
    case '^':
    case '|': return true;
    default: return false;
  }
}

// Runs after percent-decoding, so a "%" found here is a literal one, for example from "%25", and
// is refused.
bool is_forbidden_domain_code_point(unsigned char c) {
  return is_forbidden_host_code_point(c) || c <= 0x1F || c == '%' || c == 0x7F;
}

bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }

bool is_hex_digit(char c) { return is_ascii_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// Requires is_hex_digit(c); other characters give a meaningless number.
int hex_value(char c) {
  if (is_ascii_digit(c)) return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return c - 'A' + 10;
}

// Returns at least one part, so callers may use back() without a check. Empty text gives one empty
// part, and "a." gives "a" and an empty part.
std::vector<std::string_view> split_dots(std::string_view text) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (true) {
    const auto dot = text.find('.', start);
    if (dot == std::string_view::npos) {
      parts.push_back(text.substr(start));
      return parts;
    }
    parts.push_back(text.substr(start, dot - start));
    start = dot + 1;
  }
}

// Values above 2^32 are all equally invalid, so the number saturates there.
constexpr std::uint64_t kIpv4Saturated = (std::uint64_t{1} << 32) + 1;

// The prefix picks the radix: "10" is 10, "010" is 8 and "0x10" is 16. None for empty text or a
// digit outside the radix, as in "08".
std::optional<std::uint64_t> parse_ipv4_number(std::string_view input) {
  if (input.empty()) return std::nullopt;
  unsigned radix = 10;
  if (input.size() >= 2 && input[0] == '0' && (input[1] == 'x' || input[1] == 'X')) {
    input.remove_prefix(2);
    radix = 16;
  } else if (input.size() >= 2 && input[0] == '0') {
    input.remove_prefix(1);
    radix = 8;
  }
  // Reached by a bare "0x", which counts as zero.
  if (input.empty()) return 0;
  std::uint64_t value = 0;
  for (char c : input) {
    unsigned digit;
    if (radix == 16) {
      if (!is_hex_digit(c)) return std::nullopt;
      digit = static_cast<unsigned>(hex_value(c));
    } else {
      if (!is_ascii_digit(c)) return std::nullopt;
      digit = static_cast<unsigned>(c - '0');
      if (digit >= radix) return std::nullopt;
    }
    value = value * radix + digit;
    // Clamping after each digit keeps the next multiplication far inside 64 bits, however long the
    // input is.
    if (value > kIpv4Saturated) value = kIpv4Saturated;
  }
  return value;
}

bool ends_in_a_number(std::string_view domain) {
  auto parts = split_dots(domain);
  // One trailing dot is ignored, so "1.2.3.4." still counts as ending in a number.
  if (parts.back().empty()) {
    if (parts.size() == 1) return false;
    parts.pop_back();
  }
  const auto last = parts.back();
  if (!last.empty()) {
    bool all_digits = true;
    for (char c : last) all_digits = all_digits && is_ascii_digit(c);
    if (all_digits) return true;
  }
  return parse_ipv4_number(last).has_value();
}

bool is_ascii(std::string_view text) {
  for (char c : text) {
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  }
  return true;
}

// Such a label is plain ASCII, yet its Punycode still has to be validated, so it rules out the
// lower-casing shortcut in domain_to_ascii.
bool has_punycode_label(std::string_view domain) {
  for (auto label : split_dots(domain)) {
    if (label.size() >= 4 && (label[0] == 'x' || label[0] == 'X') && (label[1] == 'n' || label[1] == 'N') &&
        label[2] == '-' && label[3] == '-') {
      return true;
    }
  }
  return false;
}

// Opened once and kept for the whole run. A failed open is remembered as null, and domain_to_ascii
// then reports IdnaError each time it needs ICU.
const UIDNA* uts46() {
  static const UIDNA* const instance = [] {
    UErrorCode status = U_ZERO_ERROR;
    UIDNA* idna = uidna_openUTS46(
        UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ | UIDNA_NONTRANSITIONAL_TO_ASCII | UIDNA_NONTRANSITIONAL_TO_UNICODE,
        &status);
    return U_SUCCESS(status) ? idna : nullptr;
  }();
  return instance;
}

// ICU always checks hyphens and DNS lengths; the URL Standard turns those checks off.
constexpr std::uint32_t kIgnoredIdnaErrors = UIDNA_ERROR_EMPTY_LABEL | UIDNA_ERROR_LABEL_TOO_LONG |
                                             UIDNA_ERROR_DOMAIN_NAME_TOO_LONG | UIDNA_ERROR_LEADING_HYPHEN |
                                             UIDNA_ERROR_TRAILING_HYPHEN | UIDNA_ERROR_HYPHEN_3_4;

}  // namespace

std::expected<std::string, ParseErrorKind> domain_to_ascii(std::string_view domain) {
  std::string result;
  if (is_ascii(domain) && !has_punycode_label(domain)) {
    // For such input UTS-46 mapping is exactly ASCII lower-casing.
    result.assign(domain);
    for (char& c : result) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
  } else {
    const UIDNA* idna = uts46();
    // The size limit keeps both the input length and the doubled buffer size within the int32_t
    // that ICU takes.
    if (idna == nullptr || domain.size() > static_cast<std::size_t>(INT32_MAX / 4)) {
      return std::unexpected(ParseErrorKind::IdnaError);
    }
    result.resize(domain.size() * 2 + 64);
    while (true) {
      UErrorCode status = U_ZERO_ERROR;
      UIDNAInfo info = UIDNA_INFO_INITIALIZER;
      const int32_t length = uidna_nameToASCII_UTF8(idna, domain.data(), static_cast<int32_t>(domain.size()),
                                                    result.data(), static_cast<int32_t>(result.size()), &info, &status);
      // On overflow ICU returns the length it needs, so the buffer grows to exactly that and the
      // call is repeated.
      if (status == U_BUFFER_OVERFLOW_ERROR) {
        result.resize(static_cast<std::size_t>(length));
        continue;
      }
      if (U_FAILURE(status) || (info.errors & ~kIgnoredIdnaErrors) != 0) {
        return std::unexpected(ParseErrorKind::IdnaError);
      }
      result.resize(static_cast<std::size_t>(length));
      break;
    }
  }
  // Non-empty input can still map to nothing, for example a lone soft hyphen, so emptiness is
  // checked after the mapping.
  if (result.empty()) return std::unexpected(ParseErrorKind::EmptyHost);
  return result;
}

// Accepts one to four numbers; the last one fills all the bytes the others leave. "127.1" gives 1
// + (127 << 24), which is 127.0.0.1.
std::expected<std::uint32_t, ParseErrorKind> parse_ipv4(std::string_view input) {
  auto parts = split_dots(input);
  if (parts.back().empty() && parts.size() > 1) parts.pop_back();
  if (parts.size() > 4) return std::unexpected(ParseErrorKind::InvalidIpv4Address);
  std::vector<std::uint64_t> numbers;
  for (auto part : parts) {
    auto number = parse_ipv4_number(part);
    if (!number) return std::unexpected(ParseErrorKind::InvalidIpv4Address);
    numbers.push_back(*number);
  }
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) {
    if (numbers[i] > 255) return std::unexpected(ParseErrorKind::InvalidIpv4Address);
  }
  const std::uint64_t last = numbers.back();
  // The limit depends on the count: 256 with four numbers, 2^24 with two, 2^32 with one. A
  // saturated number is above all of these.
  if (last >= (std::uint64_t{1} << (8 * (5 - numbers.size())))) {
    return std::unexpected(ParseErrorKind::InvalidIpv4Address);
  }
  std::uint64_t address = last;
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) address += numbers[i] << (8 * (3 - i));
  return static_cast<std::uint32_t>(address);
}

// Fills the pieces from left to right, remembers where "::" stood, and moves the pieces after it
// to the end once the input is read.
std::expected<std::array<std::uint16_t, 8>, ParseErrorKind> parse_ipv6(std::string_view input) {
  const auto fail = std::unexpected(ParseErrorKind::InvalidIpv6Address);
  std::array<std::uint16_t, 8> address{};
  std::size_t piece = 0;
  std::optional<std::size_t> compress;
  std::size_t pointer = 0;
  // Going through unsigned char keeps each byte non-negative, so -1 can only mean the end of the
  // input.
  const auto at = [&](std::size_t i) -> int { return i < input.size() ? static_cast<unsigned char>(input[i]) : -1; };

  if (at(0) == ':') {
    if (at(1) != ':') return fail;
    pointer = 2;
    // Skipping a piece makes "::" stand for at least one zero piece.
    ++piece;
    compress = piece;
  }
  while (at(pointer) != -1) {
    if (piece == 8) return fail;
    if (at(pointer) == ':') {
      // A second "::" would leave the length of each gap undecided.
      if (compress) return fail;
      ++pointer;
      ++piece;
      compress = piece;
      continue;
    }
    unsigned value = 0;
    std::size_t length = 0;
    while (length < 4 && at(pointer) != -1 && is_hex_digit(static_cast<char>(at(pointer)))) {
      value = value * 16 + static_cast<unsigned>(hex_value(static_cast<char>(at(pointer))));
      ++pointer;
      ++length;
    }
    if (at(pointer) == '.') {
      if (length == 0) return fail;
      // The digits were read as hexadecimal; step back to read them again as decimal.
      pointer -= length;
      // An embedded IPv4 address takes two pieces, so it must start at piece 6 or earlier.
      if (piece > 6) return fail;
      int numbers_seen = 0;
      while (at(pointer) != -1) {
        std::optional<unsigned> ipv4_piece;
        if (numbers_seen > 0) {
          if (at(pointer) == '.' && numbers_seen < 4) {
            ++pointer;
          } else {
            return fail;
          }
        }
        if (at(pointer) == -1 || !is_ascii_digit(static_cast<char>(at(pointer)))) return fail;
        while (at(pointer) != -1 && is_ascii_digit(static_cast<char>(at(pointer)))) {
          const unsigned number = static_cast<unsigned>(at(pointer) - '0');
          if (!ipv4_piece) {
            ipv4_piece = number;
          } else if (*ipv4_piece == 0) {
            // A further digit after a leading zero, as in "01", is refused; "0" alone is accepted.
            return fail;
          } else {
            ipv4_piece = *ipv4_piece * 10 + number;
          }
          if (*ipv4_piece > 255) return fail;
          ++pointer;
        }
        address[piece] = static_cast<std::uint16_t>(address[piece] * 0x100 + *ipv4_piece);
        ++numbers_seen;
        if (numbers_seen == 2 || numbers_seen == 4) ++piece;
      }
      if (numbers_seen != 4) return fail;
      break;
    }
    if (at(pointer) == ':') {
      ++pointer;
      // A single colon may not end the address: "1:" fails, while "1::" has another colon here and
      // goes on.
      if (at(pointer) == -1) return fail;
    } else if (at(pointer) != -1) {
      return fail;
    }
    address[piece] = static_cast<std::uint16_t>(value);
    ++piece;
  }
  if (compress) {
    // For "1::2" the pieces are 1, 0, 2 with compress at 2 and piece at 3, so one swap moves the 2
    // from index 2 to index 7 and leaves zeros between.
    std::size_t swaps = piece - *compress;
    piece = 7;
    while (piece != 0 && swaps > 0) {
      std::swap(address[piece], address[*compress + swaps - 1]);
      --piece;
      --swaps;
    }
  } else if (piece != 8) {
    return fail;
  }
  return address;
}

std::string serialize_ipv4(std::uint32_t address) {
  std::string out;
  for (int shift = 24; shift >= 0; shift -= 8) {
    out += std::to_string((address >> shift) & 0xFF);
    if (shift != 0) out.push_back('.');
  }
  return out;
}

std::string serialize_ipv6(const std::array<std::uint16_t, 8>& address) {
  // The first longest run of at least two zero pieces.
  std::size_t best_start = 8, best_length = 1;
  for (std::size_t i = 0; i < 8;) {
    if (address[i] != 0) {
      ++i;
      continue;
    }
    std::size_t end = i;
    while (end < 8 && address[end] == 0) ++end;
    if (end - i > best_length) {
      best_start = i;
      best_length = end - i;
    }
    i = end;
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (std::size_t i = 0; i < 8; ++i) {
    if (i == best_start) {
      // After an earlier piece its own ":" is already written, so one more completes the "::"; at
      // the start both are needed.
      out += i == 0 ? "::" : ":";
      i += best_length - 1;
      continue;
    }
    const unsigned piece = address[i];
    bool started = false;
    for (int shift = 12; shift >= 0; shift -= 4) {
      const unsigned digit = (piece >> shift) & 0xF;
      // Leading zeros are dropped, but the last digit is always written, so a zero piece prints as
      // "0".
      if (digit != 0 || started || shift == 0) {
        out.push_back(kHex[digit]);
        started = true;
      }
    }
    if (i != 7) out.push_back(':');
  }
  return out;
}

std::expected<Host, ParseErrorKind> parse_host(std::string_view input, bool special) {
  if (!input.empty() && input.front() == '[') {
    if (input.back() != ']' || input.size() < 2) return std::unexpected(ParseErrorKind::InvalidIpv6Address);
    auto address = parse_ipv6(input.substr(1, input.size() - 2));
    if (!address) return std::unexpected(address.error());
    return Host{HostKind::Ipv6, "[" + serialize_ipv6(*address) + "]"};
  }
  // Opaque hosts are neither decoded, lower-cased nor read as IPv4, and they may be empty, unlike
  // special ones.
  if (!special) {
    for (char c : input) {
      if (is_forbidden_host_code_point(static_cast<unsigned char>(c))) {
        return std::unexpected(ParseErrorKind::InvalidDomainCharacter);
      }
    }
    if (input.empty()) return Host{HostKind::Empty, ""};
    return Host{HostKind::Opaque, percent_encode(input, EncodeSet::C0Control)};
  }
  if (input.empty()) return std::unexpected(ParseErrorKind::EmptyHost);
  // Decoding comes before the mapping so that escaped letters are normalised too: "ex%41mple.com"
  // ends as "example.com".
  const std::string domain = utf8_lossy(percent_decode(input));
  auto ascii = domain_to_ascii(domain);
  if (!ascii) return std::unexpected(ascii.error());
  // Checked on the mapped text, because decoding can bring in characters such as "/" from "%2F".
  for (char c : *ascii) {
    if (is_forbidden_domain_code_point(static_cast<unsigned char>(c))) {
      return std::unexpected(ParseErrorKind::InvalidDomainCharacter);
    }
  }
  if (ends_in_a_number(*ascii)) {
    auto address = parse_ipv4(*ascii);
    if (!address) return std::unexpected(address.error());
    return Host{HostKind::Ipv4, serialize_ipv4(*address)};
  }
  return Host{HostKind::Domain, std::move(*ascii)};
}

}  // namespace brumo_vpm::url
