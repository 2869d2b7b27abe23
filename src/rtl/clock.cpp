// The local clock: the system's local time, or a source set by a test.
#include "rtl/clock.h"

#include <utility>

#ifdef _WIN32
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#else
#include <sys/time.h>

#include <ctime>
#endif

namespace rtl {
namespace {

// The clock set by a test; empty while the system clock is used.
std::function<TDateTime()>& ClockSource() {
  static std::function<TDateTime()> source;
  return source;
}

// The system's local date and time, to the millisecond.
TDateTime SystemNow() {
  TDateTime t;
#ifdef _WIN32
  SYSTEMTIME st{};
  GetLocalTime(&st);
  t.year = st.wYear;
  t.month = st.wMonth;
  t.day = st.wDay;
  t.hour = st.wHour;
  t.minute = st.wMinute;
  t.second = st.wSecond;
  t.milli = st.wMilliseconds;
#else
  timeval tv{};
  gettimeofday(&tv, nullptr);
  const std::time_t seconds = tv.tv_sec;
  std::tm local{};
  localtime_r(&seconds, &local);
  t.year = local.tm_year + 1900;
  t.month = local.tm_mon + 1;
  t.day = local.tm_mday;
  t.hour = static_cast<std::uint16_t>(local.tm_hour);
  t.minute = static_cast<std::uint16_t>(local.tm_min);
  // A leap second (60) is shown as the last second of its minute.
  t.second = static_cast<std::uint16_t>(local.tm_sec > 59 ? 59 : local.tm_sec);
  t.milli = static_cast<std::uint16_t>(tv.tv_usec / 1000);
#endif
  return t;
}

}  // namespace

TDateTime Now() {
  const std::function<TDateTime()>& source = ClockSource();
  return source ? source() : SystemNow();
}

void DecodeTime(const TDateTime& t, std::uint16_t& hour, std::uint16_t& min, std::uint16_t& sec,
                std::uint16_t& msec) {
  hour = t.hour;
  min = t.minute;
  sec = t.second;
  msec = t.milli;
}

void SetClockSource(std::function<TDateTime()> source) { ClockSource() = std::move(source); }

}  // namespace rtl
