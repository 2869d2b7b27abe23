// The settings file as sections of entries, and the pure functions that turn
// bytes into that model, look names up in it, change it and turn it back
// into bytes. No file access here: TIniFile (inifile.cpp) adds that.
//
// Layout read: lines end at CR LF, LF or CR; each line is trimmed of bytes
// 0x00-0x20 at both ends; blank lines are dropped; "[name]" starts a section;
// inside a section, ";..." is a comment, "key=value" an entry (split at the
// first "=", both sides trimmed) and any other line a key-less entry. Comment
// lines before the first section header form the leading comment block.
//
// Layout written: every line ends with CR LF; one empty line between
// sections, none after the leading comment block or the last section.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace settings {

// One line of a section. A comment holds the whole line as its key (it begins
// with ";") and no value; a key-less entry has an empty key and the whole line
// as its value.
struct IniEntry {
  std::string key;
  std::string value;
  bool operator==(const IniEntry&) const = default;
};

// A section in file order. The leading comment block is the section made of
// the comment lines before the first header: its name is its first comment
// line, it is written without brackets and no lookup ever finds it.
struct IniSection {
  std::string name;
  bool isLeadingComments = false;
  std::vector<IniEntry> entries;
  bool operator==(const IniSection&) const = default;
};

using IniModel = std::vector<IniSection>;

// Reads the bytes of a whole file into a model, in one pass.
IniModel ParseIni(std::string_view bytes);

// The normalised bytes of the model, each line followed by CR LF; empty when
// the model has no lines at all.
std::string RenderIni(const IniModel& model);

// Names are equal when they have the same length and the same bytes, the 26
// ASCII letters counting as equal to their other case.
bool SameName(std::string_view a, std::string_view b);

// The first section (or entry of `section`) of that name, or nullptr. A name
// that is empty or begins with ";" matches nothing, so comments, key-less
// entries and the leading comment block are never found.
const IniSection* FindSection(const IniModel& model, std::string_view name);
const IniEntry* FindEntry(const IniSection& section, std::string_view key);

// The value with one pair of matching double quotes or apostrophes around it
// dropped.
std::string_view StripQuotes(std::string_view value);

// The number stored under section/key, or `defaultValue` when it is missing or
// no number.
std::int32_t ReadIntegerFrom(const IniModel& model, std::string_view section, std::string_view key,
                             std::int32_t defaultValue);

// The write step of the settings-file object: sets `value` under section/key
// and returns the bytes of the whole file as it is then written. The value of
// the first matching entry is replaced (its key keeps its form), or the entry
// is appended at the end of the section, or the section with it at the end of
// the model; an empty section or key changes nothing. Afterwards the model is
// what reading the returned bytes gives: where a name does not read back as
// written (it holds a line end or "=", begins with ";", has outer blanks...),
// the model is rebuilt from those bytes.
std::string WriteValue(IniModel& model, std::string_view section, std::string_view key,
                       std::string value);

}  // namespace settings
