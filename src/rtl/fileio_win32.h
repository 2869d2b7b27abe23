// The system calls of the Win32 file layer (fileio_win32.cpp), reached
// through one table, as those of the POSIX layer are (fileio_posix.h): a
// test may put a call of its own in the place of any of them, to fail it or
// to answer as another system would. The program never changes the table.
#pragma once

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
//
#include <winternl.h>

#include <cstdint>

#include "rtl/save_plan.h"

// What the layer asks of a file's security descriptor and of the user's
// token: ntdll's own calls (the program imports no other DLL for them).
extern "C" {
NTSTATUS NTAPI NtQuerySecurityObject(HANDLE h, SECURITY_INFORMATION info,
                                     PSECURITY_DESCRIPTOR descriptor, ULONG size, PULONG needed);
NTSTATUS NTAPI NtOpenProcessToken(HANDLE process, ACCESS_MASK access, PHANDLE token);
NTSTATUS NTAPI NtQueryInformationToken(HANDLE token, TOKEN_INFORMATION_CLASS infoClass, PVOID info,
                                       ULONG size, PULONG needed);
}

// The calls, listed once: X(result, name, result on failure, (parameters),
// (arguments)). The first argument of each is what the call is about: a name
// or a handle (none for the clock, a length of time for the pause, the
// process for its token). Every call but the Nt ones sets GetLastError()
// when it fails; those return their NTSTATUS. The clock, the pause and the
// user's identity (the token's default owner of new files, which the
// in-place record's owner must be) are calls of the table too, so that a
// test may stop the clock and see how long the layer would wait, or answer
// as another user.
#define ZOR514_WIN32_FILE_CALLS(X)                                                                 \
  X(HANDLE, CreateFileW, INVALID_HANDLE_VALUE,                                                     \
    (LPCWSTR name, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES security, DWORD disposition,   \
     DWORD flags, HANDLE templateFile),                                                            \
    (name, access, share, security, disposition, flags, templateFile))                             \
  X(BOOL, CloseHandle, FALSE, (HANDLE h), (h))                                                     \
  X(BOOL, ReadFile, FALSE,                                                                         \
    (HANDLE h, LPVOID buffer, DWORD size, LPDWORD done, LPOVERLAPPED overlapped),                  \
    (h, buffer, size, done, overlapped))                                                           \
  X(BOOL, WriteFile, FALSE,                                                                        \
    (HANDLE h, LPCVOID buffer, DWORD size, LPDWORD done, LPOVERLAPPED overlapped),                 \
    (h, buffer, size, done, overlapped))                                                           \
  X(BOOL, FlushFileBuffers, FALSE, (HANDLE h), (h))                                                \
  X(DWORD, GetFileAttributesW, INVALID_FILE_ATTRIBUTES, (LPCWSTR name), (name))                    \
  X(DWORD, GetFileType, FILE_TYPE_UNKNOWN, (HANDLE h), (h))                                        \
  X(BOOL, GetFileSizeEx, FALSE, (HANDLE h, PLARGE_INTEGER size), (h, size))                        \
  X(BOOL, GetFileInformationByHandleEx, FALSE,                                                     \
    (HANDLE h, FILE_INFO_BY_HANDLE_CLASS infoClass, LPVOID info, DWORD size),                      \
    (h, infoClass, info, size))                                                                    \
  X(BOOL, SetFileInformationByHandle, FALSE,                                                       \
    (HANDLE h, FILE_INFO_BY_HANDLE_CLASS infoClass, LPVOID info, DWORD size),                      \
    (h, infoClass, info, size))                                                                    \
  X(NTSTATUS, NtQueryInformationFile, NTSTATUS(0xC0000001L),                                       \
    (HANDLE h, PIO_STATUS_BLOCK status, PVOID info, ULONG size, FILE_INFORMATION_CLASS infoClass), \
    (h, status, info, size, infoClass))                                                            \
  X(NTSTATUS, NtQuerySecurityObject, NTSTATUS(0xC0000001L),                                        \
    (HANDLE h, SECURITY_INFORMATION info, PSECURITY_DESCRIPTOR descriptor, ULONG size,             \
     PULONG needed),                                                                               \
    (h, info, descriptor, size, needed))                                                           \
  X(BOOL, SetFilePointerEx, FALSE,                                                                 \
    (HANDLE h, LARGE_INTEGER distance, PLARGE_INTEGER newPointer, DWORD method),                   \
    (h, distance, newPointer, method))                                                             \
  X(BOOL, SetEndOfFile, FALSE, (HANDLE h), (h))                                                    \
  X(BOOL, DeleteFileW, FALSE, (LPCWSTR name), (name))                                              \
  X(HANDLE, FindFirstFileW, INVALID_HANDLE_VALUE, (LPCWSTR pattern, LPWIN32_FIND_DATAW found),     \
    (pattern, found))                                                                              \
  X(BOOL, FindNextFileW, FALSE, (HANDLE search, LPWIN32_FIND_DATAW found), (search, found))        \
  X(BOOL, FindClose, FALSE, (HANDLE search), (search))                                             \
  X(DWORD, GetFinalPathNameByHandleW, 0, (HANDLE h, LPWSTR path, DWORD size, DWORD flags),         \
    (h, path, size, flags))                                                                        \
  X(DWORD, GetFullPathNameW, 0, (LPCWSTR name, DWORD size, LPWSTR path, LPWSTR * filePart),        \
    (name, size, path, filePart))                                                                  \
  X(NTSTATUS, NtOpenProcessToken, NTSTATUS(0xC0000001L),                                           \
    (HANDLE process, ACCESS_MASK access, PHANDLE token), (process, access, token))                 \
  X(NTSTATUS, NtQueryInformationToken, NTSTATUS(0xC0000001L),                                      \
    (HANDLE token, TOKEN_INFORMATION_CLASS infoClass, PVOID info, ULONG size, PULONG needed),      \
    (token, infoClass, info, size, needed))                                                        \
  X(ULONGLONG, GetTickCount64, 0, (), ())                                                          \
  X(DWORD, SleepEx, 0, (DWORD milliseconds, BOOL alertable), (milliseconds, alertable))

namespace rtl::win32 {

struct SystemCalls {
#define ZOR514_WIN32_DECLARE_CALL(result, name, failed, parameters, arguments) \
  result(WINAPI* name) parameters;  // NOLINT(bugprone-macro-parentheses): a declaration
  ZOR514_WIN32_FILE_CALLS(ZOR514_WIN32_DECLARE_CALL)
#undef ZOR514_WIN32_DECLARE_CALL

  // The random bits of the temporary files' names (rtl::RandomToken).
  std::uint64_t (*RandomToken)();

  // Told each decision a save makes (rtl/save_plan.h), the first and each
  // one made again after a step learnt a new fact, so that tests see which
  // way a save took and why. The program's does nothing.
  void (*decided)(const rtl::plan::Decision& decision);
};

// The operating system's own calls.
extern const SystemCalls kSystemCalls;

// The calls the file layer makes: kSystemCalls, unless a test has put others
// in their place (and puts these back when it ends).
extern SystemCalls calls;

}  // namespace rtl::win32
