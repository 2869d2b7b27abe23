// TStrings: an ordered list of text lines, as a memo holds them.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace forms {

class TStrings {
 public:
  void Clear();
  void Add(const std::string& line);
  std::size_t Count() const;
  const std::string& operator[](std::size_t index) const;
  // The lines as one text, each followed by CR LF.
  std::string Text() const;
  // Saves the lines as a whole file, each followed by CR LF (creating or
  // replacing it). Throws EFCreateError or EWriteError when the save fails.
  void SaveToFile(const std::string& fileName) const;

 private:
  std::vector<std::string> lines_;
};

}  // namespace forms
