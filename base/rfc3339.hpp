#pragma once
// Date-times in the RFC 3339 form "2024-05-01T12:30:00.25+02:00", read into
// UTC. Offsets may be "Z" or numeric; "T" and "Z" may be written in lower case
// and the "T" as a blank, as the RFC allows.

#include <chrono>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace base {

struct UtcDateTime {
  std::chrono::sys_seconds seconds;  // whole seconds since 1970-01-01 00:00:00 UTC
  std::uint32_t nanoseconds = 0;     // 0 to 999,999,999
  friend bool operator==(const UtcDateTime&, const UtcDateTime&) = default;
  friend auto operator<=>(const UtcDateTime&, const UtcDateTime&) = default;
};

struct DateTimeError {
  enum class Kind {
    Invalid,     // "input contains invalid characters"
    TooShort,    // "premature end of input"
    OutOfRange,  // "input is out of range"
    Trailing,    // "trailing input"
  };
  Kind kind;
  std::string describe() const;
};

std::expected<UtcDateTime, DateTimeError> parse_rfc3339(std::string_view text);

// "YYYY-MM-DDTHH:MM:SS" in UTC, then the fraction of a second only when it is
// not zero, in 3, 6 or 9 digits (the fewest that hold it exactly), then "Z".
// parse_rfc3339 reads it back to the same value.
std::string format_rfc3339_utc(const UtcDateTime& time);

}  // namespace base
