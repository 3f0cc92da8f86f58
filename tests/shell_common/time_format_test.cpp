#include "shell_common/time_format.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace kyv::time_format {
namespace {

using namespace std::chrono;
using namespace std::chrono_literals;

constexpr int64_t k20240501T013015 = 1714527015000;  // 2024-05-01T01:30:15Z

SystemTime at(year_month_day date, nanoseconds in_day) {
  return SystemTime{duration_cast<SystemTime::duration>(sys_days{date}.time_since_epoch() + in_day)};
}

TEST(TimeFormatWrite, FractionOnlyWhenOffTheWholeSecond) {
  const auto date = 2024y / May / 1;
  const auto base = 1h + 30min + 15s;
  struct Case {
    nanoseconds in_day;
    const char* text;
  };
  const Case cases[] = {
      {base, "2024-05-01T01:30:15Z"},
      {base + 120ms, "2024-05-01T01:30:15.12Z"},
      {base + 1ns, "2024-05-01T01:30:15.000000001Z"},
      {base + 999'999'999ns, "2024-05-01T01:30:15.999999999Z"},
      {0ns, "2024-05-01T00:00:00Z"},
  };
  for (const auto& c : cases) EXPECT_EQ(format_rfc3339(at(date, c.in_day)), c.text);
  EXPECT_EQ(format_rfc3339(at(date, base)).size(), 20u);
}

TEST(TimeFormatWrite, BeforeTheEpochCountsForward) {
  // Half a second before 1970 is 23:59:59.5 of the last day of 1969, not :00.5.
  EXPECT_EQ(format_rfc3339(SystemTime{} - 500ms), "1969-12-31T23:59:59.5Z");
}

TEST(TimeFormatWrite, NowReadsTheInstalledClock) {
  const auto fixed = at(2024y / May / 1, 1h + 30min + 15s + 120ms);
  {
    ScopedClock clock([fixed] { return fixed; });
    EXPECT_EQ(now_rfc3339(), "2024-05-01T01:30:15.12Z");
  }
  // Back on the system clock: a current stamp that reads back.
  const auto now = now_rfc3339();
  ASSERT_TRUE(parse_timestamp_to_millis(now).has_value()) << now;
  EXPECT_GT(*parse_timestamp_to_millis(now), k20240501T013015);
}

TEST(TimeFormatOffset, Readings) {
  struct Case {
    const char* text;
    std::optional<UtcOffset> offset;
  };
  const Case cases[] = {
      {"+08:00", UtcOffset{8, 0, 0}},
      {"8", UtcOffset{8, 0, 0}},
      {" +08:00 ", UtcOffset{8, 0, 0}},
      {"-05:30", UtcOffset{-5, -30, 0}},
      {"+00:00:00", UtcOffset{0, 0, 0}},
      {"+5:x", UtcOffset{5, 0, 0}},           // unreadable minutes count as 0
      {"5:200", UtcOffset{5, 0, 0}},          // too large for 8 bits: unreadable
      {"-25", UtcOffset{-25, 0, 0}},
      {"+05:-30", UtcOffset{5, 30, 0}},       // a non-zero hour sets the sign of the rest
      {"00:-30:15", UtcOffset{0, -30, -15}},  // with no hours the minutes decide
      {"0:0:-15", UtcOffset{0, 0, -15}},
      {"--5", UtcOffset{5, 0, 0}},            // the piece's own sign under the common one
      {"", std::nullopt},
      {"+", std::nullopt},
      {"Z", std::nullopt},
      {"+26", std::nullopt},
      {"+08:60", std::nullopt},
      {"+08:00:60", std::nullopt},
      {":30", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_utc_offset(c.text), c.offset) << '"' << c.text << '"';
}

struct ParseCase {
  const char* text;
  std::optional<int64_t> millis;
};

void expect_parses(std::initializer_list<ParseCase> cases) {
  for (const auto& c : cases) EXPECT_EQ(parse_timestamp_to_millis(c.text), c.millis) << '"' << c.text << '"';
}

TEST(TimeFormatParse, EpochDigits) {
  expect_parses({
      {"1714527015123", 1714527015123},
      {"1714527015", 1714527015},  // seconds are not scaled
      {" 42 ", 42},
      {"9223372036854775807", INT64_MAX},
      {"9223372036854775808", std::nullopt},
      {"99999999999999999999", std::nullopt},
      {"-5", std::nullopt},
      {"+42", std::nullopt},
      {"", std::nullopt},
      {"   ", std::nullopt},
  });
}

TEST(TimeFormatParse, Rfc3339) {
  const int64_t t = k20240501T013015;
  expect_parses({
      {"2024-05-01T01:30:15Z", t},
      {"2024-05-01t01:30:15z", t},
      {"2024-05-01T09:30:15.123456+08:00", t + 123},
      {"2024-05-01T01:00:15-00:30", t},
      {"2024-05-01T01:30:15.1234567891Z", t + 123},  // digits past nanoseconds are dropped
      {"1969-12-31T23:59:59.5Z", -500},
      {"2024-02-29T00:00:00Z", 1709164800000},
      {"2000-02-29T00:00:00Z", 951782400000},
      {"2023-02-29T00:00:00Z", std::nullopt},
      {"1900-02-29T00:00:00Z", std::nullopt},
      {"2024-04-31T00:00:00Z", std::nullopt},
      {"2024-13-01T00:00:00Z", std::nullopt},
      {"2024-05-01T24:00:00Z", std::nullopt},
      {"2024-05-01T23:60:00Z", std::nullopt},
      {"2024-05-01T01:30:15", std::nullopt},  // no offset
      {"2024-05-01T01:30:15.Z", std::nullopt},
      {"2024-05-01T01:30:15+24:00", std::nullopt},
      {"2024-05-01T01:30:15+08:00x", std::nullopt},
      {"24-05-01T01:30:15Z", std::nullopt},
  });
}

TEST(TimeFormatParse, LeapSecondOnlyAtTheEndOfAMonthInUtc) {
  const int64_t last_second_2016 = 1483228799000;  // 2016-12-31T23:59:59Z
  expect_parses({
      {"2016-12-31T23:59:60Z", last_second_2016 + 999},
      {"2017-01-01T07:59:60+08:00", last_second_2016 + 999},
      {"2016-12-31T23:59:60+08:00", std::nullopt},
      {"2016-06-15T23:59:60Z", std::nullopt},
  });
}

TEST(TimeFormatParse, DisplayForm) {
  const int64_t t = k20240501T013015;
  const int64_t eight_hours = 8 * 3600 * 1000;
  expect_parses({
      {"2024-05-01 01:30:15", t},  // no offset: UTC
      {"2024-05-01 09:30:15 +08:00", t},
      {"2024-05-01 09:30:15.5 +08:00:00", t + 500},
      {"  2024-05-01    01:30:15  ", t},
      {"2024-05-01 01:30:15 +00:00 trailing words", t},
      {"2024-05-01 01:30:15.05", t + 50},
      {"2024-05-01 01:30:15.123456789", t + 123},
      {"2024-05-01 01:30:15.1x", t},  // unreadable fraction: 0 ms
      {"2024-05-01 01:30:15.", t},
      {"2024-05-01 09:30:15 -05:30", t + eight_hours + (5 * 60 + 30) * 60 * 1000},
      {"2024-05-01 09:30", std::nullopt},
      {"2024-05-01", std::nullopt},
      {"2024-02-30 00:00:00", std::nullopt},
      {"2024-05-01 24:00:00", std::nullopt},
      {"2024-05-01 09:30:60", std::nullopt},
      {"2024-05-01 09:30:15 Z", std::nullopt},
      {"2024-05-01\t09:30:15", std::nullopt},  // tabs do not separate
      {"2024-5-1 1:30:15", t},
      {"-2024-05-01 00:00:00", std::nullopt},
  });
}

}  // namespace
}  // namespace kyv::time_format
