/*
 * Copies whole files to and from strings through binary streams, so that CR LF line ends pass
 * unchanged on every system.
 */
#include "support/bytes.h"

#include <fstream>
#include <iterator>
#include <stdexcept>

namespace support {

std::optional<std::string> ReadIfExists(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::nullopt;
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string ReadBytes(const std::filesystem::path& file) { return ReadIfExists(file).value_or(""); }

void WriteBytes(const std::filesystem::path& file, std::string_view bytes) {
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // Closing flushes what is still buffered, so a late failure such as a full disk shows in the
  // test below; the destructor would swallow it.
  out.close();
  if (!out) throw std::runtime_error("cannot write " + file.string());
}

}  // namespace support
