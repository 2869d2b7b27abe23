// File access on Windows, through the wide-character API only; names arrive
// as UTF-8 and are converted to UTF-16 here.
//
// Reading opens the file shared with other readers only and refuses anything
// that is not a disk file (a console, a pipe, a device name such as "CON").
//
// Saving writes the bytes to a hidden temporary file in the same
// folder, held with no sharing, flushes it to disk and moves it over the file
// in one step, so a kill, a crash or a full disk at any moment leaves either
// the old or the new contents. A file marked read-only, hidden or system, or
// held open by another program without sharing, is refused before anything
// is written. Only where the folder allows no new file but the file itself is
// writable are the bytes written into the file in place.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <atomic>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "rtl/errors.h"
#include "rtl/fileio.h"

namespace rtl {
namespace {

// Largest piece handed to one ReadFile or WriteFile call.
constexpr DWORD kChunk = 1U << 20;

// Longest part of the file's own name that goes into a temporary file's name,
// so that a long name still leaves room for the pid, the counter and ".tmp".
constexpr std::size_t kMaxBaseInTempName = 200;

// Numbers the temporary files of this process.
std::atomic<unsigned> tempCounter{0};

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
    const BOOL ok = CloseHandle(h_);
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
  const DWORD attrs = GetFileAttributesW(name.c_str());
  if (attrs == INVALID_FILE_ATTRIBUTES) return std::nullopt;
  if ((attrs & FILE_ATTRIBUTE_REPARSE_POINT) == 0) return attrs;
  Handle h(CreateFileW(name.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                       nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!h.Valid()) return std::nullopt;
  BY_HANDLE_FILE_INFORMATION info{};
  if (!GetFileInformationByHandle(h.Get(), &info)) return std::nullopt;
  return info.dwFileAttributes;
}

// The name that holds the bytes: for a symbolic link its final target (so the
// link stays a link), otherwise the name itself. Every existing name is asked
// for its final path, since not every system marks a link as a reparse point.
// nullopt when a link cannot be followed.
std::optional<std::wstring> ResolveLinks(const std::wstring& name) {
  const DWORD attrs = GetFileAttributesW(name.c_str());
  if (attrs == INVALID_FILE_ATTRIBUTES || (attrs & FILE_ATTRIBUTE_DIRECTORY) != 0) return name;
  const bool isLink = (attrs & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
  const std::optional<std::wstring> unresolved =
      isLink ? std::nullopt : std::optional<std::wstring>(name);
  Handle h(CreateFileW(name.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                       nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!h.Valid()) return unresolved;
  const DWORD n = GetFinalPathNameByHandleW(h.Get(), nullptr, 0, FILE_NAME_NORMALIZED);
  if (n == 0) return unresolved;
  std::wstring path(n, L'\0');
  const DWORD written = GetFinalPathNameByHandleW(h.Get(), path.data(), n, FILE_NAME_NORMALIZED);
  if (written == 0 || written >= n) return unresolved;
  path.resize(written);
  return path;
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
    if (!WriteFile(h, bytes.data(), want, &done, nullptr)) return GetLastError();
    if (done == 0) return ERROR_DISK_FULL;  // nothing taken and no error: treat as full
    bytes.remove_prefix(done);
  }
  return 0;
}

// Creates a new, empty, hidden temporary file next to `target`, held with no
// sharing, named ".<name>.<pid>.<counter>.tmp". Sets `tempName`; the handle is
// invalid on failure, with the error code in GetLastError().
HANDLE CreateTempFile(const std::wstring& target, std::wstring& tempName) {
  const std::wstring dir = DirPrefix(target);
  const std::wstring base = target.substr(dir.size(), kMaxBaseInTempName);
  const std::wstring stem =
      dir + L"." + base + L"." + std::to_wstring(GetCurrentProcessId()) + L".";
  // A file of the same name can only be left over from a killed process that
  // had the same id; take the next number rather than touch it.
  for (int attempt = 0; attempt < 100; ++attempt) {
    tempName = stem + std::to_wstring(++tempCounter) + L".tmp";
    const HANDLE h = CreateFileW(tempName.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                 FILE_ATTRIBUTE_HIDDEN, nullptr);
    if (h != INVALID_HANDLE_VALUE) return h;
    const DWORD err = GetLastError();
    if (err != ERROR_FILE_EXISTS && err != ERROR_ALREADY_EXISTS) return INVALID_HANDLE_VALUE;
  }
  SetLastError(ERROR_FILE_EXISTS);
  return INVALID_HANDLE_VALUE;
}

// Rewrites an existing, writable file in place, for a folder that allows no
// temporary file. The new bytes are written over the old ones before the file
// is cut to their length, so a kill leaves it at most partly rewritten, never
// empty.
void RewriteInPlace(const std::string& fileName, const std::wstring& target,
                    std::string_view bytes) {
  Handle h(CreateFileW(target.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                       FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!h.Valid() || GetFileType(h.Get()) != FILE_TYPE_DISK) throw EFCreateError(fileName);
  DWORD err = WriteAll(h.Get(), bytes);
  if (err == 0 && !SetEndOfFile(h.Get())) err = GetLastError();
  if (err == 0 && !FlushFileBuffers(h.Get())) err = GetLastError();
  if (!h.Close() && err == 0) err = GetLastError();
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

  Handle h(CreateFileW(name->c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                       FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!h.Valid()) {
    const DWORD err = GetLastError();
    if (err == ERROR_FILE_NOT_FOUND || err == ERROR_PATH_NOT_FOUND) return std::nullopt;
    // A directory cannot be opened as a file; it counts as no file.
    const std::optional<DWORD> attrs = AttributesFollowingLinks(*name);
    if (!attrs || (*attrs & FILE_ATTRIBUTE_DIRECTORY) != 0) return std::nullopt;
    throw EFOpenError(fileName);
  }
  // A console, a pipe or a device would block or never end.
  if (GetFileType(h.Get()) != FILE_TYPE_DISK) throw EFOpenError(fileName);

  std::string contents;
  LARGE_INTEGER size{};
  if (GetFileSizeEx(h.Get(), &size) && size.QuadPart > 0) {
    contents.reserve(static_cast<std::size_t>(size.QuadPart));
  }
  std::string buffer(65536, '\0');
  for (;;) {
    DWORD got = 0;
    if (!ReadFile(h.Get(), buffer.data(), static_cast<DWORD>(buffer.size()), &got, nullptr)) {
      throw EFOpenError(fileName);
    }
    if (got == 0) break;
    contents.append(buffer.data(), got);
  }
  return contents;
}

void SaveFile(const std::string& fileName, std::string_view bytes) {
  const std::optional<std::wstring> name = Widen(fileName);
  if (!name || name->empty()) throw EFCreateError(fileName);

  // A symbolic link stays a link: its final target receives the bytes, and
  // the temporary file is made next to that target.
  const std::optional<std::wstring> resolved = ResolveLinks(*name);
  if (!resolved) throw EFCreateError(fileName);
  const std::wstring& target = *resolved;

  // Refused before anything is written: a folder of that name; a file marked
  // read-only, hidden or system (checked here, since some systems would let
  // the move below replace it anyway); a file another program holds open
  // without sharing; a device name.
  const DWORD attrs = GetFileAttributesW(target.c_str());
  const bool exists = attrs != INVALID_FILE_ATTRIBUTES;
  if (!exists && GetLastError() != ERROR_FILE_NOT_FOUND) throw EFCreateError(fileName);
  constexpr DWORD kRefused = FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_READONLY |
                             FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM;
  if (exists && (attrs & kRefused) != 0) throw EFCreateError(fileName);
  // The existing file is held with no sharing while the new contents are
  // written, and let go just before the move replaces it.
  Handle held(exists ? CreateFileW(target.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                   FILE_ATTRIBUTE_NORMAL, nullptr)
                     : INVALID_HANDLE_VALUE);
  if (exists && (!held.Valid() || GetFileType(held.Get()) != FILE_TYPE_DISK)) {
    throw EFCreateError(fileName);
  }

  std::wstring tempName;
  Handle temp(CreateTempFile(target, tempName));
  if (!temp.Valid()) {
    const DWORD err = GetLastError();
    if (exists && err == ERROR_ACCESS_DENIED) {
      held.Close();
      RewriteInPlace(fileName, target, bytes);
      return;
    }
    if (IsDiskFull(err)) throw EWriteError();
    throw EFCreateError(fileName);
  }

  // From here on, every failure removes the temporary file and leaves the
  // target as it was.
  DWORD err = WriteAll(temp.Get(), bytes);
  if (err == 0 && !FlushFileBuffers(temp.Get())) err = GetLastError();
  if (!temp.Close() && err == 0) err = GetLastError();
  if (err != 0) {
    DeleteFileW(tempName.c_str());
    throw EWriteError();
  }
  // The temporary file is hidden while it is written; it takes the replaced
  // file's attributes (or plain ones) before it takes its name, since a
  // hidden settings file would refuse every later save.
  const DWORD kept = exists ? attrs & kKeptAttributes : 0;
  if (!SetFileAttributesW(tempName.c_str(), kept != 0 ? kept : FILE_ATTRIBUTE_NORMAL)) {
    DeleteFileW(tempName.c_str());
    throw EFCreateError(fileName);
  }
  held.Close();
  if (!MoveFileExW(tempName.c_str(), target.c_str(),
                   MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    err = GetLastError();
    DeleteFileW(tempName.c_str());
    if (IsDiskFull(err)) throw EWriteError();
    throw EFCreateError(fileName);
  }
}

}  // namespace rtl
