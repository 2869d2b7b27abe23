// What a failed run-time check of the hardened Windows build does: it says
// which check failed on the standard error handle, where the process has one
// (a console, a pipe), and ends the process at once with a fast fail, as
// Windows' own checks do. A fast fail runs no exception handler, no
// destructor and no DLL's detach code: nothing more of a process whose stack
// or memory is known to be corrupt. The exit code is
// STATUS_STACK_BUFFER_OVERRUN (0xC0000409) whatever the check; `code` (a
// FAST_FAIL_* value) goes into the report Windows keeps of the failure.
#pragma once

#include <windows.h>

#include <cstddef>

namespace hardening {

template <std::size_t N>
[[noreturn]] inline void CheckFailed(const char (&message)[N], unsigned code) {
  HANDLE err = GetStdHandle(STD_ERROR_HANDLE);
  if (err != nullptr && err != INVALID_HANDLE_VALUE) {
    DWORD written = 0;
    WriteFile(err, message, static_cast<DWORD>(N - 1), &written, nullptr);
  }
  // __fastfail(code): the interrupt Windows 8 and later (and Wine) reserve for it.
  __asm__ volatile("int $0x29" : : "c"(code) : "memory");
  __builtin_unreachable();
}

}  // namespace hardening
