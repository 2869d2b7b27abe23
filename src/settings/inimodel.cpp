// Reading, looking up, changing and writing the settings model (see inimodel.h).
#include "settings/inimodel.h"

#include <optional>
#include <utility>

#include "rtl/numtext.h"

namespace settings {

namespace {

constexpr std::string_view kLineEnd = "\r\n";

// Bytes 0x00 to 0x20 (control bytes and the blank) are trimmed off lines.
bool IsTrimmedByte(char c) { return static_cast<unsigned char>(c) <= 0x20; }

// The bytes with control bytes and blanks stripped off both ends.
std::string_view TrimControl(std::string_view s) {
  std::size_t begin = 0;
  std::size_t end = s.size();
  while (begin < end && IsTrimmedByte(s[begin])) {
    ++begin;
  }
  while (end > begin && IsTrimmedByte(s[end - 1])) {
    --end;
  }
  return s.substr(begin, end - begin);
}

bool IsComment(std::string_view line) { return !line.empty() && line.front() == ';'; }

bool IsSectionHeader(std::string_view line) {
  return line.size() >= 2 && line.front() == '[' && line.back() == ']';
}

bool HasLineEnd(std::string_view s) { return s.find_first_of(kLineEnd) != std::string_view::npos; }

// Adds one trimmed line to the model: one decision per kind of line.
void AddLine(IniModel& model, std::string_view line) {
  if (line.empty()) {
    return;  // blank
  }
  if (IsComment(line) && model.empty()) {
    model.push_back({std::string(line), true, {}});  // starts the leading comment block
    return;
  }
  if (IsSectionHeader(line)) {
    model.push_back({std::string(line.substr(1, line.size() - 2)), false, {}});
    return;
  }
  if (model.empty()) {
    return;  // nothing before the first section or comment is kept
  }
  std::vector<IniEntry>& entries = model.back().entries;
  if (IsComment(line)) {
    entries.push_back({std::string(line), {}});
  } else if (const std::size_t eq = line.find('='); eq != std::string_view::npos) {
    entries.push_back({std::string(TrimControl(line.substr(0, eq))),
                       std::string(TrimControl(line.substr(eq + 1)))});
  } else {
    entries.push_back({{}, std::string(line)});  // key-less entry
  }
}

// Hands the pieces of the model's lines to `sink`, with the line ends.
template <typename Sink>
void EmitLines(const IniModel& model, Sink&& sink) {
  for (std::size_t i = 0; i < model.size(); ++i) {
    const IniSection& section = model[i];
    if (section.isLeadingComments) {
      sink(section.name);
    } else {
      sink("[");
      sink(section.name);
      sink("]");
    }
    sink(kLineEnd);
    for (const IniEntry& entry : section.entries) {
      sink(entry.key);
      if (!IsComment(entry.key)) {
        sink("=");
        sink(entry.value);
      }
      sink(kLineEnd);
    }
    if (i + 1 < model.size() && !section.isLeadingComments) {
      sink(kLineEnd);  // one empty line between sections
    }
  }
}

std::optional<std::size_t> SectionIndex(const IniModel& model, std::string_view name) {
  const IniSection* found = FindSection(model, name);
  if (found == nullptr) {
    return std::nullopt;
  }
  return static_cast<std::size_t>(found - model.data());
}

std::optional<std::size_t> EntryIndex(const IniSection& section, std::string_view key) {
  const IniEntry* found = FindEntry(section, key);
  if (found == nullptr) {
    return std::nullopt;
  }
  return static_cast<std::size_t>(found - section.entries.data());
}

// True when a section header of this name reads back as the same section.
bool SectionReadsBack(std::string_view name) { return !HasLineEnd(name); }

// True when the entry's line reads back as the same entry.
bool EntryReadsBack(const IniEntry& entry) {
  const std::string_view key = entry.key;
  const std::string_view value = entry.value;
  if (HasLineEnd(key) || TrimControl(key) != key) {
    return false;
  }
  if (IsComment(key)) {
    return value.empty();  // a comment is written as its key alone
  }
  return !HasLineEnd(value) && TrimControl(value) == value &&
         key.find('=') == std::string_view::npos &&
         !(!key.empty() && key.front() == '[' && !value.empty() && value.back() == ']');
}

// Sets `value` under section/key as WriteValue says; false when the model no
// longer equals what reading its own rendering gives.
bool SetValue(IniModel& model, std::string_view section, std::string_view key, std::string value) {
  if (section.empty() || key.empty()) {
    return true;
  }
  bool readsBack = true;
  std::optional<std::size_t> sectionIndex = SectionIndex(model, section);
  if (!sectionIndex) {
    model.push_back({std::string(section), false, {}});
    sectionIndex = model.size() - 1;
    readsBack = SectionReadsBack(section);
  }
  std::vector<IniEntry>& entries = model[*sectionIndex].entries;
  std::optional<std::size_t> entryIndex = EntryIndex(model[*sectionIndex], key);
  if (entryIndex) {
    entries[*entryIndex].value = std::move(value);
  } else {
    entries.push_back({std::string(key), std::move(value)});
    entryIndex = entries.size() - 1;
  }
  return readsBack && EntryReadsBack(entries[*entryIndex]);
}

}  // namespace

IniModel ParseIni(std::string_view bytes) {
  IniModel model;
  std::size_t pos = 0;
  while (pos < bytes.size()) {
    std::size_t end = pos;
    while (end < bytes.size() && bytes[end] != '\r' && bytes[end] != '\n') {
      ++end;
    }
    AddLine(model, TrimControl(bytes.substr(pos, end - pos)));
    pos = end;
    if (pos < bytes.size()) {
      // CR LF is one line end; CR or LF alone is one too.
      pos += (bytes[pos] == '\r' && pos + 1 < bytes.size() && bytes[pos + 1] == '\n') ? 2 : 1;
    }
  }
  return model;
}

std::string RenderIni(const IniModel& model) {
  std::size_t size = 0;
  EmitLines(model, [&size](std::string_view piece) { size += piece.size(); });
  std::string bytes;
  bytes.reserve(size);
  EmitLines(model, [&bytes](std::string_view piece) { bytes.append(piece); });
  return bytes;
}

bool SameName(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) {
    return false;
  }
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i];
    char y = b[i];
    if (x >= 'a' && x <= 'z') {
      x = static_cast<char>(x - 'a' + 'A');
    }
    if (y >= 'a' && y <= 'z') {
      y = static_cast<char>(y - 'a' + 'A');
    }
    if (x != y) {
      return false;
    }
  }
  return true;
}

const IniSection* FindSection(const IniModel& model, std::string_view name) {
  if (name.empty() || IsComment(name)) {
    return nullptr;
  }
  for (const IniSection& section : model) {
    if (!section.isLeadingComments && SameName(section.name, name)) {
      return &section;
    }
  }
  return nullptr;
}

const IniEntry* FindEntry(const IniSection& section, std::string_view key) {
  if (key.empty() || IsComment(key)) {
    return nullptr;
  }
  for (const IniEntry& entry : section.entries) {
    if (SameName(entry.key, key)) {
      return &entry;
    }
  }
  return nullptr;
}

std::string_view StripQuotes(std::string_view value) {
  if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
      value.back() == value.front()) {
    return value.substr(1, value.size() - 2);
  }
  return value;
}

std::int32_t ReadIntegerFrom(const IniModel& model, std::string_view section, std::string_view key,
                             std::int32_t defaultValue) {
  const IniSection* found = FindSection(model, section);
  const IniEntry* entry = found != nullptr ? FindEntry(*found, key) : nullptr;
  if (entry == nullptr) {
    return defaultValue;
  }
  return rtl::TryStrToInt(StripQuotes(entry->value)).value_or(defaultValue);
}

std::string WriteValue(IniModel& model, std::string_view section, std::string_view key,
                       std::string value) {
  const bool readsBack = SetValue(model, section, key, std::move(value));
  std::string bytes = RenderIni(model);
  if (!readsBack) {
    model = ParseIni(bytes);
  }
  return bytes;
}

}  // namespace settings
