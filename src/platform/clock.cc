/*
 * Splits a system_clock reading into UTC calendar fields with std::chrono and formats them either
 * as RFC 3339 text with the shortest exact fraction or as a bracketed log stamp without one.
 */
#include "platform/clock.h"

#include <cstdint>

#include <fmt/format.h>

namespace kestrune::platform {
namespace {

struct UtcParts {
  int year;
  unsigned month, day, hour, minute, second;
  std::int64_t nanos;  // 0 .. 999,999,999
};

UtcParts split(WallTime time) {
  using namespace std::chrono;
  const auto ns = time_point_cast<nanoseconds>(time);
  // floor rather than truncation, so a time before 1970 falls on its own day and leaves a
  // non-negative time of day.
  const auto day_start = floor<days>(ns);
  const year_month_day date{day_start};
  const auto in_day = ns - day_start;
  const auto secs = duration_cast<seconds>(in_day);
  const auto hms = hh_mm_ss<seconds>(secs);
  return {static_cast<int>(date.year()),
          static_cast<unsigned>(date.month()),
          static_cast<unsigned>(date.day()),
          static_cast<unsigned>(hms.hours().count()),
          static_cast<unsigned>(hms.minutes().count()),
          static_cast<unsigned>(hms.seconds().count()),
          (in_day - secs).count()};
}

}  // namespace

WallTime utc_now() { return std::chrono::system_clock::now(); }

std::string rfc3339_utc(WallTime time) {
  const UtcParts p = split(time);
  std::string fraction;
  // The shortest of three widths that drops no digit: 250,000,000 ns gives ".250", 250,500,000
  // gives ".250500", 250,500,001 gives ".250500001", and zero gives no fraction.
  if (p.nanos == 0) {
  } else if (p.nanos % 1'000'000 == 0) {
    fraction = fmt::format(".{:03}", p.nanos / 1'000'000);
  } else if (p.nanos % 1'000 == 0) {
    fraction = fmt::format(".{:06}", p.nanos / 1'000);
  } else {
    fraction = fmt::format(".{:09}", p.nanos);
  }
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}{}+00:00", p.year, p.month, p.day, p.hour,
                     p.minute, p.second, fraction);
}

std::string log_stamp_utc(WallTime time) {
  const UtcParts p = split(time);
  return fmt::format("[{:04}-{:02}-{:02}][{:02}:{:02}:{:02}]", p.year, p.month, p.day, p.hour,
                     p.minute, p.second);
}

}  // namespace kestrune::platform
