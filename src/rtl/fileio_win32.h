// The system calls of the Win32 file layer (fileio_win32.cpp), reached
// through one table, as those of the POSIX layer are (fileio_posix.h): a
// test may put a call of its own in the place of any of them, to fail it.
// The program never changes the table.
#pragma once

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

namespace rtl::win32 {

struct SystemCalls {
  HANDLE(WINAPI* CreateFileW)
  (LPCWSTR name, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES security, DWORD disposition,
   DWORD flags, HANDLE templateFile);
  BOOL(WINAPI* CloseHandle)(HANDLE h);
  BOOL(WINAPI* ReadFile)
  (HANDLE h, LPVOID buffer, DWORD size, LPDWORD read, LPOVERLAPPED overlapped);
  BOOL(WINAPI* WriteFile)
  (HANDLE h, LPCVOID buffer, DWORD size, LPDWORD written, LPOVERLAPPED overlapped);
  BOOL(WINAPI* FlushFileBuffers)(HANDLE h);
  DWORD(WINAPI* GetFileAttributesW)(LPCWSTR name);
  BOOL(WINAPI* SetFileAttributesW)(LPCWSTR name, DWORD attributes);
  BOOL(WINAPI* GetFileInformationByHandle)(HANDLE h, LPBY_HANDLE_FILE_INFORMATION info);
  DWORD(WINAPI* GetFileType)(HANDLE h);
  BOOL(WINAPI* GetFileSizeEx)(HANDLE h, PLARGE_INTEGER size);
  BOOL(WINAPI* SetFilePointerEx)
  (HANDLE h, LARGE_INTEGER distance, PLARGE_INTEGER newPointer, DWORD method);
  BOOL(WINAPI* SetEndOfFile)(HANDLE h);
  BOOL(WINAPI* SetFileInformationByHandle)
  (HANDLE h, FILE_INFO_BY_HANDLE_CLASS infoClass, LPVOID info, DWORD size);
  BOOL(WINAPI* MoveFileExW)(LPCWSTR from, LPCWSTR to, DWORD flags);
  BOOL(WINAPI* ReplaceFileW)
  (LPCWSTR replaced, LPCWSTR replacement, LPCWSTR backup, DWORD flags, LPVOID exclude,
   LPVOID reserved);
  BOOL(WINAPI* DeleteFileW)(LPCWSTR name);
  HANDLE(WINAPI* FindFirstFileW)(LPCWSTR name, LPWIN32_FIND_DATAW found);
  BOOL(WINAPI* FindClose)(HANDLE search);
  DWORD(WINAPI* GetFinalPathNameByHandleW)(HANDLE h, LPWSTR path, DWORD size, DWORD flags);
  DWORD(WINAPI* GetFullPathNameW)(LPCWSTR name, DWORD size, LPWSTR path, LPWSTR* filePart);
};

// The operating system's own calls.
extern const SystemCalls kSystemCalls;

// The calls the file layer makes: kSystemCalls, unless a test has put others
// in their place (and puts these back when it ends).
extern SystemCalls calls;

}  // namespace rtl::win32
