// Readable failure messages for the settings model in tests.
#pragma once

#include <ostream>

#include "settings/inimodel.h"

namespace settings {

inline void PrintTo(const IniEntry& entry, std::ostream* os) {
  *os << "{\"" << entry.key << "\", \"" << entry.value << "\"}";
}

inline void PrintTo(const IniSection& section, std::ostream* os) {
  *os << (section.isLeadingComments ? "leading " : "") << "section \"" << section.name << "\" {";
  for (const IniEntry& entry : section.entries) {
    *os << ' ';
    PrintTo(entry, os);
  }
  *os << " }";
}

}  // namespace settings
