// The local clock, with a seam so that tests can fix the time.
#pragma once

#include <cstdint>
#include <functional>

namespace rtl {

// A local date and time of day.
struct TDateTime {
  int year = 0;
  int month = 0;
  int day = 0;
  std::uint16_t hour = 0;
  std::uint16_t minute = 0;
  std::uint16_t second = 0;
  std::uint16_t milli = 0;
};

// The current local date and time (from the clock source, normally the system clock).
TDateTime Now();

// Splits the time of day of `t` into its parts.
void DecodeTime(const TDateTime& t, std::uint16_t& hour, std::uint16_t& min, std::uint16_t& sec,
                std::uint16_t& msec);

// Replaces the clock for tests; an empty function restores the system clock.
void SetClockSource(std::function<TDateTime()> source);

}  // namespace rtl
