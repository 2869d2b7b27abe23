// The random tokens of the temporary files' names (see fileio_common.h).
#include "rtl/fileio_common.h"

#include <chrono>
#include <exception>
#include <random>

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

}  // namespace rtl
