/*
 * Parses, prints and hashes semantic versions. The cursor form of Version::parse reads three
 * numbers with dots between them, then an optional prerelease and build part, and passes on the
 * first error it meets. The whole-text form wraps it and also refuses leftover text. All reading
 * moves one ParsingBuf forward, so the steps must run in the order of the text.
 */
#include "core/version/version.hpp"

#include <fmt/format.h>

namespace brumo_vpm::version {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

std::unexpected<ParseVersionError> fail(ParseVersionError::Kind kind) {
  return std::unexpected(ParseVersionError{kind});
}

std::expected<void, ParseVersionError> expect_dot(ParsingBuf& buf) {
  if (!buf.starts_with('.')) return fail(ParseVersionError::Kind::Invalid);
  buf.skip();
  return {};
}

}  // namespace

std::expected<std::uint64_t, ParseVersionError> read_number(ParsingBuf& buf) {
  const auto first = buf.first();
  if (!first || !is_digit(*first)) return fail(ParseVersionError::Kind::Invalid);
  if (*first == '0') {
    // The zero is consumed first so that the next character can be inspected: "0" and "0.1" pass
    // here, "01" does not.
    buf.skip();
    const auto next = buf.first();
    if (next && is_digit(*next)) return fail(ParseVersionError::Kind::Invalid);
    return 0;
  }
  const std::string_view rest = buf.rest();
  std::size_t length = 0;
  while (length < rest.size() && is_digit(rest[length])) ++length;
  const std::string_view digits = buf.take(length);
  std::uint64_t value = 0;
  // The limit is tested before multiplying, so value never exceeds kMaxSegment. After
  // 922337203685477580 a final 7 still fits, as (kMaxSegment - 7) / 10 is that same number, while
  // a final 8 lowers the bound by one and fails.
  for (const char c : digits) {
    const auto digit = static_cast<std::uint64_t>(c - '0');
    // Keep consuming the whole run even once the value is too big.
    if (value > (kMaxSegment - digit) / 10) return fail(ParseVersionError::Kind::VersionSegmentTooBig);
    value = value * 10 + digit;
  }
  return value;
}

// On failure buf is not rewound, so a caller that wants to try something else must keep its own
// copy or position.
std::expected<Version, ParseVersionError> Version::parse(ParsingBuf& buf) {
  Version v;
  auto major = read_number(buf);
  if (!major) return std::unexpected(major.error());
  v.major = *major;
  if (auto dot = expect_dot(buf); !dot) return std::unexpected(dot.error());
  auto minor = read_number(buf);
  if (!minor) return std::unexpected(minor.error());
  v.minor = *minor;
  if (auto dot = expect_dot(buf); !dot) return std::unexpected(dot.error());
  auto patch = read_number(buf);
  if (!patch) return std::unexpected(patch.error());
  v.patch = *patch;

  if (buf.starts_with('-')) {
    buf.skip();
    auto pre = Prerelease::parse(buf);
    if (!pre) return std::unexpected(pre.error());
    v.pre = std::move(*pre);
  }
  // Called whether or not build metadata follows; a version without it, such as 1.2.3, ends up
  // with an empty build.
  auto build = parse_build_suffix(buf);
  if (!build) return std::unexpected(build.error());
  v.build = std::move(*build);
  return v;
}

std::expected<Version, ParseVersionError> Version::parse(std::string_view text) {
  ParsingBuf buf(text);
  auto v = parse(buf);
  if (!v) return v;
  // Turns a good version with text behind it into an error, so "1.0.0+a+b" is Invalid here
  // although the cursor form accepts its front.
  if (!buf.is_empty()) return fail(ParseVersionError::Kind::Invalid);
  return v;
}

std::string Version::to_string() const {
  std::string out = fmt::format("{}.{}.{}", major, minor, patch);
  append_suffixes(out, pre, build);
  return out;
}

std::string Version::debug_string() const {
  // Doubled braces print as single ones in a format string.
  return fmt::format("Version {{ major: {}, minor: {}, patch: {}, pre: {}, build: {} }}", major, minor, patch,
                     pre.debug_string(), build.debug_string());
}

}  // namespace brumo_vpm::version

std::size_t std::hash<brumo_vpm::version::Version>::operator()(const brumo_vpm::version::Version& v) const noexcept {
  std::size_t h = std::hash<std::uint64_t>{}(v.major);
  // Each step mixes in the running hash, so the order of the calls below affects the result.
  const auto mix = [&h](std::size_t x) { h ^= x + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2); };
  mix(std::hash<std::uint64_t>{}(v.minor));
  mix(std::hash<std::uint64_t>{}(v.patch));
  // Relies on the Prerelease hash agreeing with its ==, as equal versions must hash alike.
  mix(std::hash<brumo_vpm::version::Prerelease>{}(v.pre));
  return h;
}
