// The file work the program does at its close, done by hand on plain Win32
// and nothing more: the settings template saved when there is no file; the
// file read whole; five whole-file rewrites, each written to a new file next
// to it, flushed to disk and moved over the old one; the folder flushed once
// at the end. The labels baseline built with ZOR514_BASELINE_CLOSE does it
// when asked to close: what the close must cost; the program's close
// (requested from an idle window) is measured against it.
#pragma once

#include <windows.h>

#include <string>

#include "close_template.h"

namespace close_work {

inline constexpr const wchar_t* kName = L"ZOR514ini.txt";
inline constexpr const wchar_t* kTemp = L".ZOR514ini.txt.0000000000000000.tmp";

inline std::string ReadWhole() {
  HANDLE h = CreateFileW(kName, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  std::string bytes;
  if (h == INVALID_HANDLE_VALUE) return bytes;
  LARGE_INTEGER size{};
  GetFileSizeEx(h, &size);
  bytes.resize(static_cast<std::size_t>(size.QuadPart));
  DWORD got = 0;
  ReadFile(h, bytes.data(), static_cast<DWORD>(bytes.size()), &got, nullptr);
  bytes.resize(got);
  CloseHandle(h);
  return bytes;
}

// One crash-safe rewrite: a new file written and flushed, moved over the old.
inline void Save(const std::string& bytes) {
  HANDLE h =
      CreateFileW(kTemp, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  DWORD done = 0;
  WriteFile(h, bytes.data(), static_cast<DWORD>(bytes.size()), &done, nullptr);
  FlushFileBuffers(h);
  CloseHandle(h);
  MoveFileExW(kTemp, kName, MOVEFILE_REPLACE_EXISTING);
}

inline void CloseWork() {
  const DWORD attrs = GetFileAttributesW(kName);
  if (attrs == INVALID_FILE_ATTRIBUTES || (attrs & FILE_ATTRIBUTE_DIRECTORY) != 0) Save(kTemplate);
  std::string bytes = ReadWhole();
  for (int i = 0; i < 5; ++i) {
    bytes[bytes.size() - 3] = static_cast<char>('0' + i);  // a value that changes, same length
    Save(bytes);
  }
  HANDLE folder =
      CreateFileW(L".", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                  nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (folder != INVALID_HANDLE_VALUE) {
    FlushFileBuffers(folder);
    CloseHandle(folder);
  }
}

}  // namespace close_work
