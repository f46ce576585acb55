// Text forms of the UTC wall clock.
#include "platform/clock.h"

#include <gtest/gtest.h>

namespace kestrune::platform {
namespace {

using namespace std::chrono;

TEST(ClockTest, Rfc3339WritesTheShortestOfNoThreeSixOrNineFractionDigits) {
  const auto base = sys_days(2024y / February / 29) + 23h + 59min + 58s;
  struct Case {
    nanoseconds fraction;
    const char* expected;
  };
  // Nine fraction digits shrink to three or six when the trailing ones are zero: 5ms gives .005,
  // 120us needs .000120, and 1'000'001ns keeps all nine.
  for (const Case& c :
       {Case{0ns, "2024-02-29T23:59:58+00:00"}, Case{5ms, "2024-02-29T23:59:58.005+00:00"},
        Case{120us, "2024-02-29T23:59:58.000120+00:00"},
        Case{999'999'999ns, "2024-02-29T23:59:58.999999999+00:00"},
        Case{1'000'001ns, "2024-02-29T23:59:58.001000001+00:00"}}) {
    const auto time = time_point_cast<system_clock::duration>(base + c.fraction);
    EXPECT_EQ(rfc3339_utc(time), c.expected);
  }
  // A zero fraction writes no decimal point at all, as here at the epoch.
  EXPECT_EQ(rfc3339_utc(system_clock::time_point{}), "1970-01-01T00:00:00+00:00");
}

TEST(ClockTest, LogStampHasDateAndTimeWithoutFraction) {
  const auto time = time_point_cast<system_clock::duration>(sys_days(2026y / December / 6) + 7h +
                                                            5min + 9s + 900ms);
  // The 900ms fraction is dropped rather than rounded, so the seconds stay 09.
  EXPECT_EQ(log_stamp_utc(time), "[2026-12-06][07:05:09]");
}

}  // namespace
}  // namespace kestrune::platform
