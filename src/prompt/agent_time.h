// agent::time: every text that tells a model what time it is, or when a
// message was sent.
//
// The model's clock is the system's local time when a time zone is
// configured (TZ set and not empty, or the local-time file present), with the
// C library's offset for that instant; otherwise UTC shifted to +08:00, with
// the local flag clear. The zone name is looked up on every call and does
// not depend on the flag. Also the window bounds of the session-list tool and
// the plain UTC record stamp `now_iso`.
//
// Everything reads the clock and the zone settings afresh on every call and
// may run on any thread. Tests replace the clock and the zone file paths.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "core/clock.h"
#include "core/result.h"

namespace kyv::agent::time {

using SystemTime = std::chrono::system_clock::time_point;

// A date and time of day as shown on a wall clock; no zone attached.
struct CivilTime {
  int64_t year = 1970;
  int month = 1;  // 1..12
  int day = 1;    // 1..31
  int hour = 0;
  int minute = 0;
  int second = 0;
  bool operator==(const CivilTime&) const = default;
};

// The model's clock: an instant, the offset it is shown in, and whether that
// offset is the system's own.
struct AiNow {
  SystemTime instant;
  int32_t offset_seconds = 0;  // east of UTC
  bool local = false;

  // Wall-clock reading of `instant` at `offset_seconds`.
  CivilTime civil() const;
};

inline constexpr const char* kDefaultZoneName = "Asia/Shanghai";
inline constexpr int32_t kDefaultOffsetSeconds = 8 * 3600;

AiNow ai_now();
// Reads the C library's time zone (TZ, else the local-time file). Start-up
// calls it once; later readings repeat it only when TZ has changed.
void load_time_zone();

// The system's zone name, or "Asia/Shanghai".
std::string system_zone_name();

// "本地时间 · {zone}" with the flag set, else "默认东八区 · {zone}".
std::string tz_label_for_ai(bool local);
std::string date_zone_label_for_ai_prompt();

// "周一" .. "周日" for the date's weekday.
std::string weekday_name_zh(const CivilTime& date);

// "【发送时间：YYYY-MM-DD HH:MM（周X · label）】\n"; the time is shown exactly
// as given, seconds dropped.
std::string format_sent_at_line(const CivilTime& at, bool local);

// The sending line of a stored stamp (epoch milliseconds as digits, the
// "+0800" display forms, or any stamp the core's parser reads); nothing when
// the text reads as none of them.
std::optional<std::string> format_sent_at_line_from_iso_or_ms(std::string_view stamp);

// (since, until) bounds of a window word of the session-list tool, or the
// unknown-word error text.
using TimeWindow = std::pair<std::optional<std::string>, std::optional<std::string>>;
Result<TimeWindow> parse_hl_time_window(std::string_view word);

// "YYYY-MM-DDTHH:MM:SS.000Z" at the whole seconds of `millis`.
std::string chat_session_meta_since_iso(int64_t millis);
// "YYYY-MM-DDTHH:MM:SS.999Z" of one millisecond earlier.
std::string chat_session_meta_until_iso(int64_t millis);

// "YYYY-MM-DDTHH:MM:SSZ" of the present second, in UTC.
std::string now_iso();

// ---- test seams ---------------------------------------------------------------

// Where the zone settings are read from.
struct ZoneFiles {
  std::filesystem::path localtime = "/etc/localtime";
  std::filesystem::path timezone = "/etc/timezone";
  std::filesystem::path zoneinfo_dir = "/usr/share/zoneinfo";
};

// An empty function restores the system clock; a default ZoneFiles restores
// the system paths. Safe from any thread.
void set_clock(std::function<SystemTime()> clock);
void set_zone_files(ZoneFiles files);

// Installs a fixed or scripted clock for the life of the object.
using ScopedClock = ScopedClockOf<&set_clock>;

}  // namespace kyv::agent::time
