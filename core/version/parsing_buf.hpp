#pragma once
// The text cursor shared by version and range parsing, and the one error type
// both report.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <fmt/format.h>

namespace brumo_vpm::version {

struct ParseVersionError {
  enum class Kind : std::uint8_t {
    VersionSegmentTooBig = 0,
    UnexpectedEnd = 1,
    Invalid = 2,
  };

  Kind inner;

  // The display text: "version segment too big", "unexpected end of version
  // segment" or "invalid version or version range".
  std::string_view message() const;
  // "ParseVersionError { inner: Invalid }" and so on; diagnostics only.
  std::string debug_string() const;

  friend bool operator==(const ParseVersionError&, const ParseVersionError&) = default;
};

std::string_view kind_name(ParseVersionError::Kind kind);

// A borrowed view of the unread rest of an input text. Reads consume from the
// front; a read that stops early leaves the first character it did not accept
// in place for the caller. Nothing is ever put back.
class ParsingBuf {
 public:
  explicit ParsingBuf(std::string_view text) : rest_(text) {}

  bool is_empty() const { return rest_.empty(); }
  std::size_t size() const { return rest_.size(); }
  std::string_view rest() const { return rest_; }

  // The first (or second) byte without consuming it.
  std::optional<char> first() const {
    if (rest_.empty()) return std::nullopt;
    return rest_.front();
  }
  std::optional<char> second() const {
    if (rest_.size() < 2) return std::nullopt;
    return rest_[1];
  }
  bool starts_with(char c) const { return !rest_.empty() && rest_.front() == c; }

  // Consumes one character. Callers only use it after seeing that the first
  // character is ASCII, so one character is one byte here.
  void skip() {
    if (!rest_.empty()) rest_.remove_prefix(1);
  }
  // Consumes every leading character with the Unicode White_Space property.
  void skip_ws();
  // Consumes and returns the first `count` bytes (at most what is left).
  std::string_view take(std::size_t count);

 private:
  std::string_view rest_;
};

}  // namespace brumo_vpm::version

template <>
struct fmt::formatter<brumo_vpm::version::ParseVersionError> : fmt::formatter<std::string_view> {
  template <typename FormatContext>
  auto format(const brumo_vpm::version::ParseVersionError& error, FormatContext& ctx) const {
    return fmt::formatter<std::string_view>::format(error.message(), ctx);
  }
};
