/*
 * Works out, from five named integers, the bytes the settings file should hold at each step of a
 * close, and checks files, names and dialog texts against the expected forms. The order of kKeys
 * ties it together: entry i of FileForm::values belongs to kKeys[i], and CloseWrites gives its
 * writes in the same order. AfterWrites applies those writes to a form and TextOf turns the form
 * into bytes; RecordedFile and CloseStates are built on these two.
 */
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
  // The name alone decides, as the five names differ; a name not tested here falls through to
  // width, so a new key needs its own line.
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
  // Field hands out a reference that can be written through, so it needs a copy that is not const.
  Recorded copy = values;
  std::array<Write, 5> writes{};
  for (std::size_t i = 0; i < kKeys.size(); ++i) writes[i] = {kKeys[i], Field(copy, kKeys[i])};
  return writes;
}

// Has no blank line before the second section, unlike TextOf's output, so the two differ even for
// the same values. The numbers must stay equal to kTemplateValues.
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

std::string TextOf(const FileForm& form) {
  // At most five values may be given, since each one's index also picks its name from kKeys.
  const std::size_t keys = form.values.size();
  const auto line = [&](std::size_t key) {
    return std::string(kKeys[key].name) + "=" + form.values[key] + "\r\n";
  };
  std::string text;
  if (form.comments) text += ";ini file for ZOR514\r\n;\r\n";
  // Without comments, {"7"} gives just "[Previously]" and "Opened At=7"; the second section needs
  // a second value.
  if (form.comments || keys > 0) {
    text += "[Previously]\r\n";
    if (form.comments) text += ";Records minutes past hour application last opened.\r\n";
    if (keys > 0) text += line(0);
  }
  if (form.comments || keys > 1) {
    text += "\r\n[Position and size]\r\n";
    if (form.comments) text += ";Records position and size of application's form\r\n";
    for (std::size_t key = 1; key < keys; ++key) text += line(key);
  }
  return text + form.extra;
}

namespace {

// `form` after the first `writes` writes of a close that records `close`:
// each gives its key its value, or adds the key when the file has none yet.
FileForm AfterWrites(FileForm form, const Recorded& close, std::size_t writes) {
  const std::array<Write, 5> all = CloseWrites(close);
  for (std::size_t i = 0; i < writes && i < all.size(); ++i) {
    const std::string text = std::to_string(all[i].value);
    if (i < form.values.size()) {
      form.values[i] = text;
    } else {
      // Keys are added in order, so a new one lands at index i. With values {"099"} and two writes
      // of opened 7 and top 120, the result is {"7", "120"}.
      form.values.push_back(text);
    }
  }
  return form;
}

FileForm FormOf(const Recorded& values) { return AfterWrites({}, values, kKeys.size()); }

}  // namespace

std::string RecordedFile(const Recorded& values, bool comments) {
  FileForm form = FormOf(values);
  form.comments = comments;
  return TextOf(form);
}

std::array<std::string, 6> CloseStates(const std::optional<FileForm>& before,
                                       const Recorded& close) {
  // With no file before, the writes start from the template's values but in TextOf's form. So
  // state 0 is the template's exact bytes, while state 1 already has the blank line and still has
  // the template's window values.
  const FileForm opened = before ? *before : FormOf(kTemplateValues);
  std::array<std::string, 6> states;
  states[0] = before ? TextOf(*before) : std::string(kTemplateText);
  for (std::size_t k = 1; k < states.size(); ++k) states[k] = TextOf(AfterWrites(opened, close, k));
  return states;
}

bool ReadsAs(std::string_view file, std::string_view whole, Padding padding) {
  if (!file.starts_with(whole)) return false;
  const std::string_view rest = file.substr(whole.size());
  if (padding == Padding::kLineEnds)
    return rest.find_first_not_of("\r\n") == std::string_view::npos;
  for (const char c : rest) {
    // Without the cast, bytes from 0x80 up would be negative where char is signed, and would pass
    // as padding.
    if (static_cast<unsigned char>(c) > 0x20) return false;
  }
  return true;
}

bool IsTemporaryName(std::string_view name) {
  const std::string prefix = std::string(".") + kSettingsFileName + ".";
  constexpr std::string_view kSuffix = ".tmp";
  constexpr std::size_t kDigits = 16;
  // The length is 15 + 16 + 4 = 35. Testing it first keeps prefix and suffix from overlapping and
  // the digits within the name.
  if (name.size() != prefix.size() + kDigits + kSuffix.size() || !name.starts_with(prefix) ||
      !name.ends_with(kSuffix)) {
    return false;
  }
  const std::string_view digits = name.substr(prefix.size(), kDigits);
  return digits.find_first_not_of("0123456789abcdef") == std::string_view::npos;
}

std::string DialogText(const std::string& message) {
  // An empty message has no last character to look at and gets a full stop too.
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
  // Local time matters even for the minute, as some time zones are not whole hours from UTC.
  localtime_r(&now, &local);
  return local.tm_min;
}

}  // namespace support
