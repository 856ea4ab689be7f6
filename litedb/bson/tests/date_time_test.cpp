/*
 * Checks tick-based dates, ObjectId and Guid against values worked out apart from the code under
 * test. Expected ticks come from midnight(), which counts days by its own formula, and the
 * day-by-day walk keeps its own year, month and day counters beside it. Generated ids depend on
 * time or chance, so their tests look at bit layout, the counter step and uniqueness, and fixed
 * inputs pin the text forms.
 */
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "litedb/bson/date_time.hpp"
#include "litedb/bson/object_id.hpp"

namespace litedb::bson {
namespace {

constexpr std::int64_t kDay = DateTime::kTicksPerDay;

// Ticks of midnight UTC of a date, counted independently of DateTime.
std::int64_t midnight(int year, int month, int day) {
  // Days from civil (proleptic Gregorian), shifted to 0001-01-01.
  const int y = year - (month <= 2 ? 1 : 0);
  // Years start in March here, so a leap day is the last day of its year. 2000-02-29 gives y 1999,
  // era 4, yoe 399 and doe 146096, the last of the era's 146097 days.
  const int era = y / 400;
  const int yoe = y - era * 400;
  // The fraction gives the whole days before the month, counted from March: 0 for March, 155 / 5 =
  // 31 for April, 308 / 5 = 61 for May.
  const int doy = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
  const int doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  const std::int64_t days_since_0000_03_01 = static_cast<std::int64_t>(era) * 146097 + doe;
  // 0001-01-01 lies 306 days after 0000-03-01, so it comes out as 0 ticks.
  return (days_since_0000_03_01 - 306) * kDay;
}

TEST(DateTimeText, Formats) {
  struct Row {
    std::int64_t ticks;
    std::string text;
  };
  const std::vector<Row> rows = {
      {0, "0001-01-01T00:00:00.0000000"},
      {DateTime::kUnixEpochTicks, "1970-01-01T00:00:00.0000000"},
      {DateTime::kMaxTicks, "9999-12-31T23:59:59.9999999"},
      {midnight(2000, 2, 29), "2000-02-29T00:00:00.0000000"},
      {midnight(2400, 2, 29), "2400-02-29T00:00:00.0000000"},
      {midnight(2100, 2, 28) + kDay, "2100-03-01T00:00:00.0000000"},
      {midnight(2000, 12, 31), "2000-12-31T00:00:00.0000000"},  // last day of a 400-year cycle
      {midnight(1999, 12, 31), "1999-12-31T00:00:00.0000000"},
      {midnight(2024, 3, 1) + 5, "2024-03-01T00:00:00.0000005"},
      {midnight(2023, 7, 14) + 13 * 36'000'000'000LL + 7 * 600'000'000LL + 9 * 10'000'000LL + 1234567,
       "2023-07-14T13:07:09.1234567"},
  };
  for (const Row& r : rows) EXPECT_EQ(DateTime(r.ticks).to_string(), r.text);
}

TEST(DateTimeText, DatePartsMatchACivilCalendarEveryDay) {
  // Walk 1600-01-01 .. 2404-12-31 day by day against a reference counting.
  int year = 1600, month = 1, day = 1;
  static constexpr int kMonthDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // The span takes in the leap centuries 1600, 2000 and 2400 as well as common ones such as 1700
  // and 2100.
  for (std::int64_t t = midnight(1600, 1, 1); year < 2405; t += kDay) {
    const bool leap = year % 4 == 0 && (year % 100 != 0 || year % 400 == 0);
    const DateParts p = DateTime::date_parts(t);
    ASSERT_EQ(p.year, year);
    ASSERT_EQ(p.month, month);
    ASSERT_EQ(p.day, day);
    ASSERT_EQ(p.leap_year, leap);
    const int len = kMonthDays[month - 1] + (month == 2 && leap ? 1 : 0);
    if (++day > len) {
      day = 1;
      if (++month > 12) {
        month = 1;
        ++year;
      }
    }
  }
}

TEST(DateTimeNow, IsCurrentUtc) {
  const auto before = std::chrono::system_clock::now();
  const DateTime now = DateTime::now();
  // A clock reading from before the call, cut to whole microseconds and turned into 100 ns ticks,
  // serves as the lower bound.
  const std::int64_t expected =
      DateTime::kUnixEpochTicks +
      std::chrono::duration_cast<std::chrono::microseconds>(before.time_since_epoch()).count() * 10;
  EXPECT_GE(now.ticks(), expected);
  EXPECT_LT(now.ticks(), expected + 600'000'000LL);  // within a minute
}

TEST(ObjectIdGenerate, LayoutAndCounter) {
  const ObjectId a = ObjectId::generate();
  const ObjectId b = ObjectId::generate();
  const auto& x = a.bytes();
  const auto& y = b.bytes();
  // Bytes 4..8 (random value and process id) are shared within a process.
  EXPECT_TRUE(std::equal(x.begin() + 4, x.begin() + 9, y.begin() + 4));
  const std::uint32_t ca = (x[9] << 16) | (x[10] << 8) | x[11];
  const std::uint32_t cb = (y[9] << 16) | (y[10] << 8) | y[11];
  // The mask keeps the check true when the counter wraps from 0xFFFFFF to 0. No other id may be
  // generated between the two calls above.
  EXPECT_EQ(cb, (ca + 1) & 0xFFFFFF);
  const std::uint32_t seconds = (std::uint32_t{x[0]} << 24) | (x[1] << 16) | (x[2] << 8) | x[3];
  const auto now =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  EXPECT_NEAR(static_cast<double>(seconds), static_cast<double>(now), 5.0);
  EXPECT_EQ(x[4], (ObjectId::process_random() >> 16) & 0xFF);
  EXPECT_EQ(ObjectId::process_random() >> 24, 0u);

  // Only the low 24 bits of the counter appear.
  EXPECT_EQ(ObjectId::from_parts(1, 2, 3, 0x1000000).to_hex(), "000000010000020003000000");
  // The third part keeps only its low 16 bits: 0x12345 appears as 2345.
  EXPECT_EQ(ObjectId::from_parts(0x01020304, 0xAABBCC, 0x12345, 0xFFFFFF).to_hex(), "01020304aabbcc2345ffffff");
  EXPECT_EQ(ObjectId::from_parts(0, 0, 0, 1).debug_string(), "ObjectId(000000000000000000000001)");
}

TEST(ObjectIdGenerate, ConcurrentCallsGetDistinctIds) {
  std::vector<std::vector<ObjectId>> per_thread(4);
  std::vector<std::thread> threads;
  for (auto& ids : per_thread) {
    // Each thread fills its own vector, so no lock is needed. The outer vector has its final size
    // before the first thread starts, which keeps the captured references valid.
    threads.emplace_back([&ids] {
      for (int i = 0; i < 1000; ++i) ids.push_back(ObjectId::generate());
    });
  }
  for (auto& t : threads) t.join();
  std::set<ObjectId> all;
  for (const auto& ids : per_thread) all.insert(ids.begin(), ids.end());
  EXPECT_EQ(all.size(), 4000u);
}

TEST(GuidGenerate, VersionAndVariantBits) {
  std::set<Guid> seen;
  for (int i = 0; i < 200; ++i) {
    const Guid g = Guid::generate();
    // The high half of byte 6 holds version 4, and the top two bits of byte 8 hold the variant,
    // binary 10.
    EXPECT_EQ(g.bytes()[6] >> 4, 4);
    EXPECT_EQ(g.bytes()[8] >> 6, 2);
    seen.insert(g);
  }
  EXPECT_EQ(seen.size(), 200u);
  Guid::Bytes b{};
  b[0] = 0xAB;
  EXPECT_EQ(Guid(b).debug_string(), "Guid(ab000000000000000000000000000000)");
}

}  // namespace
}  // namespace litedb::bson
