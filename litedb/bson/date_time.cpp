/*
 * Turns the system clock into ticks, and ticks into calendar fields and text. now() moves
 * nanoseconds since the Unix epoch onto the tick scale. date_parts splits whole days into 400-,
 * 100-, 4- and 1-year cycles before a table finds the month, and to_string joins that date to the
 * time of day. Both clamp ticks outside the valid range instead of reporting them.
 */
#include "litedb/bson/date_time.hpp"

#include <chrono>

#include <fmt/format.h>

namespace litedb::bson {

namespace {

constexpr int kDaysPer400Years = 146097;
constexpr int kDaysPer100Years = 36524;
constexpr int kDaysPer4Years = 1461;
constexpr int kDaysPerYear = 365;

// Days before each month, with the length of the year as the last entry, so the month search in
// date_parts stops at December.
constexpr int kDaysToMonth365[13] = {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334, 365};
constexpr int kDaysToMonth366[13] = {0, 31, 60, 91, 121, 152, 182, 213, 244, 274, 305, 335, 366};

bool is_leap(int year) { return year % 4 == 0 && (year % 100 != 0 || year % 400 == 0); }

}  // namespace

DateTime DateTime::now() {
  const auto elapsed =
      std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  // Truncating division works for clocks before the epoch as well.
  return DateTime(kUnixEpochTicks + elapsed / 100);
}

DateParts DateTime::date_parts(std::int64_t ticks) {
  if (ticks < 0) ticks = 0;
  if (ticks > kMaxTicks) ticks = kMaxTicks;
  int n = static_cast<int>(ticks / kTicksPerDay);
  const int y400 = n / kDaysPer400Years;
  n -= y400 * kDaysPer400Years;
  int y100 = n / kDaysPer100Years;
  if (y100 == 4) y100 = 3;  // the last day of a 400-year cycle
  n -= y100 * kDaysPer100Years;
  const int y4 = n / kDaysPer4Years;
  n -= y4 * kDaysPer4Years;
  // Day 1460 is 0004-12-31: it gives y1 = 4, which is cut to 3 and leaves n = 365 in a leap year.
  int y1 = n / kDaysPerYear;
  if (y1 == 4) y1 = 3;  // the last day of a 4-year cycle
  n -= y1 * kDaysPerYear;

  const int year = y400 * 400 + y100 * 100 + y4 * 4 + y1 + 1;
  const bool leap = is_leap(year);
  const int* days_to_month = leap ? kDaysToMonth366 : kDaysToMonth365;
  int month = 1;
  while (n >= days_to_month[month]) ++month;
  return DateParts{year, month, n - days_to_month[month - 1] + 1, leap};
}

std::string DateTime::to_string() const {
  // Clamped here as well, because date_parts clamps only its own copy and the time of day must
  // come from the same ticks.
  std::int64_t t = ticks_;
  if (t < 0) t = 0;
  if (t > kMaxTicks) t = kMaxTicks;
  const DateParts d = date_parts(t);
  const std::int64_t hour = (t / 36'000'000'000) % 24;
  const std::int64_t minute = (t / 600'000'000) % 60;
  const std::int64_t second = (t / kTicksPerSecond) % 60;
  const std::int64_t fraction = t % kTicksPerSecond;
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}.{:07}", d.year, d.month, d.day, hour, minute, second,
                     fraction);
}

}  // namespace litedb::bson
