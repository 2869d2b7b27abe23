#include "support/settings_file.h"

#include <ctime>

namespace support {

std::string RecordedFile(const Recorded& values) {
  const auto line = [](const Key& key, int value) {
    return std::string(key.name) + "=" + std::to_string(value) + "\r\n";
  };
  return ";ini file for ZOR514\r\n"
         ";\r\n"
         "[Previously]\r\n"
         ";Records minutes past hour application last opened.\r\n" +
         line(kOpenedAt, values.opened) +
         "\r\n"
         "[Position and size]\r\n"
         ";Records position and size of application's form\r\n" +
         line(kTop, values.top) + line(kLeft, values.left) + line(kHeight, values.height) +
         line(kWidth, values.width);
}

int MinuteNow() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  return local.tm_min;
}

}  // namespace support
