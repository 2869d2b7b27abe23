// The settings file's name and the commented template that seeds it.
#pragma once

#include <array>
#include <string>

namespace settings {

// Bare relative name: the file lives in the working directory.
inline constexpr const char* kFileName = "ZOR514ini.txt";

// The eleven lines a new settings file starts with.
extern const std::array<const char*, 11> kTemplateLines;

// The template as the file holds it: each line followed by CR LF (247 bytes).
std::string TemplateText();

}  // namespace settings
