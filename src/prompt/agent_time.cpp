#include "prompt/agent_time.h"

#include <fmt/format.h>

#include <charconv>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <mutex>
#include <sstream>

#include "core/clock.h"
#include "core/utf8.h"
#include "shell_common/time_format.h"

namespace kyv::agent::time {
namespace {

namespace fs = std::filesystem;

ClockSeam g_clock;
std::mutex g_zone_files_mu;
ZoneFiles g_zone_files;  // guarded by g_zone_files_mu

SystemTime read_clock() { return g_clock.now(); }

ZoneFiles zone_files() {
  std::lock_guard lock(g_zone_files_mu);
  return g_zone_files;
}

// Stamps whose year falls outside this range are not shown.
constexpr int64_t kMinYear = -32767;
constexpr int64_t kMaxYear = 32767;

int64_t floor_div(int64_t a, int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

// Days since 1970-01-01 of a proleptic Gregorian date.
int64_t days_from_civil(int64_t y, int m, int d) {
  y -= m <= 2;
  const int64_t era = floor_div(y, 400);
  const int64_t yoe = y - era * 400;
  const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

CivilTime civil_from_seconds(int64_t seconds) {
  const int64_t days = floor_div(seconds, 86400);
  const int64_t rest = seconds - days * 86400;
  const int64_t z = days + 719468;
  const int64_t era = floor_div(z, 146097);
  const int64_t doe = z - era * 146097;
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  CivilTime out;
  out.day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  out.month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  out.year = yoe + era * 400 + (out.month <= 2);
  out.hour = static_cast<int>(rest / 3600);
  out.minute = static_cast<int>(rest % 3600 / 60);
  out.second = static_cast<int>(rest % 60);
  return out;
}

bool seconds_in_range(int64_t seconds) {
  // Checked on the day count first so that the year arithmetic cannot overflow.
  constexpr int64_t kLimitDays = (kMaxYear + 1) * 366;
  const int64_t days = floor_div(seconds, 86400);
  if (days > kLimitDays || days < -kLimitDays) return false;
  const int64_t year = civil_from_seconds(seconds).year;
  return year >= kMinYear && year <= kMaxYear;
}

int64_t whole_seconds(SystemTime t) {
  return std::chrono::floor<std::chrono::seconds>(t.time_since_epoch()).count();
}

bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }

bool zone_configured(const ZoneFiles& files) {
  const char* tz = std::getenv("TZ");
  if (tz != nullptr && *tz != '\0') return true;
  std::error_code ec;
  return fs::exists(fs::symlink_status(files.localtime, ec)) && !ec;
}

// tzset() replaces the C library's copy of the zone under a lock of its own
// that the thread sanitizer cannot see, so every reading of the zone goes
// through this mutex, and tzset() runs only when TZ has changed since the
// last reading (once at start-up otherwise).
std::mutex& zone_mutex() {
  static std::mutex m;
  return m;
}

// Caller holds zone_mutex().
void reload_zone_if_changed_locked() {
  static bool loaded = false;
  static std::optional<std::string> loaded_tz;
  const char* tz = std::getenv("TZ");
  std::optional<std::string> now = tz ? std::optional<std::string>(tz) : std::nullopt;
  if (loaded && now == loaded_tz) return;
  tzset();
  loaded = true;
  loaded_tz = std::move(now);
}

struct ModelOffset {
  int32_t seconds = kDefaultOffsetSeconds;
  bool local = false;
};

// The offset the model's clock uses at `at_seconds`: the C library's local
// offset when a zone is configured, else +08:00.
ModelOffset model_offset_at(int64_t at_seconds) {
  if (!zone_configured(zone_files())) return {};
  std::lock_guard lock(zone_mutex());
  // glibc's localtime_r does not re-read TZ by itself.
  reload_zone_if_changed_locked();
  const std::time_t t = static_cast<std::time_t>(at_seconds);
  std::tm tm{};
  if (localtime_r(&t, &tm) == nullptr) return {};
  return {static_cast<int32_t>(tm.tm_gmtoff), true};
}

// Real zone names start with an upper-case letter ("posixrules", "zone.tab"
// and the "posix/" and "right/" copies do not) and use a small alphabet.
bool is_tz_database_zone(std::string_view name, const fs::path& zoneinfo_dir) {
  if (name.empty() || name.front() < 'A' || name.front() > 'Z' || name.back() == '/') return false;
  for (char c : name) {
    const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || is_ascii_digit(c) || c == '_' ||
                    c == '+' || c == '-' || c == '/';
    if (!ok) return false;
  }
  if (name.find("//") != std::string_view::npos) return false;
  std::error_code ec;
  return fs::is_regular_file(zoneinfo_dir / std::string(name), ec);
}

std::string format_utc(int64_t seconds, std::string_view suffix) {
  const CivilTime c = civil_from_seconds(seconds);
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}{}", c.year, c.month, c.day, c.hour, c.minute, c.second,
                     suffix);
}

std::string bound_stamp(int64_t millis, std::string_view suffix) {
  int64_t seconds = millis / 1000;
  if (!seconds_in_range(seconds)) seconds = whole_seconds(read_clock());
  return format_utc(seconds, suffix);
}

std::optional<std::string> line_for_instant(int64_t seconds) {
  if (!seconds_in_range(seconds)) return std::nullopt;
  const ModelOffset offset = model_offset_at(seconds);
  return format_sent_at_line(civil_from_seconds(seconds + offset.seconds), offset.local);
}

int days_in_month(int64_t year, int month) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return month == 2 && leap ? 29 : kDays[month - 1];
}

// "2026-03-05 09:07:00+0800", optionally with ".250" before the offset: the
// date and time as written (the offset is checked, not applied).
std::optional<CivilTime> parse_display_with_offset(std::string_view s) {
  auto digits = [&](size_t at, size_t n) -> std::optional<int> {
    if (at + n > s.size()) return std::nullopt;
    int v = 0;
    for (size_t i = at; i < at + n; ++i) {
      if (!is_ascii_digit(s[i])) return std::nullopt;
      v = v * 10 + (s[i] - '0');
    }
    return v;
  };
  auto at = [&](size_t i, char c) { return i < s.size() && s[i] == c; };
  auto year = digits(0, 4), month = digits(5, 2), day = digits(8, 2);
  auto hour = digits(11, 2), minute = digits(14, 2), second = digits(17, 2);
  if (!year || !month || !day || !hour || !minute || !second) return std::nullopt;
  if (!at(4, '-') || !at(7, '-') || !at(10, ' ') || !at(13, ':') || !at(16, ':')) return std::nullopt;
  size_t i = 19;
  if (at(i, '.')) {
    const size_t start = ++i;
    while (i < s.size() && is_ascii_digit(s[i])) ++i;
    if (i == start) return std::nullopt;
  }
  if (!at(i, '+') && !at(i, '-')) return std::nullopt;
  auto off_hours = digits(i + 1, 2), off_minutes = digits(i + 3, 2);
  if (!off_hours || !off_minutes || i + 5 != s.size()) return std::nullopt;
  if (*off_hours > 23 || *off_minutes > 59) return std::nullopt;
  if (*month < 1 || *month > 12 || *day < 1 || *day > days_in_month(*year, *month)) return std::nullopt;
  if (*hour > 23 || *minute > 59 || *second > 59) return std::nullopt;
  return CivilTime{*year, *month, *day, *hour, *minute, *second};
}

}  // namespace

CivilTime AiNow::civil() const { return civil_from_seconds(whole_seconds(instant) + offset_seconds); }

void load_time_zone() {
  std::lock_guard lock(zone_mutex());
  reload_zone_if_changed_locked();
}

AiNow ai_now() {
  const SystemTime now = read_clock();
  const ModelOffset offset = model_offset_at(whole_seconds(now));
  return {now, offset.seconds, offset.local};
}

std::string system_zone_name() {
  const ZoneFiles files = zone_files();
  if (const char* tz = std::getenv("TZ"); tz != nullptr && *tz != '\0') {
    std::string_view name(tz);
    if (name.front() == ':') name.remove_prefix(1);
    if (is_tz_database_zone(name, files.zoneinfo_dir)) return std::string(name);
  }
  std::error_code ec;
  const fs::path target = fs::read_symlink(files.localtime, ec);
  if (!ec) {
    const std::string text = target.string();
    if (const size_t pos = text.find("zoneinfo/"); pos != std::string::npos) {
      std::string rest = text.substr(pos + 9);
      if (!rest.empty()) return rest;
    }
  }
  std::ifstream in(files.timezone);
  if (in) {
    std::stringstream buffer;
    buffer << in.rdbuf();
    const std::string content = buffer.str();
    const std::string_view name = utf8::trim(content);
    if (!name.empty()) return std::string(name);
  }
  return kDefaultZoneName;
}

std::string tz_label_for_ai(bool local) {
  return (local ? "本地时间 · " : "默认东八区 · ") + system_zone_name();
}

std::string date_zone_label_for_ai_prompt() { return tz_label_for_ai(ai_now().local); }

std::string weekday_name_zh(const CivilTime& date) {
  static constexpr const char* kNames[] = {"周一", "周二", "周三", "周四", "周五", "周六", "周日"};
  // 1970-01-01 was a Thursday (index 3 from Monday).
  const int64_t days = days_from_civil(date.year, date.month, date.day);
  return kNames[(days % 7 + 7 + 3) % 7];
}

std::string format_sent_at_line(const CivilTime& at, bool local) {
  return fmt::format("【发送时间：{:04}-{:02}-{:02} {:02}:{:02}（{} · {}）】\n", at.year, at.month, at.day, at.hour,
                     at.minute, weekday_name_zh(at), tz_label_for_ai(local));
}

std::optional<std::string> format_sent_at_line_from_iso_or_ms(std::string_view stamp) {
  const std::string_view text = utf8::trim(stamp);
  if (text.empty()) return std::nullopt;
  bool all_digits = true;
  for (char c : text) all_digits = all_digits && is_ascii_digit(c);
  if (all_digits) {
    int64_t millis = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), millis);
    if (ec == std::errc() && end == text.data() + text.size() && millis > 0) return line_for_instant(millis / 1000);
  }
  if (auto written = parse_display_with_offset(text)) {
    return format_sent_at_line(*written, model_offset_at(whole_seconds(read_clock())).local);
  }
  if (auto millis = time_format::parse_timestamp_to_millis(text)) return line_for_instant(*millis / 1000);
  return std::nullopt;
}

Result<TimeWindow> parse_hl_time_window(std::string_view word) {
  const std::string_view trimmed = utf8::trim(word);
  if (trimmed.empty()) return TimeWindow{};
  const std::string key = utf8::to_ascii_lower(trimmed);
  constexpr int64_t kDayMillis = 86'400'000;
  constexpr int64_t kWeekMillis = 604'800'000;

  const AiNow now = ai_now();
  const CivilTime today = now.civil();
  const int64_t today_days = days_from_civil(today.year, today.month, today.day);
  auto midnight_millis = [&](int64_t days) { return (days * 86400 - now.offset_seconds) * 1000; };

  if (key == "today" || key == "d" || key == "今天") {
    const int64_t since = midnight_millis(today_days);
    return TimeWindow{chat_session_meta_since_iso(since), chat_session_meta_until_iso(since + kDayMillis)};
  }
  if (key == "week" || key == "w" || key == "本周") {
    const int64_t days_since_monday = (today_days % 7 + 7 + 3) % 7;
    const int64_t since = midnight_millis(today_days - days_since_monday);
    return TimeWindow{chat_session_meta_since_iso(since), chat_session_meta_until_iso(since + kWeekMillis)};
  }
  if (key == "7d") return TimeWindow{chat_session_meta_since_iso(whole_seconds(now.instant) * 1000 - kWeekMillis), {}};
  if (key == "all") return TimeWindow{};
  return fail(fmt::format("未知 tw `{}`；可用 today（今天）、week（本周一至日）、7d（近 7 天）", word));
}

std::string chat_session_meta_since_iso(int64_t millis) { return bound_stamp(millis, ".000Z"); }

std::string chat_session_meta_until_iso(int64_t millis) {
  if (millis != INT64_MIN) --millis;
  return bound_stamp(millis, ".999Z");
}

std::string now_iso() {
  const int64_t seconds =
      std::chrono::duration_cast<std::chrono::seconds>(read_clock().time_since_epoch()).count();
  return format_utc(seconds < 0 ? 0 : seconds, "Z");
}

void set_clock(std::function<SystemTime()> clock) { g_clock.set(std::move(clock)); }

void set_zone_files(ZoneFiles files) {
  std::lock_guard lock(g_zone_files_mu);
  g_zone_files = std::move(files);
}

}  // namespace kyv::agent::time
