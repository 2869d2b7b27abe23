// A file's bytes, read and written whole, as the tests check them.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace support {

// The file's bytes; nothing when it cannot be opened (it is missing, say).
std::optional<std::string> ReadIfExists(const std::filesystem::path& file);
// The file's bytes; "" when it cannot be opened.
std::string ReadBytes(const std::filesystem::path& file);
// Replaces (or creates) the file with `bytes`; throws std::runtime_error
// when they cannot all be written.
void WriteBytes(const std::filesystem::path& file, std::string_view bytes);

}  // namespace support
