// What the tests of the Win32 file layer share: a fresh scratch folder per
// test, made the working folder (so that names are as relative as the
// program's own); files' bytes read and written with the system's calls, not
// the code under test; the outcome of a save as one comparable string; and
// the layer's failing calls (faulty_calls.h), with the two ways it replaces
// a file (ReplaceFileW, as on Windows, and the rename it uses under Wine).
#pragma once

#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "faulty_calls.h"
#include "rtl/errors.h"
#include "rtl/fileio.h"
#include "rtl/fileio_win32.h"
#include "support/file_outcome.h"

namespace win32_test {

inline const std::string kName = support::kSettingsFileName;
// What the settings file's saves pad a rewrite in place with: empty lines.
inline const std::string kFiller = "\r\n";
inline const std::wstring kWideName = L"ZOR514ini.txt";
inline const std::string kOld =
    "[Previously]\r\nOpened At=12\r\n[Position and size]\r\nLeft=40\r\n";
inline const std::string kNew = "[Previously]\r\nOpened At=13\r\nWidth=500\r\n";
// What a save answers, as SaveOutcome gives it.
inline const std::string kSaved = support::kSavedOutcome;
inline const std::string kWriteErrorText = support::kWriteErrorOutcome;
inline const std::string kCreateErrorText = support::CreateErrorOutcome();

// The calls on the temporary files, and those on the file itself.
inline constexpr std::wstring_view kTemp = L".tmp";
inline constexpr std::wstring_view kFile = L"ZOR514ini.txt";

inline void WriteBytes(const std::wstring& name, std::string_view bytes) {
  const HANDLE h = CreateFileW(name.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                               FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE) << GetLastError();
  DWORD done = 0;
  EXPECT_TRUE(WriteFile(h, bytes.data(), static_cast<DWORD>(bytes.size()), &done, nullptr));
  CloseHandle(h);
}

// The file's bytes, or nullopt when it cannot be opened.
inline std::optional<std::string> ReadBytes(const std::wstring& name) {
  const HANDLE h = CreateFileW(name.c_str(), GENERIC_READ,
                               FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                               OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return std::nullopt;
  std::string bytes;
  char buffer[4096];
  DWORD got = 0;
  while (ReadFile(h, buffer, sizeof buffer, &got, nullptr) && got > 0) bytes.append(buffer, got);
  CloseHandle(h);
  return bytes;
}

inline std::string Bytes(const std::wstring& name) { return ReadBytes(name).value_or("<no file>"); }

// The file's index on its volume: the same index means the same file.
inline std::uint64_t IndexOf(const std::wstring& name) {
  const HANDLE h =
      CreateFileW(name.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                  OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) return 0;
  BY_HANDLE_FILE_INFORMATION info{};
  GetFileInformationByHandle(h, &info);
  CloseHandle(h);
  return (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
}

// The names in the working folder, in order.
inline std::vector<std::wstring> Names() {
  std::vector<std::wstring> names;
  WIN32_FIND_DATAW found{};
  const HANDLE search = FindFirstFileW(L"*", &found);
  if (search == INVALID_HANDLE_VALUE) return names;
  do {
    const std::wstring name = found.cFileName;
    if (name != L"." && name != L"..") names.push_back(name);
  } while (FindNextFileW(search, &found));
  FindClose(search);
  std::sort(names.begin(), names.end());
  return names;
}

// The names other than the settings file's and `also`.
inline std::string StrayNames(const std::wstring& also = L"second") {
  std::string stray;
  for (const std::wstring& name : Names()) {
    if (name != kWideName && name != also) stray += std::string(name.begin(), name.end()) + " ";
  }
  return stray;
}

// What a save answers: "saved", or its error's class and message.
inline std::string SaveOutcome(std::string_view bytes, const std::string& name = kName) {
  return support::SaveOutcome(name, bytes, kFiller);
}

// A file time this long before now (in 100 ns units): older than this
// process.
inline FILETIME Ago(std::uint64_t seconds) {
  FILETIME now{};
  GetSystemTimeAsFileTime(&now);
  std::uint64_t t = (static_cast<std::uint64_t>(now.dwHighDateTime) << 32) | now.dwLowDateTime;
  t -= seconds * 10'000'000ULL;
  return FILETIME{static_cast<DWORD>(t), static_cast<DWORD>(t >> 32)};
}

// Writes a file last written an hour ago, as one a killed earlier run left.
inline void WriteOld(const std::wstring& name, std::string_view bytes) {
  WriteBytes(name, bytes);
  const HANDLE h = CreateFileW(name.c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ, nullptr,
                               OPEN_EXISTING, 0, nullptr);
  const FILETIME old = Ago(3600);
  SetFileTime(h, &old, &old, &old);
  CloseHandle(h);
}

// Removes a folder and everything in it.
inline void RemoveTree(const std::wstring& dir) {
  WIN32_FIND_DATAW found{};
  const HANDLE search = FindFirstFileW((dir + L"\\*").c_str(), &found);
  if (search != INVALID_HANDLE_VALUE) {
    do {
      const std::wstring name = found.cFileName;
      if (name == L"." || name == L"..") continue;
      const std::wstring path = dir + L"\\" + name;
      SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL);
      if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 &&
          (found.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) {
        RemoveTree(path);
      } else if (!DeleteFileW(path.c_str())) {
        RemoveDirectoryW(path.c_str());
      }
    } while (FindNextFileW(search, &found));
    FindClose(search);
  }
  RemoveDirectoryW(dir.c_str());
}

// Empties the working folder, so that a table's next row starts afresh.
inline void EmptyFolder() {
  for (const std::wstring& name : Names()) {
    SetFileAttributesW(name.c_str(), FILE_ATTRIBUTE_NORMAL);
    if (!DeleteFileW(name.c_str())) RemoveTree(name);
  }
}

// Starts a process as CreateProcessW does. Wine answers ERROR_INTERNAL_ERROR
// when the new process ended during its own start, before any of the
// program ran (seen once in the kill rounds, some hundreds of starts a
// run, on a loaded machine); a person would start the program again, and so
// does this, saying so. False, with the last error, otherwise.
inline bool StartProcess(const wchar_t* application, const std::wstring& commandLine,
                         PROCESS_INFORMATION& info) {
  for (int attempt = 1;; ++attempt) {
    std::wstring line = commandLine;
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    if (CreateProcessW(application, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                       &startup, &info)) {
      return true;
    }
    const DWORD error = GetLastError();
    if (error != ERROR_INTERNAL_ERROR || attempt == 3) {
      SetLastError(error);
      return false;
    }
    std::printf(
        "CreateProcessW failed with error %lu (the new process ended as it started); "
        "started again\n",
        error);
  }
}

// A fresh folder per test, the working folder while the test runs.
class ScratchFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    wchar_t temp[MAX_PATH];
    ASSERT_GT(GetTempPathW(MAX_PATH, temp), 0U);
    const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string test = std::string(info->test_suite_name()) + "." + info->name();
    for (char& c : test) {
      if (c == '/') c = '-';
    }
    dir_ = std::wstring(temp) + L"zor514-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
           std::wstring(test.begin(), test.end());
    RemoveTree(dir_);
    ASSERT_TRUE(CreateDirectoryW(dir_.c_str(), nullptr)) << GetLastError();
    wchar_t cwd[MAX_PATH];
    GetCurrentDirectoryW(MAX_PATH, cwd);
    previous_ = cwd;
    ASSERT_TRUE(SetCurrentDirectoryW(dir_.c_str()));
  }
  void TearDown() override {
    SetCurrentDirectoryW(previous_.c_str());
    RemoveTree(dir_);
  }

  std::wstring dir_;
  std::wstring previous_;
};

}  // namespace win32_test
