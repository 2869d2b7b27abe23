#include "forms/strings.h"

#include "rtl/fileio.h"

namespace forms {

void TStrings::Clear() { lines_.clear(); }

void TStrings::Add(const std::string& line) { lines_.push_back(line); }

std::size_t TStrings::Count() const { return lines_.size(); }

const std::string& TStrings::operator[](std::size_t index) const { return lines_.at(index); }

std::string TStrings::Text() const {
  std::size_t size = 0;
  for (const std::string& line : lines_) size += line.size() + 2;
  std::string text;
  text.reserve(size);
  for (const std::string& line : lines_) {
    text += line;
    text += "\r\n";
  }
  return text;
}

// A series of one save, so the folder's entry is flushed at once too.
void TStrings::SaveToFile(const std::string& fileName) const {
  rtl::FileSaves(fileName).Save(Text());
}

}  // namespace forms
