// The settings file's name and the commented template that seeds it.
#pragma once

#include <array>
#include <string>
#include <vector>

namespace settings {

// Bare relative name: the file lives in the working directory.
inline constexpr const char* kFileName = "ZOR514ini.txt";

// The eleven lines a new settings file starts with.
extern const std::array<const char*, 11> kTemplateLines;

// Saves a list of lines as a whole file, each line followed by CR LF,
// creating or replacing it (as rtl::SaveFile, errors included), and flushes its folder.
void SaveLinesToFile(const std::vector<std::string>& lines, const std::string& fileName);

}  // namespace settings
