// What the two file layers share that is not a template (see
// fileio_common.h): the random tokens of the temporary files' names, the
// errors of a failed save, and the padding of a rewrite in place.
#include "rtl/fileio_common.h"

#include <chrono>
#include <exception>
#include <random>

#include "rtl/errors.h"

namespace rtl {

std::uint64_t RandomToken() {
  static_assert(sizeof(std::random_device::result_type) == 4);
  try {
    std::random_device source;
    const std::uint64_t high = source();
    return (high << 32) | source();
  } catch (const std::exception&) {
    // No system source at all: names then differ, but can be guessed.
    static std::uint64_t fallback =
        static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
    fallback = fallback * 6364136223846793005ULL + 1442695040888963407ULL;
    return fallback;
  }
}

void FailSave(const std::string& fileName, SaveStep step, bool diskFull) {
  if (step == SaveStep::kBytes || diskFull) throw EWriteError();
  throw EFCreateError(fileName);
}

std::string Padding(std::string_view filler, std::size_t length) {
  std::string pad;
  if (filler.empty()) return pad;
  pad.reserve(length);
  while (pad.size() < length) pad.append(filler.substr(0, length - pad.size()));
  return pad;
}

std::string Padded(std::string_view text, std::size_t length, std::string_view filler) {
  std::string padded(text);
  if (length > text.size()) padded += Padding(filler, length - text.size());
  return padded;
}

}  // namespace rtl
