// File access on Windows, through the wide-character API only; names arrive
// as UTF-8 and are converted to UTF-16 here.
//
// Names are opened through the system, which follows links by its own
// rules; the folder that holds the bytes is learned from the open handle,
// never by reading a link ourselves.
//
// Reading opens the file shared with other readers only, refuses anything
// that is not a disk file (a console, a pipe, a device name such as "CON"),
// and reads no more than the file held when it was opened.
//
// Saving holds the existing file with no sharing while a hidden temporary
// file in the same folder is written and flushed, then lets it go and
// replaces it with ReplaceFileW, which keeps the file's identity: its ACL,
// attributes, creation time and streams (a new file is moved into place;
// under Wine, whose ReplaceFileW is not safe, every file is, see
// ReplaceKeepsIdentity).
// So a kill, a crash or a full disk at any moment leaves either the old or
// the new contents. A file marked read-only, hidden or system is refused
// before anything is written. Another program that holds the file for a
// moment (a second copy of this one, a scanner, an indexer, a backup) is
// waited for, for about a second. Only where the folder allows no new file
// but the file itself is writable are the bytes written into the file in
// place, after their space has been reserved.
//
// Every file system call goes through the table of fileio_win32.h.
#include "rtl/fileio_win32.h"

#include <cstddef>
#include <cstdint>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "rtl/errors.h"
#include "rtl/fileio.h"
#include "rtl/fileio_common.h"

namespace rtl {

namespace win32 {

// The functions come from DLLs: their addresses are known once the loader has
// filled the import table, not to the compiler (GCC takes them as constants,
// clang and MSVC do not), so the table is made when the program starts.
const SystemCalls kSystemCalls = {
    .CreateFileW = &::CreateFileW,
    .CloseHandle = &::CloseHandle,
    .ReadFile = &::ReadFile,
    .WriteFile = &::WriteFile,
    .FlushFileBuffers = &::FlushFileBuffers,
    .GetFileAttributesW = &::GetFileAttributesW,
    .SetFileAttributesW = &::SetFileAttributesW,
    .GetFileInformationByHandle = &::GetFileInformationByHandle,
    .GetFileType = &::GetFileType,
    .GetFileSizeEx = &::GetFileSizeEx,
    .SetFilePointerEx = &::SetFilePointerEx,
    .SetEndOfFile = &::SetEndOfFile,
    .SetFileInformationByHandle = &::SetFileInformationByHandle,
    .MoveFileExW = &::MoveFileExW,
    .ReplaceFileW = &::ReplaceFileW,
    .DeleteFileW = &::DeleteFileW,
    .FindFirstFileW = &::FindFirstFileW,
    .FindClose = &::FindClose,
    .GetFinalPathNameByHandleW = &::GetFinalPathNameByHandleW,
    .GetFullPathNameW = &::GetFullPathNameW,
};

SystemCalls calls = kSystemCalls;

}  // namespace win32

namespace {

using win32::calls;

// Largest piece handed to one ReadFile or WriteFile call.
constexpr DWORD kChunk = 1U << 20;

// How long an open or a replace waits for another program that holds the
// file, and the pause between two tries.
constexpr DWORD kHolderWaitMs = 1000;
constexpr DWORD kRetryPauseMs = 20;

// Closes a handle when it goes out of scope.
class Handle {
 public:
  explicit Handle(HANDLE h) : h_(h) {}
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  ~Handle() { Close(); }
  bool Valid() const { return h_ != INVALID_HANDLE_VALUE; }
  HANDLE Get() const { return h_; }
  // Closes now; false when closing reported an error.
  bool Close() {
    if (!Valid()) return true;
    const BOOL ok = calls.CloseHandle(h_);
    h_ = INVALID_HANDLE_VALUE;
    return ok != FALSE;
  }

 private:
  HANDLE h_;
};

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

// The attributes of what the name finally refers to, following symbolic links
// and other reparse points; nullopt when nothing bears the name.
std::optional<DWORD> AttributesFollowingLinks(const std::wstring& name) {
  const DWORD attrs = calls.GetFileAttributesW(name.c_str());
  if (attrs == INVALID_FILE_ATTRIBUTES) return std::nullopt;
  if ((attrs & FILE_ATTRIBUTE_REPARSE_POINT) == 0) return attrs;
  Handle h(calls.CreateFileW(name.c_str(), 0,
                             FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                             OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!h.Valid()) return std::nullopt;
  BY_HANDLE_FILE_INFORMATION info{};
  if (!calls.GetFileInformationByHandle(h.Get(), &info)) return std::nullopt;
  return info.dwFileAttributes;
}

// True for the errors another program causes by holding the file for a
// moment: it shares it with nobody, or (a scanner, an indexer) has it open
// without sharing its deletion.
bool IsHeld(DWORD err) {
  return err == ERROR_SHARING_VIOLATION || err == ERROR_LOCK_VIOLATION ||
         err == ERROR_ACCESS_DENIED;
}

// Calls `attempt` (which returns true on success, with the error code in
// GetLastError() otherwise) until it succeeds, fails for another reason than
// a holder, or about a second has passed. The last error is kept.
template <class F>
bool WaitingForHolders(F attempt) {
  const ULONGLONG deadline = GetTickCount64() + kHolderWaitMs;
  for (;;) {
    if (attempt()) return true;
    const DWORD err = GetLastError();
    if (!IsHeld(err) || GetTickCount64() >= deadline) {
      SetLastError(err);
      return false;
    }
    Sleep(kRetryPauseMs);
    SetLastError(err);
  }
}

// Opens an existing file, waiting for a holder as above.
HANDLE OpenWaiting(const std::wstring& name, DWORD access, DWORD share) {
  HANDLE h = INVALID_HANDLE_VALUE;
  WaitingForHolders([&] {
    h = calls.CreateFileW(name.c_str(), access, share, nullptr, OPEN_EXISTING,
                          FILE_ATTRIBUTE_NORMAL, nullptr);
    return h != INVALID_HANDLE_VALUE;
  });
  return h;
}

// The full name of the file an open handle refers to, links followed, or
// nullopt when the system cannot tell.
std::optional<std::wstring> FinalPath(HANDLE h) {
  const DWORD n = calls.GetFinalPathNameByHandleW(h, nullptr, 0, FILE_NAME_NORMALIZED);
  if (n == 0) return std::nullopt;
  std::wstring path(n, L'\0');
  const DWORD written = calls.GetFinalPathNameByHandleW(h, path.data(), n, FILE_NAME_NORMALIZED);
  if (written == 0 || written >= n) return std::nullopt;
  path.resize(written);
  return path;
}

// The full form of a name, relative to the working folder.
std::optional<std::wstring> FullPath(const std::wstring& name) {
  const DWORD n = calls.GetFullPathNameW(name.c_str(), 0, nullptr, nullptr);
  if (n == 0) return std::nullopt;
  std::wstring path(n, L'\0');
  const DWORD written = calls.GetFullPathNameW(name.c_str(), n, path.data(), nullptr);
  if (written == 0 || written >= n) return std::nullopt;
  path.resize(written);
  return path;
}

// What tells one file from another: its volume and its index on it.
struct FileId {
  DWORD volume = 0;
  DWORD high = 0;
  DWORD low = 0;
  bool operator==(const FileId&) const = default;
};

std::optional<FileId> IdOf(HANDLE h) {
  BY_HANDLE_FILE_INFORMATION info{};
  if (!calls.GetFileInformationByHandle(h, &info)) return std::nullopt;
  return FileId{info.dwVolumeSerialNumber, info.nFileIndexHigh, info.nFileIndexLow};
}

// The identity of the file that bears `path` now, or nullopt.
std::optional<FileId> IdOfName(const std::wstring& path) {
  Handle h(calls.CreateFileW(path.c_str(), 0,
                             FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                             OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!h.Valid()) return std::nullopt;
  return IdOf(h.Get());
}

// True where ReplaceFileW replaces a file in one step, keeping its identity.
// Wine's (8.0) moves the old file to a temporary name, deletes it and only
// then moves the new one in: for a moment no file bears the name, a kill
// then loses it, and a second copy closing at the same time fails; nor does
// it keep anything of the old file. There a plain move, which is one rename
// of the host system, replaces the file safely and loses nothing more.
bool ReplaceKeepsIdentity() {
  static const bool onWine = [] {
    const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
  }();
  return !onWine;
}

// Puts the temporary file in the place of `target`.
bool Replace(const std::wstring& target, const std::wstring& temp) {
  if (ReplaceKeepsIdentity()) {
    return calls.ReplaceFileW(target.c_str(), temp.c_str(), nullptr,
                              REPLACEFILE_IGNORE_MERGE_ERRORS, nullptr, nullptr) != FALSE;
  }
  return calls.MoveFileExW(temp.c_str(), target.c_str(),
                           MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != FALSE;
}

// The largest file read into memory: the machine's physical memory. A larger
// one could only end in the allocator's failure.
std::uint64_t MaxReadable() {
  MEMORYSTATUSEX status{};
  status.dwLength = sizeof status;
  if (!GlobalMemoryStatusEx(&status)) return UINT64_MAX;
  return status.ullTotalPhys;
}

// The folder part of `path`, up to and including its last separator, or ""
// when the name has none.
std::wstring DirPrefix(const std::wstring& path) {
  const std::size_t sep = path.find_last_of(L"\\/:");
  return sep == std::wstring::npos ? std::wstring() : path.substr(0, sep + 1);
}

// True when the error code means the disk or the user's quota is full.
bool IsDiskFull(DWORD err) { return err == ERROR_DISK_FULL || err == ERROR_HANDLE_DISK_FULL; }

// Writes all of `bytes`; 0 on success, otherwise the error code.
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

// Creates a new, empty, hidden temporary file next to `target`, held with no
// sharing, under a fresh temporary name (fileio_common.h). Sets `tempName`;
// the handle is invalid on failure, with the error code in GetLastError().
HANDLE CreateTempFile(const std::wstring& target, std::wstring& tempName) {
  const std::wstring dir = DirPrefix(target);
  const std::wstring_view leaf = std::wstring_view(target).substr(dir.size());
  HANDLE h = INVALID_HANDLE_VALUE;
  DWORD err = 0;
  const TempCreated created =
      CreateUnderFreshName(leaf, RandomToken, [&](const std::wstring& name) {
        tempName = dir + name;
        h = calls.CreateFileW(tempName.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                              FILE_ATTRIBUTE_HIDDEN, nullptr);
        if (h != INVALID_HANDLE_VALUE) return TempCreated::kYes;
        err = GetLastError();
        return err == ERROR_FILE_EXISTS || err == ERROR_ALREADY_EXISTS ? TempCreated::kNameTaken
                                                                       : TempCreated::kFailed;
      });
  if (created != TempCreated::kYes) SetLastError(err);
  return h;
}

// Rewrites an existing file in place through `h`, open for writing with no
// sharing, for a folder that allows no temporary file. The space for the new
// bytes is reserved first where the file system can (a full disk then fails
// the save with the file unchanged); the new bytes go over the old ones
// before the file is cut to their length, so a kill leaves it at most partly
// rewritten, never empty.
void RewriteInPlace(HANDLE h, std::string_view bytes) {
  FILE_ALLOCATION_INFO reserve{};
  reserve.AllocationSize.QuadPart = static_cast<LONGLONG>(bytes.size());
  if (!calls.SetFileInformationByHandle(h, FileAllocationInfo, &reserve, sizeof reserve)) {
    const DWORD err = GetLastError();
    if (IsDiskFull(err)) throw EWriteError();
    // Other refusals (a file system that cannot reserve) write without it.
  }
  LARGE_INTEGER start{};
  DWORD err = calls.SetFilePointerEx(h, start, nullptr, FILE_BEGIN) ? 0 : GetLastError();
  if (err == 0) err = WriteAll(h, bytes);
  if (err == 0 && !calls.SetEndOfFile(h)) err = GetLastError();
  if (err == 0 && !calls.FlushFileBuffers(h)) err = GetLastError();
  if (err != 0) throw EWriteError();
}

// The attributes the new file takes over from the one it replaces; the rest
// (read-only, hidden, system) never get this far, and others belong to the
// file system.
constexpr DWORD kKeptAttributes = FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;

}  // namespace

bool FileExists(const std::string& fileName) {
  const std::optional<std::wstring> name = Widen(fileName);
  if (!name || name->empty()) return false;
  const std::optional<DWORD> attrs = AttributesFollowingLinks(*name);
  return attrs && (*attrs & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

std::optional<std::string> ReadWholeFile(const std::string& fileName) {
  const std::optional<std::wstring> name = Widen(fileName);
  if (!name) throw EFOpenError(fileName);
  if (name->empty()) return std::nullopt;

  Handle h(OpenWaiting(*name, GENERIC_READ, FILE_SHARE_READ));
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
  LARGE_INTEGER size{};
  if (!calls.GetFileSizeEx(h.Get(), &size) || size.QuadPart < 0) throw EFOpenError(fileName);
  const auto want = static_cast<std::uint64_t>(size.QuadPart);
  if (want > MaxReadable()) throw EFOpenError(fileName);
  std::string contents;
  try {
    contents.resize(static_cast<std::size_t>(want));
  } catch (const std::bad_alloc&) {
    throw EFOpenError(fileName);
  }
  std::size_t got = 0;
  while (got < contents.size()) {
    const std::size_t left = contents.size() - got;
    const DWORD chunk = left < kChunk ? static_cast<DWORD>(left) : kChunk;
    DWORD n = 0;
    if (!calls.ReadFile(h.Get(), contents.data() + got, chunk, &n, nullptr))
      throw EFOpenError(fileName);
    if (n == 0) break;  // it was cut meanwhile
    got += n;
  }
  contents.resize(got);
  return contents;
}

namespace {

enum class Saved { kYes, kTryAgain };

// Saves under a name that no file bears yet. Where a link that leads nowhere
// bears it, the system creates the link's target, and the save goes on as
// for an existing file; otherwise a temporary file is moved into place.
Saved SaveNew(const std::string& fileName, const std::wstring& name, std::string_view bytes) {
  WIN32_FIND_DATAW found{};
  const HANDLE search = calls.FindFirstFileW(name.c_str(), &found);
  const DWORD searchErr = search == INVALID_HANDLE_VALUE ? GetLastError() : 0;
  if (search != INVALID_HANDLE_VALUE) calls.FindClose(search);
  if (searchErr != ERROR_FILE_NOT_FOUND && searchErr != ERROR_PATH_NOT_FOUND) {
    // An entry bears the name that cannot be opened: a link to nowhere.
    Handle target(calls.CreateFileW(name.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_ALWAYS,
                                    FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!target.Valid()) throw EFCreateError(fileName);
    return Saved::kTryAgain;
  }
  const std::optional<std::wstring> full = FullPath(name);
  if (!full) throw EFCreateError(fileName);
  std::wstring tempName;
  Handle temp(CreateTempFile(*full, tempName));
  if (!temp.Valid()) {
    if (IsDiskFull(GetLastError())) throw EWriteError();
    throw EFCreateError(fileName);
  }
  DWORD err = WriteAll(temp.Get(), bytes);
  if (err == 0 && !calls.FlushFileBuffers(temp.Get())) err = GetLastError();
  if (!temp.Close() && err == 0) err = GetLastError();
  if (err != 0 || !calls.SetFileAttributesW(tempName.c_str(), FILE_ATTRIBUTE_NORMAL)) {
    calls.DeleteFileW(tempName.c_str());
    if (err != 0) throw EWriteError();
    throw EFCreateError(fileName);
  }
  if (!calls.MoveFileExW(tempName.c_str(), full->c_str(), MOVEFILE_WRITE_THROUGH)) {
    err = GetLastError();
    calls.DeleteFileW(tempName.c_str());
    if (err == ERROR_ALREADY_EXISTS || err == ERROR_FILE_EXISTS) return Saved::kTryAgain;
    if (IsDiskFull(err)) throw EWriteError();
    throw EFCreateError(fileName);
  }
  return Saved::kYes;
}

Saved TrySave(const std::string& fileName, const std::wstring& name, std::string_view bytes) {
  // Refused before anything is written: a folder of that name; a file marked
  // read-only, hidden or system (checked here, since some systems would let
  // the replace below go through anyway); a file another program holds open
  // without sharing; a device name.
  const std::optional<DWORD> attrs = AttributesFollowingLinks(name);
  if (!attrs) {
    const DWORD err = GetLastError();
    if (err != ERROR_FILE_NOT_FOUND) throw EFCreateError(fileName);
    return SaveNew(fileName, name, bytes);
  }
  constexpr DWORD kRefused = FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_READONLY |
                             FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM;
  if ((*attrs & kRefused) != 0) throw EFCreateError(fileName);

  // The existing file is held with no sharing while the new contents are
  // written, and let go just before the replace.
  Handle held(OpenWaiting(name, GENERIC_WRITE | FILE_READ_ATTRIBUTES, 0));
  if (!held.Valid()) {
    if (GetLastError() == ERROR_FILE_NOT_FOUND) return Saved::kTryAgain;  // gone meanwhile
    throw EFCreateError(fileName);
  }
  if (calls.GetFileType(held.Get()) != FILE_TYPE_DISK) throw EFCreateError(fileName);
  const std::optional<FileId> id = IdOf(held.Get());
  std::optional<std::wstring> target = FinalPath(held.Get());
  if (!target) target = FullPath(name);
  if (!id || !target) throw EFCreateError(fileName);

  std::wstring tempName;
  Handle temp(CreateTempFile(*target, tempName));
  if (!temp.Valid()) {
    const DWORD err = GetLastError();
    if (err == ERROR_ACCESS_DENIED) {  // the folder allows no new file
      RewriteInPlace(held.Get(), bytes);
      return Saved::kYes;
    }
    if (IsDiskFull(err)) throw EWriteError();
    throw EFCreateError(fileName);
  }

  // From here on, every failure removes the temporary file and leaves the
  // target as it was.
  DWORD err = WriteAll(temp.Get(), bytes);
  if (err == 0 && !calls.FlushFileBuffers(temp.Get())) err = GetLastError();
  if (!temp.Close() && err == 0) err = GetLastError();
  if (err != 0) {
    calls.DeleteFileW(tempName.c_str());
    throw EWriteError();
  }
  // The temporary file is hidden while it is written; it takes the replaced
  // file's attributes (or plain ones) before it takes its name, since a
  // hidden settings file would refuse every later save.
  const DWORD kept = *attrs & kKeptAttributes;
  if (!calls.SetFileAttributesW(tempName.c_str(), kept != 0 ? kept : FILE_ATTRIBUTE_NORMAL)) {
    calls.DeleteFileW(tempName.c_str());
    throw EFCreateError(fileName);
  }
  // The replace works on the name: it must still be the file that was held.
  held.Close();
  if (IdOfName(*target) != id) {
    calls.DeleteFileW(tempName.c_str());
    return Saved::kTryAgain;
  }
  const bool replaced = WaitingForHolders([&] { return Replace(*target, tempName); });
  if (!replaced) {
    err = GetLastError();
    calls.DeleteFileW(tempName.c_str());
    if (IsDiskFull(err)) throw EWriteError();
    throw EFCreateError(fileName);
  }
  return Saved::kYes;
}

}  // namespace

void SaveFile(const std::string& fileName, std::string_view bytes) {
  const std::optional<std::wstring> name = Widen(fileName);
  if (!name || name->empty()) throw EFCreateError(fileName);
  SaveRetrying(fileName, [&] { return TrySave(fileName, *name, bytes) == Saved::kYes; });
}

// Windows gives a program without administrator rights no way to flush a
// folder; the file system's own log keeps the replace.
void FlushFolder(const std::string& /*fileName*/) {}

// A series keeps nothing of its own yet: each save stands alone.
struct FileSaves::Held {};

FileSaves::FileSaves(std::string fileName, std::string filler)
    : fileName_(std::move(fileName)), filler_(std::move(filler)) {}

std::optional<std::string> FileSaves::Read() { return ReadWholeFile(fileName_); }

FileSaves::~FileSaves() {
  if (saved_) FlushFolder(fileName_);
}

void FileSaves::Save(std::string_view bytes) {
  SaveFile(fileName_, bytes);
  saved_ = true;
}

}  // namespace rtl
