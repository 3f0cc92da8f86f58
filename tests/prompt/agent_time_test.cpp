// The model's clock, the sending-time lines, the window bounds of the
// session-list tool and the record stamp, under several zones with an
// injected clock.
#include <gtest/gtest.h>

#include <filesystem>

#include "prompt/agent_time.h"
#include "support/temp_env.h"

namespace kyv::agent::time {
namespace {

using namespace std::chrono;

SystemTime at_millis(int64_t ms) { return SystemTime(milliseconds(ms)); }
SystemTime utc(int y, unsigned m, unsigned d, int hh, int mm, int ss, int ms = 0) {
  return sys_days(year(y) / month(m) / day(d)) + hours(hh) + minutes(mm) + seconds(ss) + milliseconds(ms);
}

class AgentTime : public ::testing::Test {
 protected:
  ~AgentTime() override {
    set_clock({});
    set_zone_files({});
  }
  void use_zone(const char* tz) { env_.set("TZ", std::string(tz)); }
  void fix_clock(SystemTime t) {
    set_clock([t] { return t; });
  }
  // TZ unset and the zone files pointed into an empty folder: no zone known.
  std::filesystem::path no_zone_configured() {
    env_.set("TZ", std::nullopt);
    const auto dir = env_.root() / "etc";
    std::filesystem::create_directories(dir);
    set_zone_files({dir / "localtime", dir / "timezone", "/usr/share/zoneinfo"});
    return dir;
  }

  kyv::testing::TempEnv env_;
};

TEST_F(AgentTime, SentLineFromEpochMillisInEachZone) {
  struct Case {
    const char* tz;
    const char* line;
  };
  const Case cases[] = {
      {"Asia/Shanghai", "【发送时间：2023-11-15 06:13（周三 · 本地时间 · Asia/Shanghai）】\n"},
      {"UTC", "【发送时间：2023-11-14 22:13（周二 · 本地时间 · UTC）】\n"},
      {"America/New_York", "【发送时间：2023-11-14 17:13（周二 · 本地时间 · America/New_York）】\n"},
  };
  for (const auto& c : cases) {
    use_zone(c.tz);
    EXPECT_EQ(format_sent_at_line_from_iso_or_ms(" 1700000000000 "), c.line) << c.tz;
    // The same instant as RFC 3339 goes through the general parser.
    EXPECT_EQ(format_sent_at_line_from_iso_or_ms("2023-11-14T22:13:20Z"), c.line) << c.tz;
  }
}

TEST_F(AgentTime, SentLineTextForms) {
  use_zone("Asia/Shanghai");
  struct Case {
    const char* stamp;
    std::optional<std::string> line;
  };
  const Case cases[] = {
      // Zero and a signed number are not epoch milliseconds: zero reaches the
      // general parser as the epoch itself, "-5" reads as nothing.
      {"0", "【发送时间：1970-01-01 08:00（周四 · 本地时间 · Asia/Shanghai）】\n"},
      {"-5", std::nullopt},
      // The "+0800" display forms are shown as written, in their own offset.
      {"2026-03-05 09:07:00+0000", "【发送时间：2026-03-05 09:07（周四 · 本地时间 · Asia/Shanghai）】\n"},
      {"2026-03-05 09:07:00.250-0530", "【发送时间：2026-03-05 09:07（周四 · 本地时间 · Asia/Shanghai）】\n"},
      {"99999999999999999999", std::nullopt},  // too large for 64 bits, and no other form
      {"2026-02-30 09:07:00+0800", std::nullopt},
      {"yesterday", std::nullopt},
      {"   ", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(format_sent_at_line_from_iso_or_ms(c.stamp), c.line) << c.stamp;
}

TEST_F(AgentTime, SentLinePadsAndDropsSeconds) {
  use_zone("UTC");
  EXPECT_EQ(format_sent_at_line({2024, 1, 2, 3, 4, 59}, true), "【发送时间：2024-01-02 03:04（周二 · 本地时间 · UTC）】\n");
  EXPECT_EQ(format_sent_at_line({2024, 3, 3, 23, 0, 0}, false),
            "【发送时间：2024-03-03 23:00（周日 · 默认东八区 · UTC）】\n");
}

TEST_F(AgentTime, WithoutZoneTheClockIsEastEightAndTheFlagClear) {
  no_zone_configured();
  fix_clock(at_millis(1'700'000'000'000));
  const AiNow now = ai_now();
  EXPECT_FALSE(now.local);
  EXPECT_EQ(now.offset_seconds, 8 * 3600);
  EXPECT_EQ(now.civil(), (CivilTime{2023, 11, 15, 6, 13, 20}));
  EXPECT_EQ(date_zone_label_for_ai_prompt(), "默认东八区 · Asia/Shanghai");
  EXPECT_EQ(format_sent_at_line_from_iso_or_ms("1700000000000"),
            "【发送时间：2023-11-15 06:13（周三 · 默认东八区 · Asia/Shanghai）】\n");
}

TEST_F(AgentTime, ZoneNameSources) {
  const auto dir = no_zone_configured();
  EXPECT_EQ(system_zone_name(), "Asia/Shanghai");

  testing::write_file(dir / "timezone", "  Europe/Berlin\n");
  EXPECT_EQ(system_zone_name(), "Europe/Berlin");

  std::filesystem::create_symlink("/usr/share/zoneinfo/Europe/Paris", dir / "localtime");
  EXPECT_EQ(system_zone_name(), "Europe/Paris");
  EXPECT_TRUE(ai_now().local);  // the local-time file alone configures a zone

  use_zone(":Asia/Tokyo");
  EXPECT_EQ(system_zone_name(), "Asia/Tokyo");
  // Names that are no zone of the database fall through to the files.
  for (const char* tz : {"Bogus/Zone", "../../etc/passwd", "posixrules", "Asia/"}) {
    use_zone(tz);
    EXPECT_EQ(system_zone_name(), "Europe/Paris") << tz;
  }
}

TEST_F(AgentTime, WindowWords) {
  use_zone("Asia/Shanghai");
  fix_clock(utc(2026, 12, 16, 4, 0, 0, 700));  // Wednesday 12:00 in Shanghai
  const TimeWindow today{"2026-12-15T16:00:00.000Z", "2026-12-16T15:59:59.999Z"};
  const TimeWindow week{"2026-12-13T16:00:00.000Z", "2026-12-20T15:59:59.999Z"};
  struct Case {
    const char* word;
    TimeWindow window;
  };
  const Case cases[] = {
      {"  today \n", today}, {"TODAY", today}, {"d", today},        {"今天", today},
      {"Week", week},        {"w", week},      {"本周", week},      {"7d", {"2026-12-09T04:00:00.000Z", std::nullopt}},
      {"all", {}},           {"", {}},         {" \u3000", {}},
  };
  for (const auto& c : cases) {
    auto got = parse_hl_time_window(c.word);
    ASSERT_TRUE(got) << c.word;
    EXPECT_EQ(*got, c.window) << c.word;
  }
  for (const char* word : {"month", " Month ", "ＴＯＤＡＹ"}) {
    auto got = parse_hl_time_window(word);
    ASSERT_FALSE(got) << word;
    EXPECT_EQ(got.error(),
              std::string("未知 tw `") + word + "`；可用 today（今天）、week（本周一至日）、7d（近 7 天）");
  }
}

TEST_F(AgentTime, WindowFollowsTheLocalDateAndWeek) {
  struct Case {
    const char* tz;
    SystemTime now;
    const char* word;
    TimeWindow window;
  };
  const Case cases[] = {
      // 23:00 on Tuesday in New York while it is already Wednesday in UTC.
      {"America/New_York", utc(2026, 12, 16, 4, 0, 0), "today",
       {"2026-12-15T05:00:00.000Z", "2026-12-16T04:59:59.999Z"}},
      {"America/New_York", utc(2026, 12, 16, 4, 0, 0), "week",
       {"2026-12-14T05:00:00.000Z", "2026-12-21T04:59:59.999Z"}},
      // On a Monday the week starts that day; on a Sunday six days earlier.
      {"Asia/Shanghai", utc(2026, 12, 14, 2, 0, 0), "week", {"2026-12-13T16:00:00.000Z", "2026-12-20T15:59:59.999Z"}},
      {"Asia/Shanghai", utc(2026, 12, 20, 2, 0, 0), "week", {"2026-12-13T16:00:00.000Z", "2026-12-20T15:59:59.999Z"}},
      {"UTC", utc(2026, 12, 16, 4, 0, 0), "today", {"2026-12-16T00:00:00.000Z", "2026-12-16T23:59:59.999Z"}},
  };
  for (const auto& c : cases) {
    use_zone(c.tz);
    fix_clock(c.now);
    auto got = parse_hl_time_window(c.word);
    ASSERT_TRUE(got);
    EXPECT_EQ(*got, c.window) << c.tz << " " << c.word;
  }
}

TEST_F(AgentTime, BoundStamps) {
  fix_clock(utc(2026, 12, 16, 4, 5, 6, 400));
  EXPECT_EQ(chat_session_meta_since_iso(1'700'000'000'999), "2023-11-14T22:13:20.000Z");
  EXPECT_EQ(chat_session_meta_until_iso(1'700'000'000'000), "2023-11-14T22:13:19.999Z");
  EXPECT_EQ(chat_session_meta_until_iso(1'700'000'000'001), "2023-11-14T22:13:20.999Z");
  // Out of the date range: the current time instead.
  EXPECT_EQ(chat_session_meta_since_iso(INT64_MAX), "2026-12-16T04:05:06.000Z");
  EXPECT_EQ(chat_session_meta_until_iso(INT64_MIN), "2026-12-16T04:05:06.999Z");
}

TEST_F(AgentTime, NowIso) {
  fix_clock(utc(2024, 2, 29, 12, 34, 56, 789));
  EXPECT_EQ(now_iso(), "2024-02-29T12:34:56Z");
  fix_clock(utc(2000, 2, 29, 0, 0, 0));
  EXPECT_EQ(now_iso(), "2000-02-29T00:00:00Z");
  fix_clock(utc(1969, 12, 31, 23, 0, 0));
  EXPECT_EQ(now_iso(), "1970-01-01T00:00:00Z");
}

}  // namespace
}  // namespace kyv::agent::time
