/*
 * Covers reading RFC 3339 text into UTC seconds plus nanoseconds, the error text for refused
 * input, and writing the value back. The reading table accepts several spellings of one moment,
 * while the writing table fixes a single spelling for each value and offset style and then parses
 * it again.
 */
#include "base/rfc3339.hpp"

#include <gtest/gtest.h>

namespace base {
namespace {

using namespace std::chrono;

TEST(Rfc3339, ReadsIntoUtc) {
  struct Row {
    std::string_view text;
    sys_seconds seconds;
    std::uint32_t nanoseconds;
  };
  const sys_seconds noon = sys_days(2024y / 5 / 1) + 12h;
  // The offset is subtracted to reach UTC: 14:30 at +02:30 and 11:00 at -01:00 are both noon. A
  // fraction is scaled to nanoseconds, so ".5" is 500000000, and digits after the ninth are
  // dropped. Times before 1970 have negative seconds.
  const Row rows[] = {
      {"2024-05-01T12:00:00Z", noon, 0},
      {"2024-05-01t12:00:00z", noon, 0},
      {"2024-05-01 12:00:00Z", noon, 0},
      {"2024-05-01T14:30:00+02:30", noon, 0},
      {"2024-05-01T11:00:00-01:00", noon, 0},
      {"2024-05-01T12:00:00.5Z", noon, 500000000},
      {"2024-05-01T12:00:00.123456789Z", noon, 123456789},
      {"2024-05-01T12:00:00.1234567891Z", noon, 123456789},
      {"1969-12-31T23:59:59Z", sys_seconds(seconds(-1)), 0},
      {"2024-02-29T12:00:00+00:00", sys_days(2024y / 2 / 29) + 12h, 0},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.text);
    auto parsed = parse_rfc3339(row.text);
    ASSERT_TRUE(parsed.has_value()) << parsed.error().describe();
    EXPECT_EQ(parsed->seconds, row.seconds);
    EXPECT_EQ(parsed->nanoseconds, row.nanoseconds);
  }
}

TEST(Rfc3339, RefusesWithTheParserText) {
  struct Row {
    std::string_view text, message;
  };
  // Text that is fine so far but stops early is premature, a wrong character is invalid, and a
  // well-formed number that cannot occur is out of range. The day is checked against its month and
  // year, so February 29 fails in 2023. Second 60 is refused, and an offset needs its colon.
  const Row rows[] = {
      {"", "premature end of input"},
      {"2024-05-01", "premature end of input"},
      {"2024-05-01T12:00:00", "premature end of input"},
      {"2024-05-01T12:00:00.", "premature end of input"},
      {"2024/05/01T12:00:00Z", "input contains invalid characters"},
      {"2024-05-01T12:00:00.Z", "input contains invalid characters"},
      {"2024-05-01T12:00:00+0200", "input contains invalid characters"},
      {"yesterday", "input contains invalid characters"},
      {"2023-02-29T12:00:00Z", "input is out of range"},
      {"2024-13-01T12:00:00Z", "input is out of range"},
      {"2024-05-01T24:00:00Z", "input is out of range"},
      {"2024-05-01T12:00:60Z", "input is out of range"},
      {"2024-05-01T12:00:00+24:00", "input is out of range"},
      {"2024-05-01T12:00:00Zx", "trailing input"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.text);
    auto parsed = parse_rfc3339(row.text);
    ASSERT_FALSE(parsed.has_value());
    EXPECT_EQ(parsed.error().describe(), row.message);
  }
}

TEST(Rfc3339, WritesTheShortestFractionAndReadsItBack) {
  struct Row {
    std::uint32_t nanoseconds;
    UtcOffsetStyle offset;
    std::string_view text;
  };
  const sys_seconds noon = sys_days(2024y / 5 / 1) + 12h + 3min + 4s;
  // The fraction is cut to 3, 6 or 9 digits, the fewest that lose nothing: 500000000 gives ".500",
  // 1000 gives ".000001" and 1 needs all nine. Zero writes no fraction at all.
  const Row rows[] = {
      {0, UtcOffsetStyle::Z, "2024-05-01T12:03:04Z"},
      {0, UtcOffsetStyle::Numeric, "2024-05-01T12:03:04+00:00"},
      {500000000, UtcOffsetStyle::Z, "2024-05-01T12:03:04.500Z"},
      {123456000, UtcOffsetStyle::Z, "2024-05-01T12:03:04.123456Z"},
      {1, UtcOffsetStyle::Numeric, "2024-05-01T12:03:04.000000001+00:00"},
      {1000, UtcOffsetStyle::Z, "2024-05-01T12:03:04.000001Z"},
      {123456789, UtcOffsetStyle::Z, "2024-05-01T12:03:04.123456789Z"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.text);
    const UtcDateTime time{noon, row.nanoseconds};
    EXPECT_EQ(format_rfc3339(time, row.offset), row.text);
    // Both offset styles must read back to the same value, since "Z" and "+00:00" mean the same
    // offset.
    EXPECT_EQ(parse_rfc3339(row.text), time);
  }
  EXPECT_EQ(format_rfc3339({sys_seconds(seconds(-1)), 0}, UtcOffsetStyle::Z), "1969-12-31T23:59:59Z");
}

}  // namespace
}  // namespace base
