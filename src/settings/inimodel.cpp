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

// One trimmed line as the reader takes it.
struct Line {
  enum class Kind { kBlank, kComment, kHeader, kEntry, kKeyless };
  Kind kind = Kind::kBlank;
  std::string_view key;    // a comment's whole line, a header's name, an entry's key
  std::string_view value;  // an entry's value, a key-less entry's whole line
};

// What one trimmed line is: one decision per kind of line.
Line ReadLine(std::string_view line) {
  using Kind = Line::Kind;
  if (line.empty()) {
    return {};
  }
  if (IsComment(line)) {
    return {Kind::kComment, line, {}};
  }
  if (IsSectionHeader(line)) {
    return {Kind::kHeader, line.substr(1, line.size() - 2), {}};
  }
  if (const std::size_t eq = line.find('='); eq != std::string_view::npos) {
    return {Kind::kEntry, TrimControl(line.substr(0, eq)), TrimControl(line.substr(eq + 1))};
  }
  return {Kind::kKeyless, {}, line};
}

// The line of `bytes` that begins at `pos`, trimmed; `pos` moves past its
// line end (CR LF is one line end; CR or LF alone is one too).
std::string_view NextLine(std::string_view bytes, std::size_t& pos) {
  std::size_t end = pos;
  while (end < bytes.size() && bytes[end] != '\r' && bytes[end] != '\n') {
    ++end;
  }
  const std::string_view line = TrimControl(bytes.substr(pos, end - pos));
  pos = end;
  if (pos < bytes.size()) {
    pos += (bytes[pos] == '\r' && pos + 1 < bytes.size() && bytes[pos + 1] == '\n') ? 2 : 1;
  }
  return line;
}

// Adds one line to the model.
void AddLine(IniModel& model, const Line& line) {
  if (line.kind == Line::Kind::kBlank) {
    return;
  }
  if (line.kind == Line::Kind::kHeader) {
    model.push_back({std::string(line.key), false, {}});
    return;
  }
  if (model.empty()) {
    if (line.kind == Line::Kind::kComment) {
      model.push_back({std::string(line.key), true, {}});  // starts the leading comment block
    }
    return;  // nothing else before the first section or comment is kept
  }
  model.back().entries.push_back({std::string(line.key), std::string(line.value)});
}

// Stands for a section's header line where EmitLines names a line.
constexpr std::size_t kHeaderLine = static_cast<std::size_t>(-1);

// Hands the pieces of the model's lines to `sink`, with the line ends, and
// calls `mark(section, entry)` as each line begins (`entry` is kHeaderLine
// for the section's own line).
template <typename Sink, typename Mark>
void EmitLines(const IniModel& model, Sink&& sink, Mark&& mark) {
  for (std::size_t i = 0; i < model.size(); ++i) {
    const IniSection& section = model[i];
    mark(i, kHeaderLine);
    if (section.isLeadingComments) {
      sink(section.name);
    } else {
      sink("[");
      sink(section.name);
      sink("]");
    }
    sink(kLineEnd);
    for (std::size_t j = 0; j < section.entries.size(); ++j) {
      const IniEntry& entry = section.entries[j];
      mark(i, j);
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

// The model's bytes; `mark(section, entry, offset)` learns where each line
// begins in them.
template <typename Mark>
std::string Render(const IniModel& model, Mark&& mark) {
  std::size_t size = 0;
  EmitLines(
      model, [&size](std::string_view piece) { size += piece.size(); },
      [](std::size_t, std::size_t) {});
  std::string bytes;
  bytes.reserve(size);
  EmitLines(
      model, [&bytes](std::string_view piece) { bytes.append(piece); },
      [&](std::size_t section, std::size_t entry) { mark(section, entry, bytes.size()); });
  return bytes;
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

// Where a write put its value: the section's index in the model and the
// entry's in that section.
struct WrittenAt {
  std::size_t section;
  std::size_t entry;
};

// Sets `value` under section/key as WriteValue says, and says where; nothing
// when the section or key is empty, so that nothing was written.
std::optional<WrittenAt> SetValue(IniModel& model, std::string_view section, std::string_view key,
                                  std::string value) {
  if (section.empty() || key.empty()) {
    return std::nullopt;
  }
  std::optional<std::size_t> sectionIndex = SectionIndex(model, section);
  if (!sectionIndex) {
    model.push_back({std::string(section), false, {}});
    sectionIndex = model.size() - 1;
  }
  std::vector<IniEntry>& entries = model[*sectionIndex].entries;
  std::optional<std::size_t> entryIndex = EntryIndex(model[*sectionIndex], key);
  if (entryIndex) {
    entries[*entryIndex].value = std::move(value);
  } else {
    entries.push_back({std::string(key), std::move(value)});
    entryIndex = entries.size() - 1;
  }
  return WrittenAt{*sectionIndex, *entryIndex};
}

// Where the lines of a write begin in the bytes written.
struct WrittenLines {
  std::size_t header = 0;
  std::size_t entry = 0;
};

// True when the lines of a write, its section's header and its entry, read
// back from `bytes` as what the model holds there. The reader decides, so that
// the layout is stated once; and every line reads alike wherever in a section
// it stands, so when these two read back, the whole file does (the rest of the
// model read back before the write).
bool ReadsBack(std::string_view bytes, WrittenLines lines, const IniSection& section,
               const IniEntry& entry) {
  const Line header = ReadLine(NextLine(bytes, lines.header));
  const Line line = ReadLine(NextLine(bytes, lines.entry));
  return header.kind == Line::Kind::kHeader && header.key == section.name &&
         (line.kind == Line::Kind::kEntry || line.kind == Line::Kind::kComment) &&
         line.key == entry.key && line.value == entry.value;
}

}  // namespace

IniModel ParseIni(std::string_view bytes) {
  IniModel model;
  for (std::size_t pos = 0; pos < bytes.size();) {
    AddLine(model, ReadLine(NextLine(bytes, pos)));
  }
  return model;
}

std::string RenderIni(const IniModel& model) {
  return Render(model, [](std::size_t, std::size_t, std::size_t) {});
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
  const std::optional<WrittenAt> at = SetValue(model, section, key, std::move(value));
  if (!at) {
    return RenderIni(model);
  }
  WrittenLines lines;
  std::string bytes =
      Render(model, [&](std::size_t sectionIndex, std::size_t entryIndex, std::size_t offset) {
        if (sectionIndex == at->section && entryIndex == kHeaderLine) lines.header = offset;
        if (sectionIndex == at->section && entryIndex == at->entry) lines.entry = offset;
      });
  const IniSection& written = model[at->section];
  if (!ReadsBack(bytes, lines, written, written.entries[at->entry])) {
    model = ParseIni(bytes);
  }
  return bytes;
}

}  // namespace settings
