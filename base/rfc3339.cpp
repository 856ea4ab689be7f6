/*
 * Turns RFC 3339 text into UTC seconds plus nanoseconds, and back. The parser walks the text once,
 * left to right, and checks its shape before the ranges of date and time, so a malformed or
 * cut-off text is reported as such even when its month is also impossible. The formatter always
 * writes UTC, in the shortest of four fraction widths: none, 3, 6 or 9 digits.
 */
#include "base/rfc3339.hpp"

#include <iterator>

#include <fmt/format.h>

namespace base {

namespace {

using Kind = DateTimeError::Kind;

class Scanner {
 public:
  explicit Scanner(std::string_view text) : text_(text) {}

  // Exactly `count` decimal digits.
  std::expected<int, Kind> digits(int count) {
    int value = 0;
    for (int i = 0; i < count; ++i) {
      if (pos_ >= text_.size()) return std::unexpected(Kind::TooShort);
      const char c = text_[pos_];
      if (c < '0' || c > '9') return std::unexpected(Kind::Invalid);
      value = value * 10 + (c - '0');
      ++pos_;
    }
    return value;
  }

  // Consumes one character, which must be any one of `allowed`.
  std::expected<void, Kind> expect(std::string_view allowed) {
    if (pos_ >= text_.size()) return std::unexpected(Kind::TooShort);
    if (allowed.find(text_[pos_]) == std::string_view::npos) return std::unexpected(Kind::Invalid);
    ++pos_;
    return {};
  }

  bool at_end() const { return pos_ >= text_.size(); }
  // peek() and advance() don't check for the end; callers test at_end() first.
  char peek() const { return text_[pos_]; }
  void advance() { ++pos_; }

 private:
  std::string_view text_;
  std::size_t pos_ = 0;
};

std::expected<UtcDateTime, Kind> parse(std::string_view text) {
  Scanner s(text);
  // "YYYY-MM-DDTHH:MM:SS": each number after its separator.
  struct Field {
    std::string_view separators;
    int digits;
  };
  // The first field has no separator. Date and time may be parted by "T", "t" or a space.
  static constexpr Field kFields[] = {{"", 4}, {"-", 2}, {"-", 2}, {"Tt ", 2}, {":", 2}, {":", 2}};
  int values[std::size(kFields)] = {};
  for (std::size_t i = 0; i < std::size(kFields); ++i) {
    if (!kFields[i].separators.empty()) {
      if (auto sep = s.expect(kFields[i].separators); !sep) return std::unexpected(sep.error());
    }
    auto value = s.digits(kFields[i].digits);
    if (!value) return std::unexpected(value.error());
    values[i] = *value;
  }
  const auto [year, month, day, hour, minute, second] = values;

  std::uint32_t nanoseconds = 0;
  if (!s.at_end() && s.peek() == '.') {
    s.advance();
    int count = 0;
    while (!s.at_end() && s.peek() >= '0' && s.peek() <= '9') {
      // Digits beyond nanoseconds are read and dropped.
      if (count < 9) nanoseconds = nanoseconds * 10 + static_cast<std::uint32_t>(s.peek() - '0');
      ++count;
      s.advance();
    }
    // A point needs at least one digit after it.
    if (count == 0) return std::unexpected(s.at_end() ? Kind::TooShort : Kind::Invalid);
    // Scales a short fraction up to nanoseconds: ".25" is read as 25 with count 2, and seven
    // further tens make 250000000.
    for (int i = count; i < 9; ++i) nanoseconds *= 10;
  }

  int offset_minutes = 0;
  // The zone is mandatory, since without it the text names no single instant.
  if (s.at_end()) return std::unexpected(Kind::TooShort);
  if (s.peek() == 'Z' || s.peek() == 'z') {
    s.advance();
  } else {
    const char sign = s.peek();
    if (sign != '+' && sign != '-') return std::unexpected(Kind::Invalid);
    s.advance();
    auto offset_hours = s.digits(2);
    if (!offset_hours) return std::unexpected(offset_hours.error());
    if (auto sep = s.expect(":"); !sep) return std::unexpected(sep.error());
    auto offset_mins = s.digits(2);
    if (!offset_mins) return std::unexpected(offset_mins.error());
    if (*offset_hours > 23 || *offset_mins > 59) return std::unexpected(Kind::OutOfRange);
    offset_minutes = (*offset_hours * 60 + *offset_mins) * (sign == '-' ? -1 : 1);
  }
  if (!s.at_end()) return std::unexpected(Kind::Trailing);

  const std::chrono::year_month_day date{std::chrono::year(year), std::chrono::month(static_cast<unsigned>(month)),
                                         std::chrono::day(static_cast<unsigned>(day))};
  // ok() knows month lengths and leap years, so 2023-02-29 is refused. A leap second written as 60
  // is refused too.
  if (!date.ok() || hour > 23 || minute > 59 || second > 59) return std::unexpected(Kind::OutOfRange);
  const auto local = std::chrono::sys_days(date) + std::chrono::hours(hour) + std::chrono::minutes(minute) +
                     std::chrono::seconds(second);
  // The offset says how far local time is ahead of UTC, so it is subtracted: 12:00+02:00 becomes
  // 10:00, and 12:00-02:00 becomes 14:00.
  return UtcDateTime{local - std::chrono::minutes(offset_minutes), nanoseconds};
}

}  // namespace

std::string DateTimeError::describe() const {
  switch (kind) {
    case Kind::Invalid: return "input contains invalid characters";
    case Kind::TooShort: return "premature end of input";
    case Kind::OutOfRange: return "input is out of range";
    case Kind::Trailing: return "trailing input";
  }
  return {};
}

std::expected<UtcDateTime, DateTimeError> parse_rfc3339(std::string_view text) {
  auto parsed = parse(text);
  if (!parsed) return std::unexpected(DateTimeError{parsed.error()});
  return *parsed;
}

std::string format_rfc3339(const UtcDateTime& time, UtcOffsetStyle offset) {
  // floor rounds towards the past, so times before 1970 work as well: -1 s falls on 1969-12-31 and
  // leaves 23:59:59 as a positive time of day.
  const auto day = std::chrono::floor<std::chrono::days>(time.seconds);
  const std::chrono::year_month_day date(day);
  const std::chrono::hh_mm_ss clock(time.seconds - day);
  std::string out = fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", static_cast<int>(date.year()),
                                static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                                clock.hours().count(), clock.minutes().count(), clock.seconds().count());
  if (time.nanoseconds != 0) {
    std::uint32_t fraction = time.nanoseconds;
    int digits = 9;
    // Millis or micros when the lower digits are all zero.
    while (digits > 3 && fraction % 1000 == 0) {
      fraction /= 1000;
      digits -= 3;
    }
    // Padding to `digits` restores leading zeros: 5000000 ns is reduced to 5 with 3 digits and
    // gives ".005".
    out += fmt::format(".{:0{}}", fraction, digits);
  }
  out += offset == UtcOffsetStyle::Z ? "Z" : "+00:00";
  return out;
}

}  // namespace base
