// The stack protector of the hardened Windows build (MinGW-w64): the guard
// value that -fstack-protector-strong puts into every protected frame and
// checks before the function returns, and what a changed guard does.
//
// The guard is drawn anew for every process, before main, from what costs no
// system call and no DLL of its own: the processor's random number generator
// (RDRAND, where the processor has it) mixed with the high-resolution
// performance counter, the system time, the process and thread ids and the
// places at which address space layout randomisation put the stack and the
// image. (MinGW-w64's own libssp draws it from the CryptoAPI, which imports
// ADVAPI32.dll and loads a cryptographic provider at every start.)
//
// This library is built without the stack protector: the function that sets
// the guard must not check it on return.
#include <cpuid.h>
#include <windows.h>

#include <cstdint>
#include <initializer_list>

#include "check_failed.h"

extern "C" {

// Read by every protected function; set once, before main, by SeedGuard.
std::uintptr_t __stack_chk_guard = 0;  // NOLINT(bugprone-reserved-identifier): the compiler's name

[[noreturn]] void __stack_chk_fail() {  // NOLINT(bugprone-reserved-identifier): the compiler's name
  hardening::CheckFailed("stack smashing detected: the program was ended\r\n",
                         FAST_FAIL_STACK_COOKIE_CHECK_FAILURE);
}

}  // extern "C"

namespace {

// 64 random bits from the processor, or 0 where it has no generator (or it
// is exhausted ten times in a row).
__attribute__((target("rdrnd"))) std::uint64_t ProcessorRandom() {
  unsigned eax = 0;
  unsigned ebx = 0;
  unsigned ecx = 0;
  unsigned edx = 0;
  if (__get_cpuid(1, &eax, &ebx, &ecx, &edx) == 0 || (ecx & bit_RDRND) == 0) return 0;
  for (int attempt = 0; attempt < 10; ++attempt) {
    unsigned long long value = 0;
    if (__builtin_ia32_rdrand64_step(&value) != 0) return value;
  }
  return 0;
}

// A bijective mix of 64 bits (the finaliser of SplitMix64): every input bit
// moves about half of the output bits, and no two inputs give one output, so
// mixing in a further value never loses what was there.
std::uint64_t Mix(std::uint64_t x) {
  x ^= x >> 30;
  x *= 0xbf58476d1ce4e5b9ULL;
  x ^= x >> 27;
  x *= 0x94d049bb133111ebULL;
  x ^= x >> 31;
  return x;
}

// The first constructor to run (priority 101, the first one a program may
// take): every protected function that returns after it sees the new guard.
__attribute__((constructor(101))) void SeedGuard() {
  LARGE_INTEGER counter{};
  QueryPerformanceCounter(&counter);
  FILETIME now{};
  GetSystemTimeAsFileTime(&now);
  const std::uint64_t ids =
      (static_cast<std::uint64_t>(GetCurrentProcessId()) << 32) | GetCurrentThreadId();
  int onTheStack = 0;

  std::uint64_t guard = Mix(ProcessorRandom());
  for (const std::uint64_t more :
       {static_cast<std::uint64_t>(counter.QuadPart),
        (static_cast<std::uint64_t>(now.dwHighDateTime) << 32) | now.dwLowDateTime, ids,
        static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(&onTheStack)),
        static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(&__stack_chk_guard))}) {
    guard = Mix(guard ^ more);
  }
  // Its lowest byte, the first in memory, is zero, as on Linux: a string
  // copied over the end of a buffer cannot write the guard back whole, and a
  // string read past its end stops before it.
  guard &= ~static_cast<std::uint64_t>(0xff);
  __stack_chk_guard = static_cast<std::uintptr_t>(guard != 0 ? guard : 0x2b992ddfa200ULL);
}

}  // namespace
