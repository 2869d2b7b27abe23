// What the tests of the Win32 file layer share: a fresh scratch folder per
// test, made the working folder (so that names are as relative as the
// program's own); files' bytes read and written with the system's calls, not
// the code under test; the outcome of a save as one comparable string; and
// the layer's failing calls (faulty_calls.h), answering as Wine does or as
// Windows does where the two differ.
#pragma once

#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <cstdint>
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

// ---- Windows' answers, where Wine's differ ----

// Whose answers the calls give where Wine and Windows differ: Wine's own, or
// Windows' as stand-ins give them (AnswerAsWindows).
enum class Answers { kWine, kWindows };

inline const char* AnswersName(Answers answers) {
  return answers == Answers::kWine ? "AsWine" : "AsWindows";
}

// Windows: a path that is not an extended-length one ("\\?\") may not be
// longer than MAX_PATH.
inline bool TooLong(LPCWSTR name) {
  const std::wstring_view n(name);
  if (n.starts_with(LR"(\\?\)")) return false;
  wchar_t full[1024];
  return GetFullPathNameW(name, 1024, full, nullptr) >= MAX_PATH;
}

// A self-relative security descriptor as NTFS gives a file: `ownerRid`, the
// last part of the owner's SID (that of a user of the machine); the DACL of
// a user's folder (the system and the owner may do anything), inherited,
// with one entry of the file's own first where `ownEntry`.
inline std::string NtfsDescriptor(DWORD ownerRid, bool ownEntry) {
  const auto sid = [](DWORD rid) {
    std::string s = {1, 5, 0, 0, 0, 0, 0, 5};  // S-1-5-21-1-2-3-rid
    for (const DWORD part : {DWORD{21}, DWORD{1}, DWORD{2}, DWORD{3}, rid}) {
      s.append(reinterpret_cast<const char*>(&part), sizeof part);
    }
    return s;
  };
  const std::string system = {1, 1, 0, 0, 0, 0, 0, 5, 18, 0, 0, 0};  // S-1-5-18
  const auto ace = [](BYTE flags, DWORD mask, const std::string& who) {
    std::string a(4, '\0');
    a[1] = static_cast<char>(flags);
    const WORD size = static_cast<WORD>(8 + who.size());
    std::copy_n(reinterpret_cast<const char*>(&size), 2, a.begin() + 2);
    a.append(reinterpret_cast<const char*>(&mask), sizeof mask);
    return a + who;
  };
  const std::string owner = sid(ownerRid);
  std::string aces;
  WORD count = 2;
  if (ownEntry) {
    aces += ace(0, FILE_GENERIC_READ, sid(1002));  // another user may read it
    ++count;
  }
  aces += ace(INHERITED_ACE, FILE_ALL_ACCESS, system) + ace(INHERITED_ACE, FILE_ALL_ACCESS, owner);
  ACL acl{};
  acl.AclRevision = ACL_REVISION;
  acl.AclSize = static_cast<WORD>(sizeof acl + aces.size());
  acl.AceCount = count;
  SECURITY_DESCRIPTOR_RELATIVE header{};
  header.Revision = SECURITY_DESCRIPTOR_REVISION;
  header.Control = SE_SELF_RELATIVE | SE_DACL_PRESENT | SE_DACL_AUTO_INHERITED;
  header.Owner = sizeof header;
  header.Dacl = static_cast<DWORD>(sizeof header + owner.size());
  std::string sd(reinterpret_cast<const char*>(&header), sizeof header);
  sd += owner;
  sd.append(reinterpret_cast<const char*>(&acl), sizeof acl);
  return sd + aces;
}

// What NtfsSecurity gives a file whose name ends with these: another owner,
// an entry of its own.
inline std::wstring gOtherOwnerOn;
inline std::wstring gOwnEntryOn;

// NtQuerySecurityObject as NTFS answers it in a user's folder: every file
// the user makes there is hers and has the folder's entries only, but for
// the files gOtherOwnerOn and gOwnEntryOn name.
inline NTSTATUS NTAPI NtfsSecurity(HANDLE h, SECURITY_INFORMATION, PSECURITY_DESCRIPTOR sd,
                                   ULONG size, PULONG needed) {
  wchar_t path[2048];
  const DWORD n = GetFinalPathNameByHandleW(h, path, 2048, FILE_NAME_NORMALIZED);
  const std::wstring_view name(path, n < 2048 ? n : 0);
  const bool other = !gOtherOwnerOn.empty() && name.ends_with(gOtherOwnerOn);
  const bool own = !gOwnEntryOn.empty() && name.ends_with(gOwnEntryOn);
  const std::string answer = NtfsDescriptor(other ? 1002 : 1001, own);
  *needed = static_cast<ULONG>(answer.size());
  if (size < answer.size()) return NTSTATUS(0xC0000023L);  // STATUS_BUFFER_TOO_SMALL
  std::copy(answer.begin(), answer.end(), static_cast<char*>(sd));
  return 0;
}

// NtQueryInformationToken as Windows answers it for the user NtfsSecurity
// gives her files to: she is the user, and the owner of the files she makes.
inline NTSTATUS NTAPI NtfsUserToken(HANDLE token, TOKEN_INFORMATION_CLASS infoClass, PVOID info,
                                    ULONG size, PULONG needed) {
  if (infoClass != TokenOwner && infoClass != TokenUser) {
    return NtQueryInformationToken(token, infoClass, info, size, needed);
  }
  const std::string sd = NtfsDescriptor(1001, false);
  SECURITY_DESCRIPTOR_RELATIVE header{};
  std::copy_n(sd.data(), sizeof header, reinterpret_cast<char*>(&header));
  const std::string sid = sd.substr(header.Owner, header.Dacl - header.Owner);
  // Both a TOKEN_OWNER and a TOKEN_USER begin with the pointer to the SID.
  *needed = static_cast<ULONG>(sizeof(TOKEN_USER) + sid.size());
  if (size < *needed) return NTSTATUS(0xC0000023L);  // STATUS_BUFFER_TOO_SMALL
  char* at = static_cast<char*>(info) + sizeof(TOKEN_USER);
  std::copy(sid.begin(), sid.end(), at);
  *static_cast<PSID*>(info) = at;
  return 0;
}

// Puts Windows' answers in `under` where Wine's differ: the MAX_PATH limit of
// paths that are not extended-length ones, and NTFS's security descriptors
// (Wine makes one of the Unix mode, with entries of the file's own), with
// the user's token to match.
inline void AnswerAsWindows(rtl::win32::SystemCalls& under) {
  gOtherOwnerOn.clear();
  gOwnEntryOn.clear();
  under.NtQuerySecurityObject = &NtfsSecurity;
  under.NtQueryInformationToken = &NtfsUserToken;
  under.CreateFileW = [](LPCWSTR name, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES security,
                         DWORD disposition, DWORD flags, HANDLE templateFile) WINAPI -> HANDLE {
    if (TooLong(name)) {
      SetLastError(ERROR_PATH_NOT_FOUND);
      return INVALID_HANDLE_VALUE;
    }
    return CreateFileW(name, access, share, security, disposition, flags, templateFile);
  };
  under.GetFileAttributesW = [](LPCWSTR name) WINAPI -> DWORD {
    if (TooLong(name)) {
      SetLastError(ERROR_PATH_NOT_FOUND);
      return INVALID_FILE_ATTRIBUTES;
    }
    return GetFileAttributesW(name);
  };
  under.FindFirstFileW = [](LPCWSTR name, LPWIN32_FIND_DATAW found) WINAPI -> HANDLE {
    if (TooLong(name)) {
      SetLastError(ERROR_PATH_NOT_FOUND);
      return INVALID_HANDLE_VALUE;
    }
    return FindFirstFileW(name, found);
  };
}

inline void AnswerAs(Answers answers, rtl::win32::SystemCalls& under) {
  if (answers == Answers::kWindows) AnswerAsWindows(under);
}

// ---- Files, as the test sees them ----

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

// Starts a process of `line` (its program first), as CreateProcessW does.
// Wine sometimes fails to start one, answering ERROR_INTERNAL_ERROR (the new
// process ended before its start-up was complete; seen about once in 1,600
// starts with four test programs starting and killing processes side by
// side): that start is tried again, twice at most. False with the error in
// GetLastError() otherwise.
inline bool StartProcess(std::wstring line, PROCESS_INFORMATION& info) {
  for (int attempt = 0;; ++attempt) {
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    if (CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                       &info)) {
      return true;
    }
    if (GetLastError() != ERROR_INTERNAL_ERROR || attempt == 2) return false;
  }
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
