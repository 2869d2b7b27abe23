#include "forms/strings.h"

#include "settings/settingsfile.h"

namespace forms {

void TStrings::Clear() { lines_.clear(); }

void TStrings::Add(const std::string& line) { lines_.push_back(line); }

std::size_t TStrings::Count() const { return lines_.size(); }

const std::string& TStrings::operator[](std::size_t index) const { return lines_.at(index); }

std::string TStrings::Text() const {
  std::string text;
  for (const std::string& line : lines_) {
    text += line;
    text += "\r\n";
  }
  return text;
}

void TStrings::SaveToFile(const std::string& fileName) const {
  settings::SaveLinesToFile(lines_, fileName);
}

}  // namespace forms
