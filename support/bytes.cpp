/*
 * Moves whole files to and from strings in binary mode, so CR LF stays as it is.
 */
#include "support/bytes.h"

#include <fstream>
#include <stdexcept>

namespace support {

std::optional<std::string> ReadIfExists(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::nullopt;
  std::string bytes;
  char chunk[1 << 16];
  // A short last chunk fails the read yet still counts: 70000 bytes come as 65536, then 4464.
  while (in.read(chunk, sizeof chunk) || in.gcount() > 0) {
    bytes.append(chunk, static_cast<std::size_t>(in.gcount()));
  }
  return bytes;
}

std::string ReadBytes(const std::filesystem::path& file) { return ReadIfExists(file).value_or(""); }

void WriteBytes(const std::filesystem::path& file, std::string_view bytes) {
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // Closing flushes the buffer, so the check below also catches a late write failure.
  out.close();
  if (!out) throw std::runtime_error("cannot write " + file.string());
}

}  // namespace support
