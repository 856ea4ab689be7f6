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

// How a UTC time's offset is written.
enum class UtcOffsetStyle { Z, Numeric };  // "Z" or "+00:00"

// "2024-05-01T10:30:00Z" (or "+00:00"): a fraction of the second only when it
// is not zero, with 3, 6 or 9 digits, as few as hold it. Read back by
// parse_rfc3339 for the years 0 to 9999.
std::string format_rfc3339(const UtcDateTime& time, UtcOffsetStyle offset);

}  // namespace base
