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
// Saving holds the existing file with no sharing while a temporary file in
// the same folder is written and flushed, then lets it go and puts the
// temporary file in its place: with ReplaceFileW on Windows (which gives the
// new file the old one's ACL, attributes, creation time and streams; the old
// file goes to a backup name of ours first, so that whichever way the
// replace fails, the old and the new bytes stand under names we know), and
// with a rename through the temporary file's own handle under Wine (whose
// ReplaceFileW is not one step; see the table's RunsOnWine). So a kill, a
// crash or a full disk at any moment leaves either the old or the new
// contents. A file marked read-only, hidden or system is refused before
// anything is written. Another program that holds the file for a moment (a
// second copy of this one, a scanner, an indexer, a backup, a file being
// deleted while another program still has it open) is waited for, for about
// a second in all for the saves of one series. The bytes go into the file in
// place instead where a replace would lose something or cannot be made: the
// file has a second name (a hard link), the folder allows no new file, or
// the user may not delete the file (so no replace can remove it); the space
// is reserved first, the new bytes are padded with empty lines to the old
// length before the file is cut, and should the rewrite fail part-way the old
// bytes are written back.
//
// The temporary file is opened with the right to delete it, and removed
// through its own handle wherever the save fails; temporary files left by a
// process that was killed during a save are removed by the next save of the
// same file that succeeds.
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

namespace rtl {

namespace win32 {
namespace {

// True when the program runs under Wine: its ntdll exports wine_get_version.
bool DetectWine() {
  static const bool onWine = [] {
    const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
  }();
  return onWine;
}

}  // namespace

// The functions come from DLLs: GCC takes their addresses as constants (they
// go through the import table), clang fills the table when the program
// starts. Either way it is filled before anything of the program's own
// starts (the earliest priority), so that a test program may change it as it
// starts.
#define ZOR514_WIN32_SYSTEM_CALL(result, name, failed, parameters, arguments) \
  .name = &::name,  // NOLINT(bugprone-macro-parentheses): a designator
#define ZOR514_WIN32_SYSTEM_TABLE                                                      \
  {                                                                                    \
    ZOR514_WIN32_FILE_CALLS(ZOR514_WIN32_SYSTEM_CALL).RandomToken = &rtl::RandomToken, \
    .RunsOnWine = &DetectWine, .TickCount = &::GetTickCount64, .Pause = &::Sleep       \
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

// The full, extended-length form of a name, relative to the working folder.
std::optional<std::wstring> FullPath(const std::wstring& name) {
  const std::optional<std::wstring> full = PathFrom([&](DWORD size, wchar_t* buffer) {
    return calls.GetFullPathNameW(name.c_str(), size, buffer, nullptr);
  });
  if (!full) return std::nullopt;
  return Extended(*full);
}

// The full name of the file an open handle refers to, links followed, or
// nullopt when the system cannot tell.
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

// True for the errors another program causes by holding the file for a
// moment: it shares it with nobody; it (a scanner, an indexer) has it open
// without sharing its deletion, so that it can be neither opened with no
// sharing nor removed by a replace; or the file was deleted while another
// program still has it open, which refuses every open until it lets go.
bool IsHeld(DWORD err) {
  return err == ERROR_SHARING_VIOLATION || err == ERROR_LOCK_VIOLATION ||
         err == ERROR_ACCESS_DENIED || err == ERROR_DELETE_PENDING ||
         err == ERROR_UNABLE_TO_REMOVE_REPLACED;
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
    const ULONGLONG now = calls.TickCount();
    if (wait.until == 0) wait.until = now + kHolderWaitMs;
    if (now >= wait.until) {
      SetLastError(err);
      return false;
    }
    calls.Pause(kRetryPauseMs);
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

// Fails the save (FailSave); `err`, the error code, tells a full disk or
// quota.
[[noreturn]] void Fail(const std::string& fileName, SaveStep step, DWORD err) {
  FailSave(fileName, step, IsDiskFull(err));
}

// ---- Reading and writing through a handle ----

// The largest file read into memory: the machine's physical memory.
std::uint64_t MaxReadable() {
  MEMORYSTATUSEX status{};
  status.dwLength = sizeof status;
  if (!GlobalMemoryStatusEx(&status)) return UINT64_MAX;
  return status.ullTotalPhys;
}

// The size of the open file; nullopt on an error.
std::optional<std::uint64_t> SizeOf(HANDLE h) {
  LARGE_INTEGER size{};
  if (!calls.GetFileSizeEx(h, &size) || size.QuadPart < 0) return std::nullopt;
  return static_cast<std::uint64_t>(size.QuadPart);
}

// The open file from the handle's position, which is its start, to the
// `size` it had, in pieces of at most kChunk bytes (see ReadToSize); nullopt
// on an error, or when it is more than this machine could hold in memory.
std::optional<std::string> ReadFromHere(HANDLE h, std::uint64_t size) {
  return ReadToSize(
      size, MaxReadable(),
      [h](char* buffer, std::size_t count, std::size_t) -> std::optional<std::size_t> {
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

// Rewrites an existing file in place through `h`, open for writing with no
// sharing (and for reading where `readable`). Where the new bytes are more
// than the old, their space is reserved first where the file system can (a
// full disk then fails the save with the file unchanged); the reservation
// never goes below the file's size, which would cut it. A rewrite that fails
// part-way writes the old bytes back, read first where the file may be read.
void RewriteInPlace(const std::string& fileName, HANDLE h, bool readable, std::string_view bytes,
                    std::string_view filler) {
  const std::optional<std::uint64_t> size = SizeOf(h);
  if (!size) Fail(fileName, SaveStep::kName, GetLastError());
  const std::optional<std::string> old = readable ? ReadFromStart(h) : std::nullopt;
  if (bytes.size() > *size) {
    FILE_ALLOCATION_INFO reserve{};
    reserve.AllocationSize.QuadPart = static_cast<LONGLONG>(bytes.size());
    // Other refusals than a full disk (a file system that cannot reserve)
    // write without it.
    if (!calls.SetFileInformationByHandle(h, FileAllocationInfo, &reserve, sizeof reserve) &&
        IsDiskFull(GetLastError())) {
      Fail(fileName, SaveStep::kBytes, GetLastError());
    }
  }
  const DWORD err = RewriteOver(h, bytes, *size, filler);
  if (err == 0) return;
  if (old) {
    const std::optional<std::uint64_t> now = SizeOf(h);
    RewriteOver(h, *old, std::max<std::uint64_t>(now.value_or(*size), old->size()), filler);
  }
  Fail(fileName, SaveStep::kBytes, err);
}

// ---- The file's identity and facts ----

// The file's index on its volume, which tells it from every other file there
// (asked of the file system; unlike GetFileInformationByHandle, this needs
// no look at the volume).
std::optional<std::uint64_t> IndexOf(HANDLE h) {
  IO_STATUS_BLOCK status{};
  FILE_INTERNAL_INFORMATION info{};
  if (calls.NtQueryInformationFile(h, &status, &info, sizeof info, FileInternalInformation) != 0) {
    return std::nullopt;
  }
  return static_cast<std::uint64_t>(info.IndexNumber.QuadPart);
}

// The index of the file that bears `path` now, or nullopt.
std::optional<std::uint64_t> IndexOfName(const std::wstring& path) {
  Handle h(calls.CreateFileW(path.c_str(), 0,
                             FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                             OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!h.Valid()) return std::nullopt;
  return IndexOf(h.Get());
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
// replace, open with no sharing and with the right to delete it, so that no
// other program reaches it while it is written and it can be removed through
// its own handle. Removed again unless Keep() is called: through its handle
// while it is open, by name once it has been let go for ReplaceFileW.
class TempFile {
 public:
  // Creates it in `folder` (ending with its separator) under a fresh
  // temporary name for `leaf`, with `attributes`. On failure, `err` is set.
  static std::optional<TempFile> Create(const std::wstring& folder, std::wstring_view leaf,
                                        DWORD attributes, DWORD& err) {
    Handle h;
    std::wstring path;
    const TempCreated created =
        CreateUnderFreshName(leaf, calls.RandomToken, [&](const std::wstring& name) {
          path = folder + name;
          h = Handle(calls.CreateFileW(path.c_str(), GENERIC_WRITE | DELETE, 0, nullptr, CREATE_NEW,
                                       attributes, nullptr));
          if (h.Valid()) return TempCreated::kYes;
          err = GetLastError();
          return IsNameTaken(err) ? TempCreated::kNameTaken : TempCreated::kFailed;
        });
    if (created != TempCreated::kYes) return std::nullopt;
    return TempFile(std::move(h), std::move(path));
  }

  TempFile(TempFile&& other) noexcept
      : handle_(std::move(other.handle_)),
        path_(std::move(other.path_)),
        kept_(std::exchange(other.kept_, true)) {}
  TempFile& operator=(TempFile&&) = delete;
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;
  ~TempFile() {
    if (kept_) return;
    if (handle_.Valid()) {
      FILE_DISPOSITION_INFO remove{TRUE};
      const BOOL marked = calls.SetFileInformationByHandle(handle_.Get(), FileDispositionInfo,
                                                           &remove, sizeof remove);
      handle_.Close();
      if (marked) return;
    }
    calls.DeleteFileW(path_.c_str());
  }

  const std::wstring& Path() const { return path_; }

  // Its index on the volume, while it is open.
  std::optional<std::uint64_t> Index() const { return IndexOf(handle_.Get()); }

  // Writes all bytes and flushes them to disk; 0 on success, otherwise the
  // error code.
  DWORD WriteAndFlush(std::string_view bytes) {
    DWORD err = WriteAll(handle_.Get(), bytes);
    if (err == 0) err = Check(calls.FlushFileBuffers(handle_.Get()));
    return err;
  }

  // Gives the file the name `target` through its handle, replacing what bears
  // it where `replace`; then the file is kept. False with the error code in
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
    Keep();
    handle_.Close();
    return true;
  }

  // Closes the handle, for a call that opens the file by name itself; 0 on
  // success, otherwise the error code.
  DWORD LetGo() { return handle_.Close(); }

  void Keep() { kept_ = true; }

 private:
  TempFile(Handle h, std::wstring path) : handle_(std::move(h)), path_(std::move(path)) {}

  Handle handle_;
  std::wstring path_;
  bool kept_ = false;
};

// Removes the temporary files of saves of `leaf` in `folder` that a killed
// process left. A file is taken only when it was last written before this
// process started and it can be opened with no sharing: a save in progress
// holds its temporary file open, but for the moment ReplaceFileW takes it,
// and a save that began after this process started has written it since.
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

// What the saves of one series share: the time they may wait for other
// programs, whether a replace was refused (the user may not delete the file),
// and the folder they saved in.
struct Series {
  HolderWait wait;
  std::string filler;  // what an in-place rewrite pads with (FileSaves)
  bool replaceRefused = false;
  bool leftoversRemoved = false;
  std::wstring folder;
  // Backup names a replace of this series may have left a file under, to be
  // removed once a save stands.
  std::vector<std::wstring> backups;
  // Where the last save put the bytes, and the index of the file it left
  // under the name: a later save that finds that same file there need not
  // ask the system where it lives.
  std::wstring target;
  std::optional<std::uint64_t> savedIndex;
};

enum class Saved { kYes, kTryAgain };

// After the first save of a series that succeeded, the leftovers of killed
// saves of the same file go; later saves of the series need not look again.
// `index`: that of the file the save left under the name, where known.
// Removes what replaces of the series may have left under their backup
// names: with the new bytes in place, whatever those hold is older. A name
// another program holds for a moment stays listed, for the end of the series.
void RemoveBackups(Series& series) {
  std::erase_if(series.backups, [](const std::wstring& backup) {
    if (calls.DeleteFileW(backup.c_str())) return true;
    const DWORD err = GetLastError();
    return err == ERROR_FILE_NOT_FOUND || err == ERROR_PATH_NOT_FOUND || !IsHeld(err);
  });
}

void SavedIn(Series& series, const std::wstring& target, std::optional<std::uint64_t> index) {
  series.target = target;
  series.savedIndex = index;
  series.folder = FolderOf(target);
  RemoveBackups(series);
  if (series.leftoversRemoved) return;
  series.leftoversRemoved = true;
  RemoveLeftovers(series.folder, std::wstring_view(target).substr(series.folder.size()));
}

// Saves under a name that no file bears yet: a temporary file, written and
// flushed, takes the name. Where an entry the system cannot open bears it, it
// is a link that leads nowhere, whose target the system creates (the save
// then goes on as for an existing file), or a file being deleted while
// another program still has it open, which is waited for.
Saved SaveNew(const std::string& fileName, const std::wstring& name, std::string_view bytes,
              Series& series) {
  WIN32_FIND_DATAW found{};
  const HANDLE search = calls.FindFirstFileW(name.c_str(), &found);
  const DWORD searchErr = search == INVALID_HANDLE_VALUE ? GetLastError() : 0;
  if (search != INVALID_HANDLE_VALUE) calls.FindClose(search);
  if (searchErr != ERROR_FILE_NOT_FOUND && searchErr != ERROR_PATH_NOT_FOUND) {
    Handle target;
    if (!WaitingForHolders(series.wait, [&] {
          target = Handle(calls.CreateFileW(name.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_ALWAYS,
                                            FILE_ATTRIBUTE_NORMAL, nullptr));
          return target.Valid();
        })) {
      Fail(fileName, SaveStep::kName, GetLastError());
    }
    return Saved::kTryAgain;
  }
  const std::optional<std::wstring> full = FullPath(name);
  if (!full) Fail(fileName, SaveStep::kName, GetLastError());
  const std::wstring folder = FolderOf(*full);
  DWORD err = 0;
  std::optional<TempFile> temp = TempFile::Create(
      folder, std::wstring_view(*full).substr(folder.size()), FILE_ATTRIBUTE_NORMAL, err);
  if (!temp) Fail(fileName, SaveStep::kName, err);
  err = temp->WriteAndFlush(bytes);
  if (err != 0) Fail(fileName, SaveStep::kBytes, err);
  const std::optional<std::uint64_t> index = temp->Index();
  if (!temp->RenameTo(*full, false)) {
    err = GetLastError();
    if (IsNameTaken(err)) return Saved::kTryAgain;
    Fail(fileName, SaveStep::kName, err);
  }
  SavedIn(series, *full, index);
  return Saved::kYes;
}

// The existing file, held with no sharing for the save.
struct HeldFile {
  Handle handle;
  bool readable = false;   // open for reading too: the old bytes can be put back
  bool deletable = false;  // open with the right to delete it: a replace can remove it
};

// Opens the existing file for the save, with as many rights as this user
// has of reading, writing and deleting, waiting for holders. Under Wine the
// right to delete is not asked for: Wine grants it whatever the folder
// allows, so only the rename tells.
std::optional<HeldFile> OpenHeld(const std::wstring& name, HolderWait& wait) {
  const bool askDelete = !calls.RunsOnWine();
  const DWORD rights[] = {GENERIC_READ | GENERIC_WRITE | (askDelete ? DELETE : 0),
                          GENERIC_READ | GENERIC_WRITE, GENERIC_WRITE};
  HeldFile held;
  const bool opened = WaitingForHolders(wait, [&] {
    DWORD err = 0;
    for (const DWORD access : rights) {
      held.handle =
          Handle(calls.CreateFileW(name.c_str(), access | FILE_READ_ATTRIBUTES, 0, nullptr,
                                   OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
      if (held.handle.Valid()) {
        held.readable = (access & GENERIC_READ) != 0;
        held.deletable = !askDelete || (access & DELETE) != 0;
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

// How an existing file is saved, and why.
enum class Way {
  kReplace,           // a new file takes the name
  kInPlaceLinks,      // the file has a second name, which a replace would leave with the old bytes
  kInPlaceNoDelete,   // the user may not delete the file, so no replace can remove it
  kInPlaceNoNewFile,  // the folder allows no new file (found when the temporary file is refused)
};

Way Decide(const FILE_STANDARD_INFO& info, const HeldFile& held, const Series& series) {
  if (info.NumberOfLinks > 1) return Way::kInPlaceLinks;
  if (!held.deletable || series.replaceRefused) return Way::kInPlaceNoDelete;
  return Way::kReplace;
}

// Puts the temporary file in the place of `target` with ReplaceFileW, the
// old file going to a backup name of ours, so that each outcome the system
// documents leaves the old and the new bytes under names we know. The
// settings name is left holding the old bytes or the new ones, whole.
Saved ReplaceWithBackup(const std::string& fileName, TempFile& temp, const std::wstring& target,
                        std::optional<std::uint64_t> newIndex, Series& series) {
  const std::wstring folder = FolderOf(target);
  const std::wstring backup =
      folder + TempFileName(std::wstring_view(target).substr(folder.size()), calls.RandomToken());
  const DWORD closeErr = temp.LetGo();
  if (closeErr != 0) Fail(fileName, SaveStep::kBytes, closeErr);
  const auto replace = [&] {
    return calls.ReplaceFileW(target.c_str(), temp.Path().c_str(), backup.c_str(),
                              REPLACEFILE_IGNORE_MERGE_ERRORS, nullptr, nullptr) != FALSE;
  };
  // Access denied is the user's lack of the right to delete the file, which
  // waiting does not mend.
  const bool replaced = WaitingFor(
      series.wait, replace, [](DWORD err) { return err != ERROR_ACCESS_DENIED && IsHeld(err); });
  const DWORD err = replaced ? 0 : GetLastError();
  const auto moved = [&](const std::wstring& from, DWORD flags) {
    return calls.MoveFileExW(from.c_str(), target.c_str(), flags) != FALSE;
  };
  // Whatever the outcome, a file may stand under the backup name (a replace
  // that another copy's save interrupted may leave one where the
  // documentation says none is left); it goes once a save of the series
  // stands, never before, since it may hold the only copy of the old bytes.
  series.backups.push_back(backup);
  switch (err) {
    case 0:
      temp.Keep();
      SavedIn(series, target, newIndex);
      return Saved::kYes;
    case ERROR_UNABLE_TO_MOVE_REPLACEMENT:
      // Nothing moved: the old bytes under the name, the new under the
      // temporary one. A plain move puts the new ones in place.
      if (!moved(temp.Path(), MOVEFILE_REPLACE_EXISTING)) Fail(fileName, SaveStep::kName, err);
      temp.Keep();
      SavedIn(series, target, newIndex);
      return Saved::kYes;
    case ERROR_UNABLE_TO_MOVE_REPLACEMENT_2:
      // The old file went to the backup name and the new one could not take
      // the name: the new bytes go there with a move, or else the old ones
      // go back. Where a file took the name meanwhile (another copy's save,
      // whole), the save starts again; should neither move otherwise, both
      // copies stay where they are.
      if (moved(temp.Path(), 0)) {
        temp.Keep();
        calls.DeleteFileW(backup.c_str());
        SavedIn(series, target, newIndex);
        return Saved::kYes;
      }
      if (IsNameTaken(GetLastError()) || (!moved(backup, 0) && IsNameTaken(GetLastError()))) {
        calls.DeleteFileW(backup.c_str());
        return Saved::kTryAgain;
      }
      if (calls.GetFileAttributesW(target.c_str()) == INVALID_FILE_ATTRIBUTES) temp.Keep();
      Fail(fileName, SaveStep::kName, err);
    case ERROR_INVALID_FUNCTION:
    case ERROR_NOT_SUPPORTED:
      // A file system without it: a plain move replaces the file.
      if (WaitingForHolders(series.wait,
                            [&] { return moved(temp.Path(), MOVEFILE_REPLACE_EXISTING); })) {
        temp.Keep();
        SavedIn(series, target, newIndex);
        return Saved::kYes;
      }
      if (GetLastError() != ERROR_ACCESS_DENIED) Fail(fileName, SaveStep::kName, GetLastError());
      series.replaceRefused = true;
      return Saved::kTryAgain;
    case ERROR_ACCESS_DENIED:
      series.replaceRefused = true;  // the next try goes in place
      return Saved::kTryAgain;
    case ERROR_FILE_NOT_FOUND:
      // The file went meanwhile (another copy is replacing it): start again.
      return Saved::kTryAgain;
    default:
      Fail(fileName, SaveStep::kName, err);
  }
}

// The attributes the new file takes over from the one it replaces; the rest
// (read-only, hidden, system) never get this far, and others belong to the
// file system.
constexpr DWORD kKeptAttributes = FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;

// Replaces the existing file, held as `held`, by a new one. nullopt: the
// folder allows no new file, so the caller goes in place.
std::optional<Saved> SaveByReplace(const std::string& fileName, HeldFile& held, DWORD attrs,
                                   std::uint64_t index, const std::wstring& target,
                                   std::string_view bytes, Series& series) {
  const std::wstring folder = FolderOf(target);
  const DWORD kept = attrs & kKeptAttributes;
  DWORD err = 0;
  std::optional<TempFile> temp =
      TempFile::Create(folder, std::wstring_view(target).substr(folder.size()),
                       kept != 0 ? kept : FILE_ATTRIBUTE_NORMAL, err);
  if (!temp) {
    if (err == ERROR_ACCESS_DENIED) return std::nullopt;
    Fail(fileName, SaveStep::kName, err);
  }
  err = temp->WriteAndFlush(bytes);
  if (err != 0) Fail(fileName, SaveStep::kBytes, err);
  const std::optional<std::uint64_t> newIndex = temp->Index();

  // The replace opens the file itself, so it is let go first.
  held.handle.Close();
  if (!calls.RunsOnWine()) {
    // ReplaceFileW works on the name, which must still be the file that was
    // held: it carries that file's ACL and streams over to the new one.
    if (IndexOfName(target) != index) return Saved::kTryAgain;
    return ReplaceWithBackup(fileName, *temp, target, newIndex, series);
  }

  // Under Wine: one rename of the host system, which replaces whatever bears
  // the name then (another copy's save, should one have come between: the
  // last one wins) and follows no link. A rename that is refused outright (a
  // shared folder that lets only a file's owner replace it) is not waited
  // for.
  const bool renamed = WaitingFor(
      series.wait, [&] { return temp->RenameTo(target, true); },
      [](DWORD e) { return e != ERROR_ACCESS_DENIED && IsHeld(e); });
  if (renamed) {
    SavedIn(series, target, newIndex);
    return Saved::kYes;
  }
  err = GetLastError();
  if (err != ERROR_ACCESS_DENIED) Fail(fileName, SaveStep::kName, err);
  series.replaceRefused = true;
  return Saved::kTryAgain;
}

Saved TrySave(const std::string& fileName, const std::wstring& name, std::string_view bytes,
              Series& series) {
  // Refused before anything is written: a folder of that name; a file marked
  // read-only, hidden or system (checked here, since some systems would let
  // the replace below go through anyway); a file another program holds open
  // without sharing; a device name.
  std::optional<DWORD> attrs;
  WaitingForHolders(series.wait,
                    [&] { return (attrs = AttributesFollowingLinks(name)).has_value(); });
  if (!attrs) {
    const DWORD err = GetLastError();
    if (err != ERROR_FILE_NOT_FOUND) Fail(fileName, SaveStep::kName, err);
    return SaveNew(fileName, name, bytes, series);
  }
  constexpr DWORD kRefused = FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_READONLY |
                             FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM;
  if ((*attrs & kRefused) != 0) throw EFCreateError(fileName);

  std::optional<HeldFile> held = OpenHeld(name, series.wait);
  if (!held) {
    const DWORD err = GetLastError();
    if (err == ERROR_FILE_NOT_FOUND) return Saved::kTryAgain;  // gone meanwhile
    Fail(fileName, SaveStep::kName, err);
  }
  const HANDLE h = held->handle.Get();
  if (calls.GetFileType(h) != FILE_TYPE_DISK) throw EFCreateError(fileName);
  FILE_STANDARD_INFO info{};
  if (!calls.GetFileInformationByHandleEx(h, FileStandardInfo, &info, sizeof info)) {
    Fail(fileName, SaveStep::kName, GetLastError());
  }
  const std::optional<std::uint64_t> index = IndexOf(h);
  // Where the bytes live, links followed (Wine does not show a link as one
  // by its attributes, so the open file is asked), unless the file is the
  // one the series' last save left there.
  const std::optional<std::wstring> target =
      index && index == series.savedIndex ? series.target : FinalPath(h);
  if (!index || !target) throw EFCreateError(fileName);

  if (Decide(info, *held, series) == Way::kReplace) {
    if (const std::optional<Saved> saved =
            SaveByReplace(fileName, *held, *attrs, *index, *target, bytes, series)) {
      return *saved;
    }
    // The folder allows no new file: in place, through the file still held.
  }
  RewriteInPlace(fileName, h, held->readable, bytes, series.filler);
  SavedIn(series, *target, index);
  return Saved::kYes;
}

void SaveIn(Series& series, const std::string& fileName, std::string_view bytes) {
  const std::optional<std::wstring> name = Widen(fileName);
  if (!name || name->empty()) throw EFCreateError(fileName);
  SaveRetrying(fileName, [&] {
    if (TrySave(fileName, *name, bytes, series) == Saved::kYes) return true;
    calls.Pause(1);  // let whoever changed the file meanwhile finish
    return false;
  });
}

// ReadWholeFile, its waits for holders taken out of `wait`.
std::optional<std::string> ReadWaiting(HolderWait& wait, const std::string& fileName) {
  const std::optional<std::wstring> name = Widen(fileName);
  if (!name) throw EFOpenError(fileName);
  if (name->empty()) return std::nullopt;

  Handle h;
  WaitingForHolders(wait, [&] {
    h = Handle(calls.CreateFileW(name->c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                 OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    return h.Valid();
  });
  if (!h.Valid()) {
    const DWORD err = GetLastError();
    if (err == ERROR_FILE_NOT_FOUND || err == ERROR_PATH_NOT_FOUND) return std::nullopt;
    // A directory cannot be opened as a file; it counts as no file.
    const std::optional<DWORD> attrs = AttributesFollowingLinks(*name);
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
  const std::optional<DWORD> attrs = AttributesFollowingLinks(*name);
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
  if (const std::optional<std::wstring> full = FullPath(*name)) FlushFolderAt(FolderOf(*full));
}

FileSaves::FileSaves(std::string fileName, std::string filler)
    : fileName_(std::move(fileName)), filler_(std::move(filler)), held_(std::make_unique<Held>()) {
  held_->filler = filler_;
}

std::optional<std::string> FileSaves::Read() { return ReadWaiting(held_->wait, fileName_); }

FileSaves::~FileSaves() {
  if (saved_ && !held_->backups.empty()) {
    // A backup that was held when its save stood is tried again, within the
    // series' wait for holders.
    WaitingForHolders(held_->wait, [&] {
      RemoveBackups(*held_);
      if (held_->backups.empty()) return true;
      SetLastError(ERROR_SHARING_VIOLATION);
      return false;
    });
  }
  if (saved_ && !held_->folder.empty()) FlushFolderAt(held_->folder);
}

void FileSaves::Save(std::string_view bytes) {
  SaveIn(*held_, fileName_, bytes);
  saved_ = true;
}

}  // namespace rtl
