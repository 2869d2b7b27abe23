// The counter of the temporary files (see fileio_common.h).
#include "rtl/fileio_common.h"

#include <atomic>

namespace rtl {

unsigned NextTempNumber() {
  static std::atomic<unsigned> counter{0};
  return ++counter;
}

}  // namespace rtl
