// time_format: the one place that writes the current time as text and reads
// stored time texts back as epoch milliseconds.
//
// Stamps are written as RFC 3339 in UTC with the suffix Z. Three generations
// of stored stamps are read back: bare epoch milliseconds, RFC 3339, and the
// older display form "2024-05-01 09:30:15.5 +08:00:00". No time zone is known
// here other than the offsets written in the texts. Stateless apart from the
// clock override that tests install.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/clock.h"

namespace kyv::time_format {

using SystemTime = std::chrono::system_clock::time_point;

// A UTC offset east of UTC. The three parts share one sign (a zero part has
// none); hours are within ±25, minutes and seconds within ±59.
struct UtcOffset {
  int8_t hours = 0;
  int8_t minutes = 0;
  int8_t seconds = 0;

  int32_t whole_seconds() const { return hours * 3600 + minutes * 60 + seconds; }
  bool operator==(const UtcOffset&) const = default;
};

// The current UTC time, e.g. "2024-05-01T01:30:15Z" on a whole second and
// "2024-05-01T01:30:15.12Z" 120 ms past it (one to nine fraction digits,
// trailing zeros dropped). A clock outside the years 0 to 9999 gives the epoch
// milliseconds as decimal digits instead.
std::string now_rfc3339();

// The formatter behind now_rfc3339, for a given instant.
std::string format_rfc3339(SystemTime instant);

// "+08:00", "8", "-05:30", "+00:00:00", "+5:x" (5 hours) are read; "", "+",
// "Z", "+26" are not. A missing or unreadable minutes or seconds piece is 0.
std::optional<UtcOffset> parse_utc_offset(std::string_view text);

// Reads, after trimming: all ASCII digits as epoch milliseconds (unscaled;
// too large for 64 bits gives none), else RFC 3339, else the display form
// "date time [offset]" (no offset means UTC). None when nothing reads.
std::optional<int64_t> parse_timestamp_to_millis(std::string_view text);

// The clock that now_rfc3339 reads. An empty function restores the system
// clock. Meant for tests; safe to call from any thread.
void set_clock(std::function<SystemTime()> clock);

// Installs a fixed or scripted clock for the life of the object.
using ScopedClock = ScopedClockOf<&set_clock>;

}  // namespace kyv::time_format
