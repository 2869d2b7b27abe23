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

// The calls, listed once: X(result, name, result on failure, (parameters),
// (arguments)). The first argument of each is what the call is about: a name
// or a handle. Every call but NtQueryInformationFile sets GetLastError() when
// it fails; that one returns its NTSTATUS.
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
  X(BOOL, SetFilePointerEx, FALSE,                                                                 \
    (HANDLE h, LARGE_INTEGER distance, PLARGE_INTEGER newPointer, DWORD method),                   \
    (h, distance, newPointer, method))                                                             \
  X(BOOL, SetEndOfFile, FALSE, (HANDLE h), (h))                                                    \
  X(BOOL, MoveFileExW, FALSE, (LPCWSTR from, LPCWSTR to, DWORD flags), (from, to, flags))          \
  X(BOOL, ReplaceFileW, FALSE,                                                                     \
    (LPCWSTR replaced, LPCWSTR replacement, LPCWSTR backup, DWORD flags, LPVOID exclude,           \
     LPVOID reserved),                                                                             \
    (replaced, replacement, backup, flags, exclude, reserved))                                     \
  X(BOOL, DeleteFileW, FALSE, (LPCWSTR name), (name))                                              \
  X(HANDLE, FindFirstFileW, INVALID_HANDLE_VALUE, (LPCWSTR pattern, LPWIN32_FIND_DATAW found),     \
    (pattern, found))                                                                              \
  X(BOOL, FindNextFileW, FALSE, (HANDLE search, LPWIN32_FIND_DATAW found), (search, found))        \
  X(BOOL, FindClose, FALSE, (HANDLE search), (search))                                             \
  X(DWORD, GetFinalPathNameByHandleW, 0, (HANDLE h, LPWSTR path, DWORD size, DWORD flags),         \
    (h, path, size, flags))                                                                        \
  X(DWORD, GetFullPathNameW, 0, (LPCWSTR name, DWORD size, LPWSTR path, LPWSTR * filePart),        \
    (name, size, path, filePart))

namespace rtl::win32 {

struct SystemCalls {
#define ZOR514_WIN32_DECLARE_CALL(result, name, failed, parameters, arguments) \
  result(WINAPI* name) parameters;  // NOLINT(bugprone-macro-parentheses): a declaration
  ZOR514_WIN32_FILE_CALLS(ZOR514_WIN32_DECLARE_CALL)
#undef ZOR514_WIN32_DECLARE_CALL

  // What the layer asks of its surroundings besides the file system: random
  // bits for the names of temporary files, whether the system is Wine
  // (whose ReplaceFileW the layer does not use), and time.
  std::uint64_t (*RandomToken)();
  bool (*RunsOnWine)();
  // The clock and the pause of the waits for other programs' holds
  // (GetTickCount64, Sleep), so that a test of a wait runs on a clock of its
  // own instead of the machine's time.
  ULONGLONG(WINAPI* TickCount)();
  VOID(WINAPI* Pause)(DWORD ms);
};

// The operating system's own calls.
extern const SystemCalls kSystemCalls;

// The calls the file layer makes: kSystemCalls, unless a test has put others
// in their place (and puts these back when it ends).
extern SystemCalls calls;

}  // namespace rtl::win32
