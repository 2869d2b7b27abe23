// The clock: a test can fix the time, and without one the system's local
// time is used.
#include "rtl/clock.h"

#include <cstdint>
#include <ctime>

#include "gtest/gtest.h"

namespace {

TEST(Clock, SourceSetByTestIsUsedAndEmptyRestoresSystemClock) {
  rtl::SetClockSource([] { return rtl::TDateTime{2024, 2, 29, 14, 23, 59, 999}; });
  const rtl::TDateTime fixed = rtl::Now();
  EXPECT_EQ(fixed.year, 2024);
  EXPECT_EQ(fixed.minute, 23);

  rtl::SetClockSource({});
  const std::time_t before = std::time(nullptr);
  const rtl::TDateTime now = rtl::Now();
  const std::time_t after = std::time(nullptr);
  std::tm at{};
  at.tm_year = now.year - 1900;
  at.tm_mon = now.month - 1;
  at.tm_mday = now.day;
  at.tm_hour = now.hour;
  at.tm_min = now.minute;
  at.tm_sec = now.second;
  at.tm_isdst = -1;
  const std::time_t seconds = std::mktime(&at);
  // Local time, not UTC: it converts back to the moment it was taken.
  EXPECT_GE(seconds, before - 1);
  EXPECT_LE(seconds, after + 1);
  EXPECT_LT(now.milli, 1000);
}

TEST(Clock, DecodeTimeSplitsTimeOfDay) {
  std::uint16_t hour = 0;
  std::uint16_t min = 0;
  std::uint16_t sec = 0;
  std::uint16_t msec = 0;
  rtl::DecodeTime(rtl::TDateTime{2026, 12, 31, 23, 59, 58, 7}, hour, min, sec, msec);
  EXPECT_EQ(hour, 23);
  EXPECT_EQ(min, 59);
  EXPECT_EQ(sec, 58);
  EXPECT_EQ(msec, 7);
}

}  // namespace
