#include "shell_common/time_format.h"

#include <fmt/format.h>

#include <cstdlib>
#include <limits>
#include <vector>

#include "core/clock.h"
#include "core/utf8.h"

namespace kyv::time_format {

namespace {

using namespace std::chrono;
using utf8::trim;

ClockSeam clock_seam;

SystemTime current_time() { return clock_seam.now(); }

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Decimal integer of type T: an optional sign ("-" only for signed types),
// then one or more ASCII digits, nothing else; none when it does not fit.
template <class T>
std::optional<T> parse_decimal(std::string_view text) {
  bool negative = false;
  if (!text.empty() && (text[0] == '+' || (text[0] == '-' && std::numeric_limits<T>::is_signed))) {
    negative = text[0] == '-';
    text.remove_prefix(1);
  }
  if (text.empty()) return std::nullopt;
  // Accumulate towards the sign so the most negative value still fits.
  T value = 0;
  for (char c : text) {
    if (!is_digit(c)) return std::nullopt;
    const T digit = static_cast<T>(c - '0');
    if (negative) {
      if (value < (std::numeric_limits<T>::min() + digit) / 10) return std::nullopt;
      value = static_cast<T>(value * 10 - digit);
    } else {
      if (value > (std::numeric_limits<T>::max() - digit) / 10) return std::nullopt;
      value = static_cast<T>(value * 10 + digit);
    }
  }
  return value;
}

std::vector<std::string_view> split(std::string_view text, char sep) {
  std::vector<std::string_view> out;
  size_t start = 0;
  while (true) {
    size_t pos = text.find(sep, start);
    if (pos == std::string_view::npos) {
      out.push_back(text.substr(start));
      return out;
    }
    out.push_back(text.substr(start, pos - start));
    start = pos + 1;
  }
}

// Days since 1970-01-01 of a calendar date, or none when the date does not exist.
std::optional<int64_t> days_of(int year, unsigned month, unsigned day) {
  const year_month_day ymd{std::chrono::year{year}, std::chrono::month{month}, std::chrono::day{day}};
  if (!ymd.ok()) return std::nullopt;
  return sys_days{ymd}.time_since_epoch().count();
}

bool is_last_day_of_month(int year, unsigned month, unsigned day) {
  const year_month_day_last last{std::chrono::year{year}, month_day_last{std::chrono::month{month}}};
  return static_cast<unsigned>(last.day()) == day;
}

// Exactly `n` ASCII digits at the front of `text`, consumed.
std::optional<unsigned> take_digits(std::string_view& text, size_t n) {
  if (text.size() < n) return std::nullopt;
  unsigned value = 0;
  for (size_t i = 0; i < n; ++i) {
    if (!is_digit(text[i])) return std::nullopt;
    value = value * 10 + static_cast<unsigned>(text[i] - '0');
  }
  text.remove_prefix(n);
  return value;
}

bool take_char(std::string_view& text, char expected) {
  if (text.empty() || text[0] != expected) return false;
  text.remove_prefix(1);
  return true;
}

bool take_char_ignore_case(std::string_view& text, char upper) {
  if (text.empty() || (text[0] != upper && text[0] != upper - 'A' + 'a')) return false;
  text.remove_prefix(1);
  return true;
}

// RFC 3339 date-time: YYYY-MM-DD "T" HH:MM:SS[.fraction] ("Z" | ±HH:MM).
// A leap second (:60) is accepted only where one can occur, at 23:59:60 UTC on
// the last day of a month, and reads as the last nanosecond before the next
// minute.
std::optional<int64_t> parse_rfc3339_millis(std::string_view text) {
  auto year = take_digits(text, 4);
  if (!year || !take_char(text, '-')) return std::nullopt;
  auto month = take_digits(text, 2);
  if (!month || !take_char(text, '-')) return std::nullopt;
  auto day = take_digits(text, 2);
  if (!day || !take_char_ignore_case(text, 'T')) return std::nullopt;
  auto hour = take_digits(text, 2);
  if (!hour || !take_char(text, ':')) return std::nullopt;
  auto minute = take_digits(text, 2);
  if (!minute || !take_char(text, ':')) return std::nullopt;
  auto second = take_digits(text, 2);
  if (!second) return std::nullopt;
  int64_t nanos = 0;
  if (take_char(text, '.')) {
    if (text.empty() || !is_digit(text[0])) return std::nullopt;
    int64_t scale = 100'000'000;
    while (!text.empty() && is_digit(text[0])) {
      nanos += (text[0] - '0') * scale;  // digits past the ninth add nothing
      scale /= 10;
      text.remove_prefix(1);
    }
  }
  int64_t offset_seconds = 0;
  if (!take_char_ignore_case(text, 'Z')) {
    if (text.empty() || (text[0] != '+' && text[0] != '-')) return std::nullopt;
    const bool negative = text[0] == '-';
    text.remove_prefix(1);
    auto off_hour = take_digits(text, 2);
    if (!off_hour || !take_char(text, ':')) return std::nullopt;
    auto off_minute = take_digits(text, 2);
    if (!off_minute || *off_hour > 23 || *off_minute > 59) return std::nullopt;
    offset_seconds = static_cast<int64_t>(*off_hour * 3600 + *off_minute * 60) * (negative ? -1 : 1);
  }
  if (!text.empty()) return std::nullopt;
  if (*hour > 23 || *minute > 59 || *second > 60) return std::nullopt;
  auto days = days_of(static_cast<int>(*year), *month, *day);
  if (!days) return std::nullopt;

  const bool leap_second = *second == 60;
  const int64_t local = *days * 86400 + *hour * 3600 + *minute * 60 + (leap_second ? 59 : *second);
  const int64_t utc = local - offset_seconds;
  if (leap_second) {
    const int64_t utc_day = utc >= 0 ? utc / 86400 : (utc - 86399) / 86400;
    const year_month_day ymd{sys_days{std::chrono::days{utc_day}}};
    if (utc - utc_day * 86400 != 86399 ||
        !is_last_day_of_month(static_cast<int>(ymd.year()), static_cast<unsigned>(ymd.month()),
                              static_cast<unsigned>(ymd.day())))
      return std::nullopt;
    nanos = 999'999'999;
  }
  return utc * 1000 + nanos / 1'000'000;
}

// The older display form: "date time [offset]" separated by spaces.
std::optional<int64_t> parse_display_millis(std::string_view text) {
  std::vector<std::string_view> pieces;
  for (auto piece : split(text, ' '))
    if (!piece.empty()) pieces.push_back(piece);
  if (pieces.size() < 2) return std::nullopt;

  const auto date = split(pieces[0], '-');
  if (date.size() < 3) return std::nullopt;
  auto year = parse_decimal<int32_t>(date[0]);
  auto month = parse_decimal<uint8_t>(date[1]);
  auto day = parse_decimal<uint8_t>(date[2]);
  if (!year || !month || !day || *year < -9999 || *year > 9999) return std::nullopt;
  auto days = days_of(*year, *month, *day);
  if (!days) return std::nullopt;

  const auto time = split(pieces[1], ':');
  if (time.size() < 3) return std::nullopt;
  auto hour = parse_decimal<uint8_t>(time[0]);
  auto minute = parse_decimal<uint8_t>(time[1]);
  std::string_view seconds_piece = time[2];
  std::optional<std::string_view> fraction;
  if (auto dot = seconds_piece.find('.'); dot != std::string_view::npos) {
    fraction = seconds_piece.substr(dot + 1);
    seconds_piece = seconds_piece.substr(0, dot);
  }
  auto second = parse_decimal<uint8_t>(seconds_piece);
  if (!hour || !minute || !second || *hour > 23 || *minute > 59 || *second > 59) return std::nullopt;

  int64_t millis = 0;
  if (fraction) {
    // First three characters, padded on the right with zeros: "5" is 500 ms.
    std::string head(utf8::prefix_chars(*fraction, 3));
    head.append(3 - utf8::char_count(head), '0');
    millis = parse_decimal<uint32_t>(head).value_or(0);
  }

  int64_t offset_seconds = 0;
  if (pieces.size() >= 3) {
    auto offset = parse_utc_offset(pieces[2]);
    if (!offset) return std::nullopt;
    offset_seconds = offset->whole_seconds();
  }
  const int64_t utc = *days * 86400 + *hour * 3600 + *minute * 60 + *second - offset_seconds;
  return utc * 1000 + millis;
}

}  // namespace

void set_clock(std::function<SystemTime()> clock) { clock_seam.set(std::move(clock)); }

std::string format_rfc3339(SystemTime instant) {
  const auto day_start = floor<std::chrono::days>(instant);
  const year_month_day ymd{day_start};
  const int year = static_cast<int>(ymd.year());
  if (year < 0 || year > 9999) {
    return fmt::format("{}", floor<milliseconds>(instant).time_since_epoch().count());
  }
  const auto in_day = instant - day_start;
  const auto secs = floor<seconds>(in_day);
  const int64_t nanos = duration_cast<nanoseconds>(in_day - secs).count();
  const int64_t s = secs.count();
  std::string out = fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", year, static_cast<unsigned>(ymd.month()),
                                static_cast<unsigned>(ymd.day()), s / 3600, s / 60 % 60, s % 60);
  if (nanos != 0) {
    std::string fraction = fmt::format("{:09}", nanos);
    fraction.erase(fraction.find_last_not_of('0') + 1);
    out += '.';
    out += fraction;
  }
  out += 'Z';
  return out;
}

std::string now_rfc3339() { return format_rfc3339(current_time()); }

std::optional<UtcOffset> parse_utc_offset(std::string_view text) {
  text = trim(text);
  int sign = 1;
  if (!text.empty() && (text[0] == '-' || text[0] == '+')) {
    sign = text[0] == '-' ? -1 : 1;
    text.remove_prefix(1);
  }
  const auto pieces = split(text, ':');
  auto hours = parse_decimal<int8_t>(pieces[0]);
  if (!hours) return std::nullopt;
  auto piece_or_zero = [&](size_t i) -> int {
    if (i >= pieces.size()) return 0;
    return parse_decimal<int8_t>(pieces[i]).value_or(0);
  };
  int h = *hours * sign;
  int m = piece_or_zero(1) * sign;
  int s = piece_or_zero(2) * sign;
  if (h < -25 || h > 25 || m < -59 || m > 59 || s < -59 || s > 59) return std::nullopt;
  // One common sign: the first non-zero part decides for the parts after it.
  auto with_sign = [](int v, int sign_of) { return sign_of < 0 ? -std::abs(v) : std::abs(v); };
  if (h != 0) {
    m = with_sign(m, h);
    s = with_sign(s, h);
  } else if (m != 0) {
    s = with_sign(s, m);
  }
  return UtcOffset{static_cast<int8_t>(h), static_cast<int8_t>(m), static_cast<int8_t>(s)};
}

std::optional<int64_t> parse_timestamp_to_millis(std::string_view text) {
  text = trim(text);
  if (text.empty()) return std::nullopt;
  bool all_digits = true;
  for (char c : text) all_digits = all_digits && is_digit(c);
  if (all_digits) return parse_decimal<int64_t>(text);
  if (auto millis = parse_rfc3339_millis(text)) return millis;
  return parse_display_millis(text);
}

}  // namespace kyv::time_format
