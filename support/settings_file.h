// The settings file as the tests and benchmarks know it, written out here
// rather than taken from the program: the five keys it records, with their
// sections and the values read when a key is missing, and the file a close
// writes over the template.
#pragma once

#include <array>
#include <string>
#include <string_view>

namespace support {

inline constexpr char kSettingsFileName[] = "ZOR514ini.txt";

struct Key {
  std::string_view section;
  std::string_view name;
  int fallback;  // the value read when the key is missing or no number
};

inline constexpr Key kOpenedAt{"Previously", "Opened At", 255};
inline constexpr Key kTop{"Position and size", "Top of window- from top of screen", 10};
inline constexpr Key kLeft{"Position and size", "Left", 30};
inline constexpr Key kHeight{"Position and size", "Height", 100};
inline constexpr Key kWidth{"Position and size", "Width", 500};
// In the order a close writes them.
inline constexpr std::array<Key, 5> kKeys{kOpenedAt, kTop, kLeft, kHeight, kWidth};

// What a close records, each value named: {.opened = 7, .left = 200, .top = 120}.
// The window's values default to those read from a file without them.
struct Recorded {
  int opened = 0;
  int left = kLeft.fallback;
  int top = kTop.fallback;
  int width = kWidth.fallback;
  int height = kHeight.fallback;
};

// The settings file as a close writes it over the template (CR LF line ends).
std::string RecordedFile(const Recorded& values);

// The minute of the hour now, as the program reads its clock.
int MinuteNow();

}  // namespace support
