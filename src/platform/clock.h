// The UTC wall clock for log lines and saved-result time stamps, with its text forms.
#pragma once

#include <chrono>
#include <functional>
#include <string>

namespace kestrune::platform {

using WallTime = std::chrono::system_clock::time_point;
using WallClock = std::function<WallTime()>;

WallTime utc_now();

// RFC 3339 in UTC: "2026-12-16T02:09:29+00:00", with a fraction of ".ddd", ".dddddd" or
// ".ddddddddd" when the reading has whole milliseconds, microseconds or finer parts.
std::string rfc3339_utc(WallTime time);

// "[2026-12-16][02:09:29]": the date and time parts of a log line, no fraction.
std::string log_stamp_utc(WallTime time);

}  // namespace kestrune::platform
