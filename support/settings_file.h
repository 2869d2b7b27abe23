// The oracle: the settings file and what the program does with it, as the
// tests, benchmarks and fuzzers know them. Written out here from the file's
// format and the program's steps rather than taken from the program, so that
// a fault in the program cannot hide in its own yardstick. From named fields
// it says:
// - what an opening reads: the five keys, each with the value it reads as
//   when it is missing or no number (OpeningReads; kNothingRecorded is what
//   an opening without a file reads);
// - what a close writes: its five writes in order (CloseWrites), the values
//   after the first few of them (AfterWrites), the file a close writes over
//   the template (RecordedFile) and the template's own bytes (kTemplateText,
//   holding kTemplateValues);
// - what the error dialog says (DialogText, with the messages kCannotCreate
//   and kCannotOpen), and that text as the Wine test driver and the headless
//   widget set print it (Printed).
//
// For example, the five reads of an opening and the five writes of a close
// through the settings-file object:
//
//   const support::Recorded read = support::OpeningReads([&](const support::Key& key) {
//     return ini.ReadInteger(std::string(key.section), std::string(key.name), key.fallback);
//   });
//   for (const support::Write& write : support::CloseWrites({.opened = 7, .left = 200})) {
//     ini.WriteInteger(std::string(write.key.section), std::string(write.key.name), write.value);
//   }
//   EXPECT_EQ(ReadBytes(file), support::RecordedFile({.opened = 7, .left = 200}));
#pragma once

#include <array>
#include <cstddef>
#include <functional>
#include <iosfwd>
#include <string>
#include <string_view>

namespace support {

inline constexpr char kSettingsFileName[] = "ZOR514ini.txt";

struct Key {
  std::string_view section;
  std::string_view name;
  int fallback;  // the value an opening reads when the key is missing or no number
};

inline constexpr Key kOpenedAt{"Previously", "Opened At", 255};
inline constexpr Key kTop{"Position and size", "Top of window- from top of screen", 10};
inline constexpr Key kLeft{"Position and size", "Left", 30};
inline constexpr Key kHeight{"Position and size", "Height", 100};
inline constexpr Key kWidth{"Position and size", "Width", 500};
// In the order an opening reads them and a close writes them.
inline constexpr std::array<Key, 5> kKeys{kOpenedAt, kTop, kLeft, kHeight, kWidth};

// What a close records, or an opening reads, each value named:
// {.opened = 7, .left = 200, .top = 120}. The window's values default to
// those read from a file without them.
struct Recorded {
  int opened = 0;
  int left = kLeft.fallback;
  int top = kTop.fallback;
  int width = kWidth.fallback;
  int height = kHeight.fallback;
  bool operator==(const Recorded&) const = default;
};
// "{opened 7, left 200, top 120, width 500, height 100}", for test failures.
void PrintTo(const Recorded& values, std::ostream* os);

// What an opening reads with no file, or from a file without the five keys.
inline constexpr Recorded kNothingRecorded{.opened = kOpenedAt.fallback};

// The five reads of an opening, in its order: `read(key)` reads one (with
// key.fallback for a key that is missing), and the values come back named.
Recorded OpeningReads(const std::function<int(const Key&)>& read);

// One write of a close: `value` under key.section / key.name.
struct Write {
  Key key;
  int value;
};

// The five writes of a close that records `values`, in the order it makes them.
std::array<Write, 5> CloseWrites(const Recorded& values);

// The values a file holds after the first `writes` writes of a close that
// records `close`, when it held `before`.
Recorded AfterWrites(const Recorded& before, const Recorded& close, std::size_t writes);

// The template the first close saves before its writes: 247 bytes, eleven
// lines with CR LF, no blank line; it holds kTemplateValues.
extern const std::string_view kTemplateText;
inline constexpr Recorded kTemplateValues{
    .opened = 255, .left = 50, .top = 10, .width = 620, .height = 65};

// The settings file as a close writes it over the template, in the normal
// form every rewrite gives: CR LF line ends, a blank line between the
// sections. After a whole first close the file is RecordedFile(close); after
// its first k writes, RecordedFile(AfterWrites(kTemplateValues, close, k)).
std::string RecordedFile(const Recorded& values);

// The messages of the errors a user can meet with the settings file.
inline const std::string kCannotCreate = "Unable to create file \"ZOR514ini.txt\"";
inline const std::string kCannotOpen = "Unable to open file \"ZOR514ini.txt\"";

// The error dialog's text for `message`: a full stop appended when it has
// none, then the two lines on what OK and Cancel do, CR between the lines.
std::string DialogText(const std::string& message);

// `text` with each CR written as the two characters \r, as the Wine test
// driver and the headless widget set print a dialog's text.
std::string Printed(const std::string& text);

// The minute of the hour now, as the program reads its clock.
int MinuteNow();

}  // namespace support
