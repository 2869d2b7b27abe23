// The fortified functions of the hardened Windows build (MinGW-w64). With
// _FORTIFY_SOURCE, where the compiler knows the size of the destination but
// cannot prove that a copy fits, MinGW-w64's headers call these checked
// copies (and its inline checks call __chk_fail) instead of the plain ones:
// each ends the program when the copy would write past the destination's
// end, and otherwise does what the plain function does. Here rather than
// from MinGW-w64's libssp, whose start-up code this build leaves out (see
// stack_guard.cpp).
#include <windows.h>

#include <cstddef>
#include <cstring>

#include "check_failed.h"

// The names and signatures are those the compiler and MinGW-w64's headers call.
// NOLINTBEGIN(bugprone-reserved-identifier)
extern "C" [[noreturn]] void __chk_fail();

namespace {

// The length of `s`, or `most` where it has no end before that.
std::size_t BoundedLength(const char* s, std::size_t most) {
  std::size_t n = 0;
  while (n < most && s[n] != '\0') ++n;
  return n;
}

// Ends the program unless `needed` bytes fit in the `room` the destination has.
void Fits(std::size_t needed, std::size_t room) {
  if (needed > room) __chk_fail();
}

}  // namespace

extern "C" {

[[noreturn]] void __chk_fail() {
  hardening::CheckFailed("buffer overflow detected: the program was ended\r\n",
                         FAST_FAIL_RANGE_CHECK_FAILURE);
}

void* __memcpy_chk(void* dst, const void* src, std::size_t n, std::size_t room) {
  Fits(n, room);
  return std::memcpy(dst, src, n);
}

void* __memmove_chk(void* dst, const void* src, std::size_t n, std::size_t room) {
  Fits(n, room);
  return std::memmove(dst, src, n);
}

void* __mempcpy_chk(void* dst, const void* src, std::size_t n, std::size_t room) {
  Fits(n, room);
  return static_cast<char*>(std::memcpy(dst, src, n)) + n;
}

void* __memset_chk(void* dst, int c, std::size_t n, std::size_t room) {
  Fits(n, room);
  return std::memset(dst, c, n);
}

char* __strcpy_chk(char* dst, const char* src, std::size_t room) {
  const std::size_t n = std::strlen(src) + 1;
  Fits(n, room);
  return static_cast<char*>(std::memcpy(dst, src, n));
}

char* __strcat_chk(char* dst, const char* src, std::size_t room) {
  const std::size_t had = BoundedLength(dst, room);
  const std::size_t n = std::strlen(src) + 1;
  Fits(had + n, room);  // also when dst had no end within its room
  std::memcpy(dst + had, src, n);
  return dst;
}

char* __strncpy_chk(char* dst, const char* src, std::size_t n, std::size_t room) {
  Fits(n, room);  // strncpy writes n bytes, padding with zeros
  return std::strncpy(dst, src, n);
}

char* __strncat_chk(char* dst, const char* src, std::size_t n, std::size_t room) {
  const std::size_t had = BoundedLength(dst, room);
  const std::size_t copied = BoundedLength(src, n);
  Fits(had + copied + 1, room);
  std::memcpy(dst + had, src, copied);
  dst[had + copied] = '\0';
  return dst;
}

}  // extern "C"
// NOLINTEND(bugprone-reserved-identifier)
