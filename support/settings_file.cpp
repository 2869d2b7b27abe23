#include "support/settings_file.h"

#include <ctime>
#include <ostream>

namespace support {

void PrintTo(const Recorded& values, std::ostream* os) {
  *os << "{opened " << values.opened << ", left " << values.left << ", top " << values.top
      << ", width " << values.width << ", height " << values.height << "}";
}

namespace {

// The field of `values` that `key` records.
int& Field(Recorded& values, const Key& key) {
  if (key.name == kOpenedAt.name) return values.opened;
  if (key.name == kTop.name) return values.top;
  if (key.name == kLeft.name) return values.left;
  if (key.name == kHeight.name) return values.height;
  return values.width;
}

}  // namespace

Recorded OpeningReads(const std::function<int(const Key&)>& read) {
  Recorded values;
  for (const Key& key : kKeys) Field(values, key) = read(key);
  return values;
}

std::array<Write, 5> CloseWrites(const Recorded& values) {
  Recorded copy = values;
  std::array<Write, 5> writes{};
  for (std::size_t i = 0; i < kKeys.size(); ++i) writes[i] = {kKeys[i], Field(copy, kKeys[i])};
  return writes;
}

Recorded AfterWrites(const Recorded& before, const Recorded& close, std::size_t writes) {
  Recorded values = before;
  const std::array<Write, 5> all = CloseWrites(close);
  for (std::size_t i = 0; i < writes && i < all.size(); ++i) {
    Field(values, all[i].key) = all[i].value;
  }
  return values;
}

const std::string_view kTemplateText =
    ";ini file for ZOR514\r\n"
    ";\r\n"
    "[Previously]\r\n"
    ";Records minutes past hour application last opened.\r\n"
    "Opened At=255\r\n"
    "[Position and size]\r\n"
    ";Records position and size of application's form\r\n"
    "Top of window- from top of screen=10\r\n"
    "Left=50\r\n"
    "Height=65\r\n"
    "Width=620\r\n";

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

std::string DialogText(const std::string& message) {
  const bool stopped = !message.empty() && message.back() == '.';
  return message + (stopped ? "" : ".") +
         "\r\rPress OK to ignore and risk data corruption.\rPress Cancel to kill the program.";
}

std::string Printed(const std::string& text) {
  std::string printed = text;
  for (std::size_t at = printed.find('\r'); at != std::string::npos;
       at = printed.find('\r', at + 2)) {
    printed.replace(at, 1, "\\r");
  }
  return printed;
}

int MinuteNow() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  return local.tm_min;
}

}  // namespace support
