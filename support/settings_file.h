// The oracle: the settings file and what the program does with it, as the
// tests, benchmarks and fuzzers know them. Written out here from the file's
// format and the program's steps rather than taken from the program, so that
// a fault in the program cannot hide in its own yardstick. From named fields
// it says:
// - what an opening reads: the five keys, each with the value it reads as
//   when it is missing or no number (OpeningReads; kNothingRecorded is what
//   an opening without a file reads);
// - what a close writes: its five writes in order (CloseWrites), the file a
//   close writes over the template (RecordedFile), the template's own bytes
//   (kTemplateText, holding kTemplateValues), and every file a close passes
//   through on its way, from the template or from a file of the shape a
//   close leaves (CloseStates, of a FileForm);
// - which files read as a whole one: it followed by bytes the reading rules
//   drop (ReadsAs); and which names beside the file are a save's temporary
//   files (IsTemporaryName);
// - what the error dialog says (DialogText, with the messages kCannotCreate,
//   kCannotOpen and kWriteFailed), and that text as the Wine test driver and the headless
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
#include <optional>
#include <string>
#include <string_view>
#include <vector>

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

// The template the first close saves before its writes: 247 bytes, eleven
// lines with CR LF, no blank line; it holds kTemplateValues.
extern const std::string_view kTemplateText;
inline constexpr Recorded kTemplateValues{
    .opened = 255, .left = 50, .top = 10, .width = 620, .height = 65};

// A settings file of the shape a close gives it, in the form every rewrite
// writes: CR LF line ends; the template's comment lines, or none (as in a
// file that was empty before its first close); "[Previously]" with its key,
// a blank line, "[Position and size]" with its keys. It holds the first
// values.size() of the five keys (a close adds a missing key at the end of
// its section, so a close's writes keep it so), each with its value's text
// as given: {.values = {"099", "010"}} holds "Opened At=099" and the Top
// "010" under the comments, and no Left, Height or Width. A section with
// neither comment nor key is left out.
struct FileForm {
  bool comments = true;
  std::vector<std::string> values;  // the texts of the first few keys, in kKeys' order
  // Sections of the user's own after the two, in the form a rewrite writes
  // them ("\r\n[Notes]\r\nA=1\r\n"): every close keeps them as they are.
  std::string extra = {};
};

// The bytes of `form`.
std::string TextOf(const FileForm& form);

// The settings file as a close writes it over the template: the comments and
// all five keys, with `values` in decimal. After a whole first close the
// file is RecordedFile(close). Without `comments`: the file as a close
// writes one that held none of the template's lines (an empty one, say).
std::string RecordedFile(const Recorded& values, bool comments = true);

// Every file a close that records `close` passes through, from `before`
// (nothing: no file, so that the close saves the template first): [0] the
// file it opens (before's bytes, or kTemplateText), [k] the file after its
// k-th write; [5] is the file it leaves.
std::array<std::string, 6> CloseStates(const std::optional<FileForm>& before,
                                       const Recorded& close);

// What may follow a whole file and leave it reading the same: the line ends
// that pad a rewrite in place over a longer file (kLineEnds), or any of the
// bytes 0x00 to 0x20, which the reading rules drop at a line's ends and so
// drop whole in a line of nothing else (kDroppedBytes), such as the zeros a
// power cut can leave where a file grew.
enum class Padding { kLineEnds, kDroppedBytes };

// True when `file` is `whole`, or `whole` followed by nothing but `padding`.
bool ReadsAs(std::string_view file, std::string_view whole, Padding padding);

// True when `name` is one a save of the settings file gives its temporary
// file, in the folder beside it: "." and the file's name, "." and sixteen
// lower-case hex digits, ".tmp" (".ZOR514ini.txt.0123456789abcdef.tmp").
bool IsTemporaryName(std::string_view name);

// The messages of the errors a user can meet with a file: one that cannot
// be created (or its contents replaced), one that cannot be opened, each
// with its name as the program gives it; and a save that cannot write all
// its bytes.
inline std::string CannotCreate(std::string_view name) {
  return "Unable to create file \"" + std::string(name) + "\"";
}
inline std::string CannotOpen(std::string_view name) {
  return "Unable to open file \"" + std::string(name) + "\"";
}
inline const std::string kWriteFailed = "Stream write error";
// The first two for the settings file.
inline const std::string kCannotCreate = CannotCreate(kSettingsFileName);
inline const std::string kCannotOpen = CannotOpen(kSettingsFileName);

// The error dialog's text for `message`: a full stop appended when it has
// none, then the two lines on what OK and Cancel do, CR between the lines.
std::string DialogText(const std::string& message);

// `text` with each CR written as the two characters \r, as the Wine test
// driver and the headless widget set print a dialog's text.
std::string Printed(const std::string& text);

// The minute of the hour now, as the program reads its clock.
int MinuteNow();

}  // namespace support
