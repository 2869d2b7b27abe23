// File access on Windows, through the wide-character API only; names arrive
// as UTF-8 and are converted to UTF-16 here. Every path the layer builds (a
// temporary file's, the folder's, a replace's target) is an extended-length
// one ("\\?\"), so a deep folder never makes it longer than the system takes.
//
// Names are opened through the system, which follows links by its own
// rules; the folder that holds the bytes is learned from the open handle,
// never by reading a link ourselves.
//
// Reading opens the file shared with other readers only, refuses anything
// that is not a disk file (a console, a pipe, a device name such as "CON"),
// and reads no more than the file held when it was opened.
//
// Saving by rename: the existing file is held with no sharing while a
// temporary file in the same folder is created, given what a rename would
// otherwise lose of the old file, written and flushed; then the old file is
// let go and the temporary file takes its name in one step, a rename through
// its own handle that replaces what bears the name. So a kill, a crash or a
// full disk at any moment leaves the name with either the old or the new
// contents, never with none. What the rename keeps: the owner and the DACL
// (a new file in the folder gets them from the folder; where the old file's
// differ, the save goes in place instead), the archive and not-indexed
// attributes and the creation time (given to the temporary file through its
// handle). What it cannot keep: named streams, an object ID, a file's
// encryption or compression of its own.
//
// In place instead, where a rename would lose something or cannot be made:
// the file has a second name (a hard link), another owner or DACL entries
// the folder does not give a new file, the user may not delete it, the
// folder allows no new file, or the rename is refused (a refusal of its own,
// a file system without it, an error no holder explains). The space is
// reserved first, the new bytes are padded with empty lines to the old
// length before the file is cut, and should the rewrite fail part-way the
// old bytes are written back.
//
// A file marked read-only, hidden or system is refused before anything is
// written. Another program that holds the file or the temporary file for a
// moment (a second copy of this one, a scanner, an indexer, a backup, a file
// being deleted while another program still has it open) is waited for, for
// about a second in all for the saves of one series. A path the volume
// cannot tell (a RAM disk, an image mount, a drive letter of DefineDosDevice)
// is taken as the name the save was given.
//
// The temporary file is held from its creation to its rename, with no
// sharing and with the right to delete it, and removed through its own handle
// wherever the save fails; temporary files that a killed process left (no
// handle open on them, last written before this process started) are removed
// by the first save of a series, while it holds the file.
//
// Every file system call goes through the table of fileio_win32.h.
#include "rtl/fileio_win32.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "rtl/errors.h"
#include "rtl/fileio.h"
#include "rtl/fileio_common.h"
#include "rtl/inplace_record.h"
#include "rtl/save_plan.h"

namespace rtl {

namespace win32 {

// The functions come from DLLs: GCC takes their addresses as constants (they
// go through the import table), clang fills the table when the program
// starts. Either way it is filled before anything of the program's own
// starts (the earliest priority), so that a test program may change it as it
// starts.
#define ZOR514_WIN32_SYSTEM_CALL(result, name, failed, parameters, arguments) \
  .name = &::name,  // NOLINT(bugprone-macro-parentheses): a designator
void DecidedNothing(const plan::Decision&) {}
#define ZOR514_WIN32_SYSTEM_TABLE                                                      \
  {                                                                                    \
    ZOR514_WIN32_FILE_CALLS(ZOR514_WIN32_SYSTEM_CALL).RandomToken = &rtl::RandomToken, \
    .decided = &DecidedNothing                                                         \
  }
__attribute__((init_priority(101))) const SystemCalls kSystemCalls = ZOR514_WIN32_SYSTEM_TABLE;
__attribute__((init_priority(101))) SystemCalls calls = ZOR514_WIN32_SYSTEM_TABLE;
#undef ZOR514_WIN32_SYSTEM_TABLE
#undef ZOR514_WIN32_SYSTEM_CALL

}  // namespace win32

namespace {

using win32::calls;

// Largest piece handed to one ReadFile or WriteFile call.
constexpr DWORD kChunk = 1U << 20;

// How long the saves of one series (and a read) wait in all for other
// programs that hold the file, and the pause between two tries.
constexpr ULONGLONG kHolderWaitMs = 1000;
constexpr DWORD kRetryPauseMs = 20;

// The pause of the table.
void Pause(DWORD milliseconds) { calls.SleepEx(milliseconds, FALSE); }

// Closes a handle when it goes out of scope.
class Handle {
 public:
  explicit Handle(HANDLE h = INVALID_HANDLE_VALUE) : h_(h) {}
  Handle(Handle&& other) noexcept : h_(std::exchange(other.h_, INVALID_HANDLE_VALUE)) {}
  Handle& operator=(Handle&& other) noexcept {
    if (this != &other) {
      Close();
      h_ = std::exchange(other.h_, INVALID_HANDLE_VALUE);
    }
    return *this;
  }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  ~Handle() { Close(); }
  bool Valid() const { return h_ != INVALID_HANDLE_VALUE; }
  HANDLE Get() const { return h_; }
  // Closes now; 0 on success, otherwise the error code.
  DWORD Close() {
    if (!Valid()) return 0;
    const BOOL ok = calls.CloseHandle(h_);
    h_ = INVALID_HANDLE_VALUE;
    return ok ? 0 : GetLastError();
  }

 private:
  HANDLE h_;
};

// ---- Names ----

// The UTF-16 form of a UTF-8 name; nullopt when it is not valid UTF-8.
std::optional<std::wstring> Widen(const std::string& utf8) {
  if (utf8.empty()) return std::wstring();
  const int size = static_cast<int>(utf8.size());
  const int n = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), size, nullptr, 0);
  if (n <= 0) return std::nullopt;
  std::wstring wide(static_cast<std::size_t>(n), L'\0');
  if (MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), size, wide.data(), n) != n) {
    return std::nullopt;
  }
  return wide;
}

// The extended-length form of a full path ("\\?\C:\..." or
// "\\?\UNC\server\share\..."), which no length limit of MAX_PATH applies to.
std::wstring Extended(const std::wstring& full) {
  if (full.starts_with(LR"(\\?\)") || full.starts_with(LR"(\\.\)")) return full;
  if (full.starts_with(LR"(\\)")) return LR"(\\?\UNC\)" + full.substr(2);
  return LR"(\\?\)" + full;
}

// Calls `get` (a path query: size, buffer -> length) with a buffer that
// grows until the path fits; nullopt when the system cannot tell.
template <class Get>
std::optional<std::wstring> PathFrom(Get get) {
  std::wstring path(MAX_PATH, L'\0');
  for (int attempt = 0; attempt < 3; ++attempt) {
    const DWORD n = get(static_cast<DWORD>(path.size()), path.data());
    if (n == 0) return std::nullopt;
    if (n < path.size()) {
      path.resize(n);
      return path;
    }
    path.resize(n);  // n is the size needed, with its terminating zero
  }
  return std::nullopt;
}

// The path every call of a read or a save uses for the name the program
// gave: its full, extended-length form, relative to the working folder (so
// that a deep working folder never makes it longer than MAX_PATH); the name
// itself where the system cannot make it full.
std::wstring PathOf(const std::wstring& name) {
  const std::optional<std::wstring> full = PathFrom([&](DWORD size, wchar_t* buffer) {
    return calls.GetFullPathNameW(name.c_str(), size, buffer, nullptr);
  });
  return full ? Extended(*full) : name;
}

// The full name of the file an open handle refers to, links followed, or
// nullopt when the volume cannot tell (RAM disks, image mounts, drive letters
// made with DefineDosDevice, volumes without a DOS name).
std::optional<std::wstring> FinalPath(HANDLE h) {
  const std::optional<std::wstring> path = PathFrom([&](DWORD size, wchar_t* buffer) {
    return calls.GetFinalPathNameByHandleW(h, buffer, size, FILE_NAME_NORMALIZED);
  });
  if (!path) return std::nullopt;
  return Extended(*path);
}

// The folder part of `path`, up to and including its last separator.
std::wstring FolderOf(const std::wstring& path) {
  const std::size_t sep = path.find_last_of(L"\\/");
  return sep == std::wstring::npos ? std::wstring() : path.substr(0, sep + 1);
}

// ---- Waiting for other programs ----

// The time that the waits of one series of saves share.
struct HolderWait {
  ULONGLONG until = 0;  // 0: no wait has begun yet
};

// True for the errors another program causes by holding a file for a
// moment: it shares it with nobody (or not with the access asked for); it
// (a scanner, an indexer) has it open, which refuses a rename over it and
// an open with no sharing; or the file was deleted while another program
// still has it open, which refuses every open until it lets go.
bool IsHeld(DWORD err) {
  return err == ERROR_SHARING_VIOLATION || err == ERROR_LOCK_VIOLATION ||
         err == ERROR_ACCESS_DENIED || err == ERROR_DELETE_PENDING;
}

// Calls `attempt` (which returns true on success, with the error code in
// GetLastError() otherwise) until it succeeds, fails with an error `held`
// does not count as a holder's, or the wait's time is up. The last error is
// kept.
template <class Attempt, class Held>
bool WaitingFor(HolderWait& wait, Attempt attempt, Held held) {
  for (;;) {
    if (attempt()) return true;
    const DWORD err = GetLastError();
    if (!held(err)) return false;
    const ULONGLONG now = calls.GetTickCount64();
    if (wait.until == 0) wait.until = now + kHolderWaitMs;
    if (now >= wait.until) {
      SetLastError(err);
      return false;
    }
    Pause(kRetryPauseMs);
  }
}

template <class Attempt>
bool WaitingForHolders(HolderWait& wait, Attempt attempt) {
  return WaitingFor(wait, attempt, IsHeld);
}

// ---- What a save answers ----

// True when the error code means the disk or the user's quota is full.
bool IsDiskFull(DWORD err) { return err == ERROR_DISK_FULL || err == ERROR_HANDLE_DISK_FULL; }

// True when a creation or a move was refused because a file bears the name.
bool IsNameTaken(DWORD err) { return err == ERROR_ALREADY_EXISTS || err == ERROR_FILE_EXISTS; }

// True when the error is a refusal of what was asked rather than a failure
// of the disk: the user may not do it there, the file system cannot, or it
// answers with an error that no documentation names for the call. Another
// way of saving (in place) may still be open then.
bool IsRefusal(DWORD err) {
  return err == ERROR_ACCESS_DENIED || err == ERROR_NOT_SUPPORTED ||
         err == ERROR_INVALID_FUNCTION || err == ERROR_INVALID_PARAMETER;
}

// True when the error says nothing bears the name (or its folder).
bool IsNoFile(DWORD err) { return err == ERROR_FILE_NOT_FOUND || err == ERROR_PATH_NOT_FOUND; }

// Fails the save (FailSave); `err`, the error code, tells a full disk or
// quota.
[[noreturn]] void Fail(const std::string& fileName, SaveStep step, DWORD err) {
  FailSave(fileName, step, IsDiskFull(err));
}

// ---- Reading and writing through a handle ----

// The size of the open file; nullopt on an error.
std::optional<std::uint64_t> SizeOf(HANDLE h) {
  LARGE_INTEGER size{};
  if (!calls.GetFileSizeEx(h, &size) || size.QuadPart < 0) return std::nullopt;
  return static_cast<std::uint64_t>(size.QuadPart);
}

// The open file from the handle's position, which is its start, to the
// `size` it had, in pieces of at most kChunk bytes (see ReadToSize); nullopt
// on an error, or when it is more than `limit` bytes (by default the largest
// settings file a read takes, far below any machine's memory).
std::optional<std::string> ReadFromHere(HANDLE h, std::uint64_t size,
                                        std::uint64_t limit = kMaxSettingsFile) {
  return ReadToSize(
      size, limit, [h](char* buffer, std::size_t count, std::size_t) -> std::optional<std::size_t> {
        const DWORD chunk = count < kChunk ? static_cast<DWORD>(count) : kChunk;
        DWORD n = 0;
        if (!calls.ReadFile(h, buffer, chunk, &n, nullptr)) return std::nullopt;
        return n;
      });
}

// The whole of the open file from its start, wherever its position is, or
// nullopt when it cannot be read (or not held in memory).
std::optional<std::string> ReadFromStart(HANDLE h) {
  const std::optional<std::uint64_t> size = SizeOf(h);
  if (!size) return std::nullopt;
  LARGE_INTEGER start{};
  if (!calls.SetFilePointerEx(h, start, nullptr, FILE_BEGIN)) return std::nullopt;
  return ReadFromHere(h, *size);
}

// Writes all of `bytes` from the handle's position; 0 on success, otherwise
// the error code.
DWORD WriteAll(HANDLE h, std::string_view bytes) {
  while (!bytes.empty()) {
    const DWORD want = bytes.size() < kChunk ? static_cast<DWORD>(bytes.size()) : kChunk;
    DWORD done = 0;
    if (!calls.WriteFile(h, bytes.data(), want, &done, nullptr)) return GetLastError();
    if (done == 0) return ERROR_DISK_FULL;  // nothing taken and no error: treat as full
    bytes.remove_prefix(done);
  }
  return 0;
}

// 0 when the call succeeded, otherwise the error code.
DWORD Check(BOOL ok) { return ok ? 0 : GetLastError(); }

// Makes `text` the whole of the open file, which is `length` bytes long now,
// in place: the text padded to that length is written over the old bytes
// before the file is cut to the text, so that whatever moment a kill stops
// it at, the file reads as the old version or as this one (where the series
// has filler; without it, a stop before the cut leaves the old file's end
// after the text). 0 on success, otherwise the error code.
DWORD RewriteOver(HANDLE h, std::string_view text, std::uint64_t length, std::string_view filler) {
  LARGE_INTEGER at{};
  DWORD err = Check(calls.SetFilePointerEx(h, at, nullptr, FILE_BEGIN));
  if (err == 0) err = WriteAll(h, Padded(text, static_cast<std::size_t>(length), filler));
  at.QuadPart = static_cast<LONGLONG>(text.size());
  if (err == 0 && length > text.size()) {
    err = Check(calls.SetFilePointerEx(h, at, nullptr, FILE_BEGIN));
    if (err == 0) err = Check(calls.SetEndOfFile(h));
  }
  if (err == 0) err = Check(calls.FlushFileBuffers(h));
  return err;
}

// ---- The file's identity and facts ----

// The file's index on its volume, which tells it from every other file there
// (asked of the file system; unlike GetFileInformationByHandle, this needs
// no look at the volume); nullopt where the volume cannot tell.
std::optional<std::uint64_t> IndexOf(HANDLE h) {
  IO_STATUS_BLOCK status{};
  FILE_INTERNAL_INFORMATION info{};
  if (calls.NtQueryInformationFile(h, &status, &info, sizeof info, FileInternalInformation) != 0) {
    return std::nullopt;
  }
  return static_cast<std::uint64_t>(info.IndexNumber.QuadPart);
}

// The attributes of what the name finally refers to, following symbolic links
// and other reparse points; nullopt when nothing bears the name (or it cannot
// be looked at), with the error code in GetLastError().
std::optional<DWORD> AttributesFollowingLinks(const std::wstring& name) {
  const DWORD attrs = calls.GetFileAttributesW(name.c_str());
  if (attrs == INVALID_FILE_ATTRIBUTES) return std::nullopt;
  if ((attrs & FILE_ATTRIBUTE_REPARSE_POINT) == 0) return attrs;
  Handle h(calls.CreateFileW(name.c_str(), 0,
                             FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                             OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!h.Valid()) return std::nullopt;
  FILE_BASIC_INFO info{};
  if (!calls.GetFileInformationByHandleEx(h.Get(), FileBasicInfo, &info, sizeof info)) {
    return std::nullopt;
  }
  return info.FileAttributes;
}

// Who owns an open file and who may do what with it: the parts of its
// security descriptor that a new file gets from the folder it is made in
// (and the token of the user who makes it), as the file system gives them.
struct Security {
  NTSTATUS status = 0;         // the query's answer; not 0: neither part is known
  std::string owner;           // the owner's SID
  std::string dacl;            // the DACL, its entries in order; empty: none
  bool protectedDacl = false;  // inherits nothing from the folder

  bool operator==(const Security&) const = default;
};

// The part of a self-relative security descriptor at `offset`, `size(at)`
// bytes long; empty when it is absent or does not fit.
template <class Size>
std::string PartAt(const std::string& sd, DWORD offset, Size size) {
  if (offset == 0 || offset >= sd.size()) return {};
  const std::size_t n = size(sd.data() + offset, sd.size() - offset);
  return n == 0 || n > sd.size() - offset ? std::string() : sd.substr(offset, n);
}

Security SecurityOf(HANDLE h) {
  Security security;
  std::string sd(512, '\0');
  ULONG needed = 0;
  for (int attempt = 0;; ++attempt) {
    security.status =
        calls.NtQuerySecurityObject(h, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION,
                                    sd.data(), static_cast<ULONG>(sd.size()), &needed);
    constexpr NTSTATUS kBufferTooSmall = NTSTATUS(0xC0000023L);
    if (security.status != kBufferTooSmall || attempt > 0 || needed <= sd.size()) break;
    sd.resize(needed);
  }
  if (security.status != 0 || sd.size() < sizeof(SECURITY_DESCRIPTOR_RELATIVE)) return security;
  SECURITY_DESCRIPTOR_RELATIVE header{};
  std::copy_n(sd.data(), sizeof header, reinterpret_cast<char*>(&header));
  security.owner = PartAt(sd, header.Owner, [](const char* at, std::size_t left) -> std::size_t {
    if (left < 8) return 0;
    return 8 + 4 * static_cast<std::size_t>(static_cast<unsigned char>(at[1]));
  });
  if ((header.Control & SE_DACL_PRESENT) != 0) {
    security.dacl = PartAt(sd, header.Dacl, [](const char* at, std::size_t left) -> std::size_t {
      if (left < sizeof(ACL)) return 0;
      ACL acl{};
      std::copy_n(at, sizeof acl, reinterpret_cast<char*>(&acl));
      return acl.AclSize;
    });
  }
  security.protectedDacl = (header.Control & SE_DACL_PROTECTED) != 0;
  return security;
}

// ---- The temporary file ----

// When this process started: a temporary file last written before then is
// no save's of this process, and none of another copy's that is still
// writing it (see RemoveLeftovers).
std::uint64_t ProcessStart() {
  static const std::uint64_t start = [] {
    FILETIME created{};
    FILETIME ended{};
    FILETIME kernel{};
    FILETIME user{};
    if (!GetProcessTimes(GetCurrentProcess(), &created, &ended, &kernel, &user)) return 0ULL;
    return (static_cast<std::uint64_t>(created.dwHighDateTime) << 32) | created.dwLowDateTime;
  }();
  return start;
}

// A temporary file of this save: created new next to the file it will
// replace, open with no sharing and with the right to delete it from its
// creation to its rename, so that no other program reaches it while it is
// written and it can be removed through its own handle. Removed again unless
// it was renamed.
class TempFile {
 public:
  // Creates it in `folder` (ending with its separator) under a fresh
  // temporary name for `leaf`. On failure, `err` is set.
  static std::optional<TempFile> Create(const std::wstring& folder, std::wstring_view leaf,
                                        DWORD& err) {
    Handle h;
    std::wstring path;
    const TempCreated created =
        CreateUnderFreshName(leaf, calls.RandomToken, [&](const std::wstring& name) {
          path = folder + name;
          h = Handle(calls.CreateFileW(path.c_str(), GENERIC_WRITE | DELETE, 0, nullptr, CREATE_NEW,
                                       FILE_ATTRIBUTE_NORMAL, nullptr));
          if (h.Valid()) return TempCreated::kYes;
          err = GetLastError();
          return IsNameTaken(err) ? TempCreated::kNameTaken : TempCreated::kFailed;
        });
    if (created != TempCreated::kYes) return std::nullopt;
    return TempFile(std::move(h), std::move(path));
  }

  TempFile(TempFile&& other) noexcept
      : handle_(std::move(other.handle_)), path_(std::move(other.path_)) {}
  TempFile& operator=(TempFile&&) = delete;
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;
  ~TempFile() {
    if (!handle_.Valid()) return;
    FILE_DISPOSITION_INFO remove{TRUE};
    const BOOL marked = calls.SetFileInformationByHandle(handle_.Get(), FileDispositionInfo,
                                                         &remove, sizeof remove);
    handle_.Close();
    if (!marked) calls.DeleteFileW(path_.c_str());
  }

  HANDLE Get() const { return handle_.Get(); }

  // Its index on the volume.
  std::optional<std::uint64_t> Index() const { return IndexOf(handle_.Get()); }

  // Writes all bytes and flushes them to disk; 0 on success, otherwise the
  // error code.
  DWORD WriteAndFlush(std::string_view bytes) {
    DWORD err = WriteAll(handle_.Get(), bytes);
    if (err == 0) err = Check(calls.FlushFileBuffers(handle_.Get()));
    return err;
  }

  // Gives the file the name `target` through its handle, replacing what bears
  // it where `replace`; then the file is let go. False with the error code in
  // GetLastError().
  bool RenameTo(const std::wstring& target, bool replace) {
    const std::size_t nameBytes = target.size() * sizeof(wchar_t);
    std::string buffer(sizeof(FILE_RENAME_INFO) + nameBytes, '\0');
    auto* info = reinterpret_cast<FILE_RENAME_INFO*>(buffer.data());
    info->ReplaceIfExists = replace ? TRUE : FALSE;
    info->RootDirectory = nullptr;
    info->FileNameLength = static_cast<DWORD>(nameBytes);
    std::copy(target.begin(), target.end(), info->FileName);
    if (!calls.SetFileInformationByHandle(handle_.Get(), FileRenameInfo, info,
                                          static_cast<DWORD>(buffer.size()))) {
      return false;
    }
    handle_.Close();
    return true;
  }

 private:
  TempFile(Handle h, std::wstring path) : handle_(std::move(h)), path_(std::move(path)) {}

  Handle handle_;
  std::wstring path_;
};

// Removes the temporary files of saves of `leaf` in `folder` that a killed
// process left. A file is taken only when it was last written before this
// process started and it can be opened with no sharing: a save in progress
// holds its temporary file open from its creation to its rename, and one
// that began after this process started has written it since.
void RemoveLeftovers(const std::wstring& folder, std::wstring_view leaf) {
  const std::wstring pattern =
      folder + L"." + std::wstring(leaf.substr(0, kMaxBaseInTempName)) + L".*.tmp";
  WIN32_FIND_DATAW found{};
  const HANDLE search = calls.FindFirstFileW(pattern.c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return;
  do {
    const std::uint64_t written =
        (static_cast<std::uint64_t>(found.ftLastWriteTime.dwHighDateTime) << 32) |
        found.ftLastWriteTime.dwLowDateTime;
    if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 || written >= ProcessStart() ||
        !IsTempFileNameOf(std::wstring_view(found.cFileName), leaf)) {
      continue;
    }
    // Closing the handle removes the file (a link planted under such a name
    // is removed itself, never followed).
    Handle(calls.CreateFileW((folder + found.cFileName).c_str(), DELETE, 0, nullptr, OPEN_EXISTING,
                             FILE_FLAG_DELETE_ON_CLOSE | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  } while (calls.FindNextFileW(search, &found));
  calls.FindClose(search);
}

// Flushes the folder's entries to disk, through a handle on the folder (which
// needs backup semantics to be opened at all). Where the system refuses it,
// nothing is reported: the saves themselves have succeeded.
void FlushFolderAt(std::wstring folder) {
  if (folder.size() > 1 && folder.back() == L'\\' && folder[folder.size() - 2] != L':') {
    folder.pop_back();  // the folder itself, not a name in it
  }
  Handle dir(calls.CreateFileW(folder.c_str(), GENERIC_WRITE,
                               FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                               OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (dir.Valid()) calls.FlushFileBuffers(dir.Get());
}

// ---- Who this user is ----

// The SID that `info` (a TOKEN_USER or a TOKEN_OWNER, whose first member
// points at it within the `size` bytes of `info`) holds; empty where it
// does not fit.
std::string SidIn(const char* info, std::size_t size) {
  PSID pointer = nullptr;
  std::copy_n(info, sizeof pointer, reinterpret_cast<char*>(&pointer));
  const auto* sid = static_cast<const char*>(pointer);
  if (sid < info || sid + 8 > info + size) return {};
  const std::size_t length = 8 + 4 * static_cast<std::size_t>(static_cast<unsigned char>(sid[1]));
  if (sid + length > info + size) return {};
  return {sid, length};
}

// True when `owner` (a SID) is this user: the user of the process's token,
// or the owner the token gives the files it makes (on Windows, an elevated
// administrator's files belong to the Administrators group).
bool IsThisUser(const std::string& owner) {
  HANDLE token = nullptr;
  if (owner.empty() || calls.NtOpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token) != 0) {
    return false;
  }
  bool mine = false;
  for (const TOKEN_INFORMATION_CLASS which : {TokenUser, TokenOwner}) {
    alignas(8) char info[256];
    ULONG needed = 0;
    if (calls.NtQueryInformationToken(token, which, info, sizeof info, &needed) == 0 &&
        SidIn(info, sizeof info) == owner) {
      mine = true;
      break;
    }
  }
  calls.CloseHandle(token);
  return mine;
}

// ---- The record of a rewrite in place ----

// What identifies a file in its record: its index on its volume.
std::string IdentityOf(std::uint64_t index) {
  std::string identity;
  for (int i = 0; i < 8; ++i) identity.push_back(static_cast<char>((index >> (8 * i)) & 0xFF));
  return identity;
}

// The record's path beside the file `path` bears the name of.
std::wstring RecordPathOf(const std::wstring& path) {
  const std::wstring folder = FolderOf(path);
  return folder + record::RecordFileName(std::wstring_view(path).substr(folder.size()));
}

// Removes the open file through its handle; false where the system refuses.
bool RemoveThrough(HANDLE h) {
  FILE_DISPOSITION_INFO remove{TRUE};
  return calls.SetFileInformationByHandle(h, FileDispositionInfo, &remove, sizeof remove) != FALSE;
}

// The record of a rewrite in place (inplace_record.h), beside the file's
// name: complete and flushed, its entry in the folder too, before the
// rewrite begins; held with no sharing while its save lives (so that no
// other save takes it for a dead one's); removed through its handle once
// the rewrite stands, or once the old bytes are back, unless Keep says the
// file may need it.
class RecordFile {
 public:
  RecordFile() = default;
  RecordFile(const RecordFile&) = delete;
  RecordFile& operator=(const RecordFile&) = delete;
  ~RecordFile() {
    if (handle_.Valid() && !kept_) RemoveThrough(handle_.Get());
  }

  // Writes the record of `bytes` for the file of `index` beside `path`;
  // false where the folder allows no record (no new file there, or its name
  // taken: a living save's record, another user's). A failure of its bytes
  // fails the save.
  bool Write(const std::string& fileName, const std::wstring& path, std::uint64_t index,
             std::string_view bytes) {
    const std::wstring at = RecordPathOf(path);
    handle_ = Handle(calls.CreateFileW(at.c_str(), GENERIC_READ | GENERIC_WRITE | DELETE, 0,
                                       nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!handle_.Valid()) {
      const DWORD err = GetLastError();
      if (err == ERROR_ACCESS_DENIED || IsNameTaken(err)) return false;
      Fail(fileName, SaveStep::kName, err);
    }
    DWORD err = WriteAll(handle_.Get(), record::Encode(IdentityOf(index), bytes));
    if (err == 0) err = Check(calls.FlushFileBuffers(handle_.Get()));
    if (err != 0) Fail(fileName, SaveStep::kBytes, err);
    FlushFolderAt(FolderOf(at));
    return true;
  }

  // The file may need the record: the next opening finishes the rewrite.
  void Keep() { kept_ = true; }

 private:
  Handle handle_;
  bool kept_ = false;
};

// Makes `bytes` the whole of the open file through `h`: written from its
// start, the file cut to their length, flushed. 0 on success, otherwise the
// error code.
DWORD WriteWhole(HANDLE h, std::string_view bytes) {
  LARGE_INTEGER at{};
  DWORD err = Check(calls.SetFilePointerEx(h, at, nullptr, FILE_BEGIN));
  if (err == 0) err = WriteAll(h, bytes);
  if (err == 0) err = Check(calls.SetEndOfFile(h));
  if (err == 0) err = Check(calls.FlushFileBuffers(h));
  return err;
}

// What finishing a dead save's rewrite gave.
enum class Recovered {
  kNothingToDo,  // no record of ours, one of a living save, or one that needs nothing
  kFinished,     // the file holds the record's bytes; the record is gone
  kFailed,       // a complete record of this file that could not be applied: it stays
};

// Finishes, from its record, a rewrite in place that a save of this user
// left unfinished (killed, or stopped by a power cut), before the file
// `path` names is read or saved: where the record is complete and is for
// the file that bears the name, the file is given its bytes, flushed, and
// the record removed. A record cut short is removed (its rewrite never
// began: a record is flushed whole before), and so is one for a file that
// no longer bears the name (replaced since, whole); with no file under the
// name it stays, as it may be all that is left of the settings. A record of
// another user is left alone: it is never applied. A record that a living
// save holds is waited for within the wait's time; that save removes it.
Recovered Recover(const std::wstring& path, HolderWait& wait) {
  const std::wstring at = RecordPathOf(path);
  Handle found;
  WaitingFor(
      wait,
      [&] {
        found = Handle(calls.CreateFileW(at.c_str(), GENERIC_READ | DELETE, 0, nullptr,
                                         OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
        return found.Valid();
      },
      [](DWORD err) { return err == ERROR_SHARING_VIOLATION || err == ERROR_LOCK_VIOLATION; });
  if (!found.Valid() || calls.GetFileType(found.Get()) != FILE_TYPE_DISK) {
    return Recovered::kNothingToDo;
  }
  const Security security = SecurityOf(found.Get());
  if (security.status != 0 || !IsThisUser(security.owner)) return Recovered::kNothingToDo;
  const std::optional<std::uint64_t> size = SizeOf(found.Get());
  const std::optional<std::string> encoded =
      size ? ReadFromHere(found.Get(), *size,
                          record::EncodedSize(record::kMaxIdentity, kMaxSettingsFile))
           : std::nullopt;
  const std::optional<record::Record> record = encoded ? record::Decode(*encoded) : std::nullopt;
  Handle file;
  WaitingForHolders(wait, [&] {
    file = Handle(calls.CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    return file.Valid();
  });
  if (!file.Valid()) {
    if (record && IsNoFile(GetLastError())) return Recovered::kNothingToDo;
    if (record) return Recovered::kFailed;
  }
  const std::optional<std::uint64_t> index = file.Valid() ? IndexOf(file.Get()) : std::nullopt;
  if (!record || !index || record->identity != IdentityOf(*index)) {
    RemoveThrough(found.Get());
    return Recovered::kNothingToDo;
  }
  if (WriteWhole(file.Get(), record->bytes) != 0) return Recovered::kFailed;
  RemoveThrough(found.Get());
  found.Close();
  FlushFolderAt(FolderOf(at));
  return Recovered::kFinished;
}

// ---- The plan ----

// What the saves of one series share: the time they may wait for other
// programs, what earlier saves learnt of the file, and the folder they saved
// in.
struct Series {
  HolderWait wait;
  std::string filler;          // what an in-place rewrite pads with (FileSaves)
  bool renameRefused = false;  // a save of the series found the rename refused
  bool recovered = false;      // a dead save's rewrite was looked for
  bool leftoversRemoved = false;
  std::wstring folder;
  // Where the last save put the bytes, the index of the file it left under
  // the name and what it learnt of that file: a later save that finds that
  // same file there knows whether a new one gets its owner and DACL (as its
  // own new file does) and need not ask the system where it lives.
  std::wstring target;
  std::optional<std::uint64_t> savedIndex;
  plan::Facts savedFacts;
  // The creation time and attributes the series' first rename carried to
  // its new file, which its later renames carry on.
  std::optional<FILE_BASIC_INFO> carried;
};

// One save of a series: the name as the program gave it (for its errors),
// the path every call uses for it, and the new bytes.
struct Save {
  const std::string& fileName;
  const std::wstring& path;
  std::string_view bytes;
  Series& series;

  [[noreturn]] void Fail(SaveStep step, DWORD err) const {
    ::rtl::Fail(fileName, step, err);  // the one way a save fails
  }
};

// The plan's decision, told to the table's `decided`.
plan::Decision Decided(const plan::Facts& facts) {
  const plan::Decision decision = plan::Decide(facts);
  calls.decided(decision);
  return decision;
}

// How a step of a save ended.
enum class Step {
  kSaved,
  kTryAgain,  // the file was let go or replaced meanwhile: the try starts again
  kLearnt,    // it found a new fact: the plan is made again
};

// `facts`: what the save learnt of the file it left under the name (for a
// new file of the save's own, nothing to stop a rename).
void SavedIn(Series& series, const std::wstring& target, std::optional<std::uint64_t> index,
             const plan::Facts& facts = {}) {
  series.target = target;
  series.savedIndex = index;
  series.savedFacts = facts;
  series.folder = FolderOf(target);
}

// The first save of a series removes the leftovers of killed saves of the
// same file beside `target`; later saves need not look again.
void RemoveLeftoversOnce(Series& series, const std::wstring& target) {
  if (series.leftoversRemoved) return;
  series.leftoversRemoved = true;
  const std::wstring folder = FolderOf(target);
  RemoveLeftovers(folder, std::wstring_view(target).substr(folder.size()));
}

// Saves under a name that no file bears yet: a temporary file, written and
// flushed, takes the name. Where an entry the system cannot open bears it, it
// is a link that leads nowhere, whose target the system creates (the save
// then goes on as for an existing file), or a file being deleted while
// another program still has it open, which is waited for.
Step SaveNew(const Save& save) {
  const std::wstring& path = save.path;
  WIN32_FIND_DATAW found{};
  const HANDLE search = calls.FindFirstFileW(path.c_str(), &found);
  const DWORD searchErr = search == INVALID_HANDLE_VALUE ? GetLastError() : 0;
  if (search != INVALID_HANDLE_VALUE) calls.FindClose(search);
  if (!IsNoFile(searchErr)) {
    Handle target;
    if (!WaitingForHolders(save.series.wait, [&] {
          target = Handle(calls.CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_ALWAYS,
                                            FILE_ATTRIBUTE_NORMAL, nullptr));
          return target.Valid();
        })) {
      save.Fail(SaveStep::kName, GetLastError());
    }
    return Step::kTryAgain;
  }
  Decided({.exists = false});
  const std::wstring folder = FolderOf(path);
  DWORD err = 0;
  std::optional<TempFile> temp =
      TempFile::Create(folder, std::wstring_view(path).substr(folder.size()), err);
  if (!temp) save.Fail(SaveStep::kName, err);
  err = temp->WriteAndFlush(save.bytes);
  if (err != 0) save.Fail(SaveStep::kBytes, err);
  const std::optional<std::uint64_t> index = temp->Index();
  if (!temp->RenameTo(path, false)) {
    err = GetLastError();
    if (IsNameTaken(err)) return Step::kTryAgain;
    save.Fail(SaveStep::kName, err);
  }
  SavedIn(save.series, path, index);
  RemoveLeftoversOnce(save.series, path);
  return Step::kSaved;
}

// The existing file, held with no sharing for the save.
struct HeldFile {
  Handle handle;
  bool readable = false;   // open for reading too: the old bytes can be put back
  bool deletable = false;  // open with the right to delete it: a rename can replace it
};

// The existing file as the save found it.
struct Existing {
  HeldFile held;
  std::optional<std::uint64_t> index;  // on its volume, where the volume tells
  std::wstring target;                 // where its bytes live, links followed
  bool known = false;  // the file the series' last save left there: its facts are the series'
};

// Opens the existing file for the save, with as many rights as this user
// has of reading, writing and deleting, waiting for holders.
std::optional<HeldFile> OpenHeld(const std::wstring& path, HolderWait& wait) {
  constexpr DWORD kRights[] = {GENERIC_READ | GENERIC_WRITE | DELETE, GENERIC_READ | GENERIC_WRITE,
                               GENERIC_WRITE};
  HeldFile held;
  const bool opened = WaitingForHolders(wait, [&] {
    DWORD err = 0;
    for (const DWORD access : kRights) {
      held.handle =
          Handle(calls.CreateFileW(path.c_str(), access | FILE_READ_ATTRIBUTES, 0, nullptr,
                                   OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
      if (held.handle.Valid()) {
        held.readable = (access & GENERIC_READ) != 0;
        held.deletable = (access & DELETE) != 0;
        return true;
      }
      err = GetLastError();
      if (err != ERROR_ACCESS_DENIED) break;  // fewer rights would not help
    }
    SetLastError(err);
    return false;
  });
  if (!opened) return std::nullopt;
  return held;
}

// The attributes a new file takes over from the one it replaces; the rest
// (read-only, hidden, system) never get this far, and others belong to the
// file system.
constexpr DWORD kKeptAttributes = FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;

// What a new file is to be given of the held file's basic information that
// it does not get from its folder: its creation time and its attributes
// (times of 0 stay as the system sets them); nullopt where it cannot be read.
std::optional<FILE_BASIC_INFO> BasicsToCarry(HANDLE held) {
  FILE_BASIC_INFO old{};
  if (!calls.GetFileInformationByHandleEx(held, FileBasicInfo, &old, sizeof old)) {
    return std::nullopt;
  }
  FILE_BASIC_INFO carried{};
  carried.CreationTime = old.CreationTime;
  carried.FileAttributes = (old.FileAttributes & kKeptAttributes) != 0
                               ? old.FileAttributes & kKeptAttributes
                               : FILE_ATTRIBUTE_NORMAL;
  return carried;
}

// The temporary file's rename over `target`, waiting for holders of either
// file. A rename over a file that another program has open is refused with
// access denied, as is one this user may not make at all; a look at the
// file tells them apart: another program has it open when it cannot be
// opened with no sharing.
bool RenameOver(TempFile& temp, const std::wstring& target, HolderWait& wait) {
  return WaitingForHolders(wait, [&] {
    if (temp.RenameTo(target, true)) return true;
    const DWORD err = GetLastError();
    if (err != ERROR_ACCESS_DENIED) return false;
    Handle probe(calls.CreateFileW(target.c_str(), DELETE, 0, nullptr, OPEN_EXISTING,
                                   FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    const DWORD probeErr = probe.Valid() ? 0 : GetLastError();
    probe.Close();
    // Held: try again. Otherwise a refusal, which no wait mends.
    SetLastError(probeErr == ERROR_SHARING_VIOLATION ? ERROR_SHARING_VIOLATION : ERROR_CANNOT_MAKE);
    return false;
  });
}

// Replaces the existing file by a new one that takes its name in one
// rename. kLearnt: a fact learnt on the way (set in `facts`) has the plan
// made again, the file still held.
Step ReplaceByRename(const Save& save, Existing& file, plan::Facts& facts) {
  Series& series = save.series;
  const std::wstring folder = FolderOf(file.target);
  DWORD err = 0;
  std::optional<TempFile> temp =
      TempFile::Create(folder, std::wstring_view(file.target).substr(folder.size()), err);
  if (!temp) {
    if (!IsRefusal(err)) save.Fail(SaveStep::kName, err);
    facts.temporaryFileRefused = true;
    return Step::kLearnt;
  }
  const HANDLE held = file.held.handle.Get();
  if (!file.known) {
    const Security old = SecurityOf(held);
    const Security made = SecurityOf(temp->Get());
    facts.ownerCarried = old.status == made.status && old.owner == made.owner;
    facts.attributesCarried = old == made;
    if (!facts.ownerCarried || !facts.attributesCarried) return Step::kLearnt;
  }
  if (!file.known || !series.carried) series.carried = BasicsToCarry(held);
  if (!series.carried ||
      !calls.SetFileInformationByHandle(temp->Get(), FileBasicInfo, &*series.carried,
                                        sizeof *series.carried)) {
    facts.attributesCarried = false;
    return Step::kLearnt;
  }
  err = temp->WriteAndFlush(save.bytes);
  if (err != 0) save.Fail(SaveStep::kBytes, err);
  const std::optional<std::uint64_t> newIndex = temp->Index();

  // A file open elsewhere cannot be renamed over, so the file is let go
  // first. Another copy's save that comes in between puts a whole file
  // there, which this one replaces: the last one wins.
  file.held.handle.Close();
  if (RenameOver(*temp, file.target, series.wait)) {
    SavedIn(series, file.target, newIndex);
    return Step::kSaved;
  }
  err = GetLastError();
  if (IsHeld(err) || IsDiskFull(err) || IsNoFile(err)) save.Fail(SaveStep::kName, err);
  // Refused outright (a folder that lets only a file's owner replace it, a
  // file system without renames over a file, an error no holder explains):
  // the file was let go, so the next try opens it again and goes in place.
  series.renameRefused = true;
  return Step::kTryAgain;
}

// Rewrites the existing file in place through its handle, open for writing
// with no sharing (and for reading where it may be read):
// - where the new bytes are more than the old, their space is reserved first
//   where the file system can (a full disk then fails the save with the
//   file unchanged); the reservation never goes below the file's size,
//   which would cut it;
// - where the decision asks for it (a rewrite longer than one whole write),
//   the record of the new bytes is written beside the file and flushed, so
//   that a rewrite stopped part-way is finished from it (Recover); where
//   the folder allows no record, the fact is learnt and the plan made again;
// - the new bytes, padded to the old length, go over the old ones, then the
//   file is cut to them and flushed.
// A rewrite that fails part-way writes the old bytes back, read first where
// the file may be read; where they cannot be put back, the record stays,
// for the next opening to finish the rewrite.
Step RewriteInPlace(const Save& save, const Existing& file, const plan::Decision& decision,
                    plan::Facts& facts) {
  const HANDLE h = file.held.handle.Get();
  const std::string_view bytes = save.bytes;
  const std::string& filler = save.series.filler;
  const std::optional<std::uint64_t> size = SizeOf(h);
  if (!size) save.Fail(SaveStep::kName, GetLastError());
  const std::optional<std::string> old = file.held.readable ? ReadFromStart(h) : std::nullopt;
  if (bytes.size() > *size) {
    FILE_ALLOCATION_INFO reserve{};
    reserve.AllocationSize.QuadPart = static_cast<LONGLONG>(bytes.size());
    // Other refusals than a full disk (a file system that cannot reserve)
    // write without it.
    if (!calls.SetFileInformationByHandle(h, FileAllocationInfo, &reserve, sizeof reserve) &&
        IsDiskFull(GetLastError())) {
      save.Fail(SaveStep::kBytes, GetLastError());
    }
  }
  RecordFile record;
  if (decision.record && !record.Write(save.fileName, save.path, *file.index, bytes)) {
    facts.recordRefused = true;
    return Step::kLearnt;
  }
  const DWORD err = RewriteOver(h, bytes, *size, filler);
  if (err == 0) return Step::kSaved;
  const bool putBack =
      old && RewriteOver(h, *old, std::max<std::uint64_t>(SizeOf(h).value_or(*size), old->size()),
                         filler) == 0;
  if (!putBack) record.Keep();
  save.Fail(SaveStep::kBytes, err);
}

Step TrySave(const Save& save) {
  Series& series = save.series;
  const std::wstring& path = save.path;
  // A rewrite in place that a dead save left unfinished is finished first.
  if (!series.recovered) {
    series.recovered = true;
    if (Recover(path, series.wait) == Recovered::kFailed) throw EFCreateError(save.fileName);
  }
  // Refused before anything is written: a folder of that name; a file marked
  // read-only, hidden or system (checked here, since some systems would let
  // the rename below go through anyway); a file another program holds open
  // without sharing; a device name.
  std::optional<DWORD> attrs;
  WaitingForHolders(series.wait,
                    [&] { return (attrs = AttributesFollowingLinks(path)).has_value(); });
  if (!attrs) {
    const DWORD err = GetLastError();
    if (err != ERROR_FILE_NOT_FOUND) save.Fail(SaveStep::kName, err);
    return SaveNew(save);
  }
  constexpr DWORD kRefused = FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_READONLY |
                             FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM;
  if ((*attrs & kRefused) != 0) throw EFCreateError(save.fileName);

  std::optional<HeldFile> held = OpenHeld(path, series.wait);
  if (!held) {
    const DWORD err = GetLastError();
    if (err == ERROR_FILE_NOT_FOUND) return Step::kTryAgain;  // gone meanwhile
    save.Fail(SaveStep::kName, err);
  }
  Existing file{std::move(*held), std::nullopt, {}, false};
  const HANDLE h = file.held.handle.Get();
  if (calls.GetFileType(h) != FILE_TYPE_DISK) throw EFCreateError(save.fileName);
  FILE_STANDARD_INFO info{};
  if (!calls.GetFileInformationByHandleEx(h, FileStandardInfo, &info, sizeof info)) {
    save.Fail(SaveStep::kName, GetLastError());
  }
  file.index = IndexOf(h);
  file.known = file.index && file.index == series.savedIndex;
  plan::Facts facts;
  if (file.known) {
    facts.ownerCarried = series.savedFacts.ownerCarried;
    facts.attributesCarried = series.savedFacts.attributesCarried;
    facts.temporaryFileRefused = series.savedFacts.temporaryFileRefused;
  }
  facts.links = info.NumberOfLinks;
  facts.deleteRefused = !file.held.deletable;
  facts.renameRefused = series.renameRefused;
  // Without an index no record can say which file it is for.
  facts.recordRefused = !file.index;
  facts.oldLength = static_cast<std::uint64_t>(std::max<LONGLONG>(info.EndOfFile.QuadPart, 0));
  facts.newLength = save.bytes.size();
  // Where the bytes live, links followed (Wine does not show a link as one
  // by its attributes, so the open file is asked), unless the file is the
  // one the series' last save left there. Where the volume cannot tell, the
  // name the save was given; a link there cannot be followed, so it is
  // written through in place.
  file.target = file.known ? series.target : FinalPath(h).value_or(L"");
  if (file.target.empty()) {
    file.target = path;
    if ((*attrs & FILE_ATTRIBUTE_REPARSE_POINT) != 0) facts.renameRefused = true;
  }
  // While this save holds the file, the leftovers of killed saves go.
  RemoveLeftoversOnce(series, file.target);

  for (;;) {
    const plan::Decision decision = Decided(facts);
    Step step = Step::kLearnt;
    switch (decision.way) {
      case plan::Way::kByRename:
        step = ReplaceByRename(save, file, facts);
        break;
      case plan::Way::kInPlace:
        step = RewriteInPlace(save, file, decision, facts);
        if (step == Step::kSaved) SavedIn(series, file.target, file.index, facts);
        break;
      case plan::Way::kNewByRename:
      case plan::Way::kRefused:
        throw EFCreateError(save.fileName);
    }
    if (step != Step::kLearnt) return step;
  }
}

void SaveIn(Series& series, const std::string& fileName, std::string_view bytes) {
  const std::optional<std::wstring> name = Widen(fileName);
  if (!name || name->empty()) throw EFCreateError(fileName);
  const std::wstring path = PathOf(*name);
  const Save save{fileName, path, bytes, series};
  SaveRetrying(fileName, [&] {
    if (TrySave(save) == Step::kSaved) return true;
    Pause(1);  // let whoever changed the file meanwhile finish
    return false;
  });
}

// ReadWholeFile, its waits for holders taken out of `wait`.
std::optional<std::string> ReadWaiting(HolderWait& wait, const std::string& fileName) {
  const std::optional<std::wstring> name = Widen(fileName);
  if (!name) throw EFOpenError(fileName);
  if (name->empty()) return std::nullopt;
  const std::wstring path = PathOf(*name);
  // A rewrite that a dead save left unfinished is finished first, so that
  // the read takes the new version whole; a file that needs its record and
  // cannot have it is not read half.
  if (Recover(path, wait) == Recovered::kFailed) throw EFOpenError(fileName);

  Handle h;
  WaitingForHolders(wait, [&] {
    h = Handle(calls.CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                 OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    return h.Valid();
  });
  if (!h.Valid()) {
    const DWORD err = GetLastError();
    if (IsNoFile(err)) return std::nullopt;
    // A directory cannot be opened as a file; it counts as no file.
    const std::optional<DWORD> attrs = AttributesFollowingLinks(path);
    if (!attrs || (*attrs & FILE_ATTRIBUTE_DIRECTORY) != 0) return std::nullopt;
    throw EFOpenError(fileName);
  }
  // A console, a pipe or a device would block or never end.
  if (calls.GetFileType(h.Get()) != FILE_TYPE_DISK) throw EFOpenError(fileName);

  // What the file holds now; a writer that goes on appending is not followed.
  const std::optional<std::uint64_t> size = SizeOf(h.Get());
  std::optional<std::string> contents = size ? ReadFromHere(h.Get(), *size) : std::nullopt;
  if (!contents) throw EFOpenError(fileName);
  return contents;
}

}  // namespace

// A series of saves keeps what Series holds.
struct FileSaves::Held : Series {};

bool FileExists(const std::string& fileName) {
  const std::optional<std::wstring> name = Widen(fileName);
  if (!name || name->empty()) return false;
  const std::optional<DWORD> attrs = AttributesFollowingLinks(PathOf(*name));
  return attrs && (*attrs & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

std::optional<std::string> ReadWholeFile(const std::string& fileName) {
  HolderWait wait;
  return ReadWaiting(wait, fileName);
}

void SaveFile(const std::string& fileName, std::string_view bytes, std::string_view filler) {
  Series series;
  series.filler = filler;
  SaveIn(series, fileName, bytes);
}

void FlushFolder(const std::string& fileName) {
  const std::optional<std::wstring> name = Widen(fileName);
  if (!name || name->empty()) return;
  FlushFolderAt(FolderOf(PathOf(*name)));
}

FileSaves::FileSaves(std::string fileName, std::string filler)
    : fileName_(std::move(fileName)), filler_(std::move(filler)), held_(std::make_unique<Held>()) {
  held_->filler = filler_;
}

std::optional<std::string> FileSaves::Read() { return ReadWaiting(held_->wait, fileName_); }

FileSaves::~FileSaves() {
  if (saved_ && !held_->folder.empty()) FlushFolderAt(held_->folder);
}

void FileSaves::Save(std::string_view bytes) {
  SaveIn(*held_, fileName_, bytes);
  saved_ = true;
}

}  // namespace rtl
