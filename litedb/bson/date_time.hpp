#pragma once
// A date-time of the database: ticks of 100 ns since 0001-01-01T00:00:00 UTC in
// the proleptic Gregorian calendar. Always UTC; there is no local time.

#include <compare>
#include <cstdint>
#include <string>

namespace litedb::bson {

struct DateParts {
  int year;
  int month;  // 1..12
  int day;    // 1..31
  bool leap_year;
};

class DateTime {
 public:
  static constexpr std::int64_t kTicksPerMillisecond = 10'000;
  static constexpr std::int64_t kTicksPerSecond = 10'000'000;
  static constexpr std::int64_t kTicksPerDay = 864'000'000'000;
  static constexpr std::int64_t kUnixEpochTicks = 621'355'968'000'000'000;
  static constexpr std::int64_t kMaxTicks = 3'155'378'975'999'999'999;  // 9999-12-31T23:59:59.9999999

  constexpr DateTime() = default;
  constexpr explicit DateTime(std::int64_t ticks) : ticks_(ticks) {}

  static DateTime now();

  constexpr std::int64_t ticks() const { return ticks_; }
  constexpr bool is_valid() const { return ticks_ >= 0 && ticks_ <= kMaxTicks; }

  // "YYYY-MM-DDTHH:MM:SS.fffffff" with no zone designator. Meant for valid
  // ticks; others are clamped into the valid range first.
  std::string to_string() const;
  static DateParts date_parts(std::int64_t ticks);

  friend constexpr auto operator<=>(const DateTime&, const DateTime&) = default;

 private:
  std::int64_t ticks_ = 0;
};

}  // namespace litedb::bson
