// The clock: a test can fix the time, and without one the system's local
// time is used.
#include "rtl/clock.h"

#include <array>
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

// Each part lands in its own place: in every row the four parts differ from
// one another, and the outputs start out holding a value no part has, so that
// parts swapped, one copied twice or one left unwritten all show.
TEST(Clock, DecodeTimeSplitsTimeOfDay) {
  constexpr std::uint16_t kUnwritten = 0xBEEF;
  const rtl::TDateTime times[] = {
      {2026, 12, 31, 23, 59, 58, 7},   // the day's last second
      {2027, 1, 1, 0, 1, 2, 3},        // just after midnight
      {2024, 2, 29, 12, 30, 45, 999},  // the largest millisecond
  };
  for (const rtl::TDateTime& t : times) {
    std::array<std::uint16_t, 4> parts;
    parts.fill(kUnwritten);
    rtl::DecodeTime(t, parts[0], parts[1], parts[2], parts[3]);
    EXPECT_EQ(parts, (std::array<std::uint16_t, 4>{t.hour, t.minute, t.second, t.milli}))
        << t.hour << ":" << t.minute << ":" << t.second << "." << t.milli;
  }
}

}  // namespace
