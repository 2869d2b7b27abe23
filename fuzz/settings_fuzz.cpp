// Fuzzes the settings reader and writer with arbitrary file bytes. For every
// input: reading never fails; reading what a rewrite wrote gives the same
// model, so a second rewrite writes the same bytes; after each write the
// model is what reading the written bytes gives; and a value written under
// names that can be found again reads back as written.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "rtl/numtext.h"
#include "settings/inimodel.h"
#include "support/settings_file.h"

namespace {

using settings::IniModel;

void Check(bool condition, const char* what) {
  if (!condition) {
    std::fprintf(stderr, "check failed: %s\n", what);
    std::abort();
  }
}

bool HasLineEnd(std::string_view s) { return s.find_first_of("\r\n") != std::string_view::npos; }

// A section name a lookup can find again after it was written as "[name]".
bool SectionFindable(std::string_view name) {
  return !name.empty() && name.front() != ';' && !HasLineEnd(name);
}

// A key a lookup can find again after it was written as "key=value": the
// line must not split, the key must survive trimming and hold no "=".
bool KeyFindable(std::string_view key) {
  return !key.empty() && key.front() != ';' && !HasLineEnd(key) &&
         key.find('=') == std::string_view::npos &&
         static_cast<unsigned char>(key.front()) > 0x20 &&
         static_cast<unsigned char>(key.back()) > 0x20;
}

// A small deterministic generator seeded from the input.
struct Choices {
  std::uint64_t state;
  std::uint32_t Next() {
    state = state * 6364136223846793005ULL + 1442695040888963407ULL;
    return static_cast<std::uint32_t>(state >> 32);
  }
};

std::uint64_t Fnv1a(std::string_view bytes) {
  std::uint64_t hash = 14695981039346656037ULL;
  for (const char c : bytes) {
    hash = (hash ^ static_cast<unsigned char>(c)) * 1099511628211ULL;
  }
  return hash;
}

// Flips the case of some ASCII letters: lookups must not care.
std::string FlipCase(std::string name, Choices& choices) {
  for (char& c : name) {
    if ((choices.Next() & 1) != 0) {
      if (c >= 'a' && c <= 'z') {
        c = static_cast<char>(c - 'a' + 'A');
      } else if (c >= 'A' && c <= 'Z') {
        c = static_cast<char>(c - 'A' + 'a');
      }
    }
  }
  return name;
}

// The write step of the settings-file object (the save aside), with checks.
void WriteAndCheck(IniModel& model, const std::string& section, const std::string& key,
                   std::int32_t value) {
  const std::string bytes = settings::WriteValue(model, section, key, rtl::IntToStr(value));
  Check(model == settings::ParseIni(bytes), "model equals what reading the written bytes gives");
  // A name holding a line end is written as it stands, so only the rewrite
  // after it is normalised: that one must read back to the same bytes.
  const std::string next = settings::RenderIni(model);
  Check(settings::RenderIni(settings::ParseIni(next)) == next,
        "a further rewrite writes the same bytes");
  if (SectionFindable(section) && KeyFindable(key)) {
    Check(settings::ReadIntegerFrom(model, section, key, value ^ 1) == value,
          "a written value reads back");
  }
}

// A name taken from the model (maybe with its case flipped) or from the input.
std::string PickName(const IniModel& model, std::string_view bytes, Choices& choices, bool isKey,
                     std::size_t sectionIndex) {
  const std::uint32_t how = choices.Next() % 4;
  if (how < 2 && !model.empty()) {
    const settings::IniSection& section = model[sectionIndex % model.size()];
    if (!isKey) {
      return how == 0 ? section.name : FlipCase(section.name, choices);
    }
    if (!section.entries.empty()) {
      const std::string& key = section.entries[choices.Next() % section.entries.size()].key;
      return how == 0 ? key : FlipCase(key, choices);
    }
  }
  if (how == 2 || bytes.empty()) {
    return isKey ? "Left" : "Position and size";
  }
  const std::size_t start = choices.Next() % bytes.size();
  return std::string(bytes.substr(start, choices.Next() % 16));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  IniModel model = settings::ParseIni(bytes);
  const std::string first = settings::RenderIni(model);
  Check(settings::ParseIni(first) == model, "reading a rewrite gives the same model");

  Choices choices{Fnv1a(bytes)};
  // What reads give never depends on the letter case of the names asked for
  // (checked on the first entries only, to keep each run short).
  int lookups = 0;
  for (const settings::IniSection& section : model) {
    for (const settings::IniEntry& entry : section.entries) {
      if (++lookups > 64) {
        break;
      }
      Check(settings::ReadIntegerFrom(model, section.name, entry.key, 0) ==
                settings::ReadIntegerFrom(model, FlipCase(section.name, choices),
                                          FlipCase(entry.key, choices), 0),
            "lookups ignore ASCII case");
    }
  }

  // The five writes of a close, then a few with names from the file itself.
  const auto value = [&choices] { return static_cast<std::int32_t>(choices.Next()); };
  const support::Recorded close{.opened = static_cast<int>(choices.Next() % 256),
                                .left = value(),
                                .top = value(),
                                .width = value(),
                                .height = value()};
  for (const support::Write& write : support::CloseWrites(close)) {
    WriteAndCheck(model, std::string(write.key.section), std::string(write.key.name), write.value);
  }
  for (int i = 0; i < 4; ++i) {
    const std::size_t sectionIndex = choices.Next();
    const std::string section = PickName(model, bytes, choices, false, sectionIndex);
    const std::string key = PickName(model, bytes, choices, true, sectionIndex);
    WriteAndCheck(model, section, key, value());
  }
  return 0;
}
