// The settings file's name and template.
#include "settings/template.h"

namespace settings {

// Keeps the template as separate lines and joins them on request into one text.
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

std::string TemplateText() {
  std::string text;
  for (const char* line : kTemplateLines) {
    text += line;
    // The last line gets one too: 225 bytes of lines plus 11 times 2 make 247.
    text += "\r\n";
  }
  return text;
}

}  // namespace settings
