// The settings template and the save of a line list.
#include "settings/settingsfile.h"

#include "rtl/fileio.h"

namespace settings {

// Holds the starting lines of a settings file, and joins a list of lines in memory so that the
// file layer gets them in one save.
const std::array<const char*, 11> kTemplateLines = {
    ";ini file for ZOR514",
    ";",
    "[Previously]",
    ";Records minutes past hour application last opened.",
    "Opened At=255",
    "[Position and size]",
    ";Records position and size of application's form",
    "Top of window- from top of screen=10",
    "Left=50",
    "Height=65",
    "Width=620",
};

void SaveLinesToFile(const std::vector<std::string>& lines, const std::string& fileName) {
  std::size_t size = 0;
  for (const std::string& line : lines) {
    // The 2 is for CR LF: "Left=50" counts as 9.
    size += line.size() + 2;
  }
  std::string bytes;
  bytes.reserve(size);
  for (const std::string& line : lines) {
    bytes += line;
    bytes += "\r\n";
  }
  rtl::SaveFile(fileName, bytes);
  // Comes after the save, whose folder entry it flushes.
  rtl::FlushFolder(fileName);
}

}  // namespace settings
