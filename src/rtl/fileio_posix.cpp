// File access on POSIX systems (Linux).
//
// Names are looked up one part at a time from handles on folders, and a
// symbolic link is followed only where the system's own rule for shared
// folders allows it (see MayFollow), so a link that another user plants in a
// shared folder never sends a read or a save elsewhere. Every later step
// works from the folder handle found, never from the name again.
//
// Reading opens without blocking, refuses anything that is not a regular
// file, and reads no more than the file held when it was opened.
//
// Saving replaces the file by renaming a new, private temporary file over it
// when the result keeps everything the file had (owner, group, permission
// bits, extended attributes, its one name); that save is atomic. Where it
// would not (a file with more than one name, an owner this user cannot give
// back, attributes that cannot be copied, a folder that refuses the temporary
// file or the rename), the bytes are written into the file in place, after
// the space for them has been reserved; should that rewrite fail part-way,
// the old bytes are written back.
//
// Every system call goes through the table of fileio_posix.h, so that tests
// can make any of them fail.
//
// POSIX has no mandatory locks; the program's own reads and in-place
// rewrites take advisory locks on the file (shared and exclusive), so that
// two copies never see or leave half of each other's rewrite.
#include "rtl/fileio_posix.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/xattr.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "rtl/errors.h"
#include "rtl/fileio.h"
#include "rtl/fileio_common.h"

namespace rtl {

namespace posix {

constexpr SystemCalls kSystemCalls = {
#define ZOR514_POSIX_CALL_DEFAULT(Enumerator, result, name, parameters, arguments, about) \
  .name = [] parameters -> result { return ::name arguments; },
    ZOR514_POSIX_CALLS(ZOR514_POSIX_CALL_DEFAULT)
#undef ZOR514_POSIX_CALL_DEFAULT
};

constinit SystemCalls calls = kSystemCalls;

}  // namespace posix

namespace {

using posix::calls;

// How many symbolic links a name may pass through before it counts as a loop.
constexpr int kMaxLinks = 40;

// How long a read or an in-place rewrite waits for another program's lock.
constexpr std::chrono::milliseconds kLockWait{1000};

// A file descriptor, closed when it goes out of scope.
class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  Fd(Fd&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
  Fd& operator=(Fd&& other) noexcept {
    if (this != &other) {
      Close();
      fd_ = other.fd_;
      other.fd_ = -1;
    }
    return *this;
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() { Close(); }

  bool Valid() const { return fd_ >= 0; }
  int Get() const { return fd_; }
  // Closes now; 0 on success, otherwise the error number. A close
  // interrupted by a signal has still released the descriptor on Linux, so
  // it is not retried.
  int Close() {
    if (fd_ < 0) return 0;
    const int rc = calls.close(fd_);
    fd_ = -1;
    return rc == 0 || errno == EINTR ? 0 : errno;
  }

 private:
  int fd_;
};

// openat(2), retried when a signal interrupts it.
Fd OpenAt(int dir, const std::string& name, int flags, mode_t mode = 0) {
  int fd = -1;
  do {
    fd = calls.openat(dir, name.c_str(), flags | O_CLOEXEC, mode);
  } while (fd < 0 && errno == EINTR);
  return Fd(fd);
}

// Writes all of `bytes` from offset 0, continuing after short writes and
// signals; 0 on success, otherwise the error number.
int WriteAll(int fd, std::string_view bytes) {
  off_t at = 0;
  while (!bytes.empty()) {
    const ssize_t n = calls.pwrite(fd, bytes.data(), bytes.size(), at);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (n == 0) return ENOSPC;  // nothing taken and no error: treat as full
    bytes.remove_prefix(static_cast<std::size_t>(n));
    at += n;
  }
  return 0;
}

// Reads into `contents` from the start of the file, up to its size,
// continuing after short reads and signals, and cuts it to what was read (the
// file may have been cut meanwhile); 0 on success, otherwise the error number.
int ReadFromStart(int fd, std::string& contents) {
  std::size_t got = 0;
  while (got < contents.size()) {
    const ssize_t n =
        calls.pread(fd, contents.data() + got, contents.size() - got, static_cast<off_t>(got));
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  contents.resize(got);
  return 0;
}

// Cuts the file to `length` bytes; 0 on success, otherwise the error number.
int CutTo(int fd, std::size_t length) {
  int rc = 0;
  do {
    rc = calls.ftruncate(fd, static_cast<off_t>(length));
  } while (rc != 0 && errno == EINTR);
  return rc == 0 ? 0 : errno;
}

// Flushes the file's data to the disk; 0 on success, otherwise the error
// number. File systems that cannot flush (EINVAL) count as flushed.
int SyncFd(int fd) {
  int rc = 0;
  do {
    rc = calls.fsync(fd);
  } while (rc != 0 && errno == EINTR);
  if (rc == 0 || errno == EINVAL) return 0;
  return errno;
}

// Takes an advisory lock (LOCK_SH or LOCK_EX), waiting a moment for another
// holder. A holder that keeps it longer is not waited for: the lock only
// keeps cooperating programs apart and must not stall the user.
void LockBriefly(int fd, int operation) {
  const auto deadline = std::chrono::steady_clock::now() + kLockWait;
  while (calls.flock(fd, operation | LOCK_NB) != 0) {
    if ((errno != EWOULDBLOCK && errno != EINTR) || std::chrono::steady_clock::now() >= deadline) {
      return;
    }
    const timespec pause{0, 10'000'000};
    ::nanosleep(&pause, nullptr);
  }
}

// True when the error number means the disk or the user's quota is full.
bool IsDiskFull(int err) { return err == ENOSPC || err == EDQUOT; }

// True when both describe the same file.
bool SameFile(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// True when `st` describes a file nobody may write, root included: no write
// permission bit at all. Root would otherwise pass over the permissions that
// stop every other user, as the read-only attribute does not on Windows.
bool HasNoWriteBit(const struct stat& st) {
  return (st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0;
}

// The system's rule for links in shared folders: in a folder that everybody
// may write and that has the sticky bit (such as /tmp), a link is followed
// only when it belongs to this user or to the folder's owner. Anybody could
// have planted any other link there.
bool MayFollow(int dir, const struct stat& link) {
  struct stat folder {};
  if (calls.fstat(dir, &folder) != 0) return false;
  const bool shared = (folder.st_mode & S_ISVTX) != 0 && (folder.st_mode & S_IWOTH) != 0;
  return !shared || link.st_uid == ::geteuid() || link.st_uid == folder.st_uid;
}

// The parts of a path between its slashes, empty ones left out.
std::deque<std::string> SplitPath(const std::string& path) {
  std::deque<std::string> parts;
  std::size_t start = 0;
  while (start <= path.size()) {
    const std::size_t slash = std::min(path.find('/', start), path.size());
    if (slash > start) parts.push_back(path.substr(start, slash - start));
    start = slash + 1;
  }
  return parts;
}

// The folder that holds a name's bytes, as a handle, and the name in it.
struct Place {
  Fd dir;
  std::string leaf;
};

enum class Lookup {
  kFound,        // the place is set; the leaf may not exist yet
  kMissing,      // a folder on the way is missing or is no folder
  kLoop,         // too many links
  kRefusedLink,  // a link the rule for shared folders does not let us follow
  kError,        // any other failure (no permission to search a folder, ...)
};

// Walks `name` from the working folder (or the root), following links as
// the system would, but checking each against MayFollow first.
Lookup Locate(const std::string& name, Place& place) {
  std::deque<std::string> parts = SplitPath(name);
  Fd dir = OpenAt(AT_FDCWD, name.starts_with('/') ? "/" : ".", O_PATH | O_DIRECTORY);
  if (!dir.Valid()) return Lookup::kError;
  int links = 0;
  while (!parts.empty()) {
    std::string part = std::move(parts.front());
    parts.pop_front();
    const bool last = parts.empty();
    struct stat st {};
    if (calls.fstatat(dir.Get(), part.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno == ENOENT && last) {
        place = {std::move(dir), std::move(part)};  // a name still to be created
        return Lookup::kFound;
      }
      return errno == ENOENT || errno == ENOTDIR ? Lookup::kMissing : Lookup::kError;
    }
    if (S_ISLNK(st.st_mode)) {
      if (++links > kMaxLinks) return Lookup::kLoop;
      if (!MayFollow(dir.Get(), st)) return Lookup::kRefusedLink;
      std::string target(PATH_MAX, '\0');
      const ssize_t n = calls.readlinkat(dir.Get(), part.c_str(), target.data(), target.size());
      if (n <= 0 || static_cast<std::size_t>(n) >= target.size()) return Lookup::kError;
      target.resize(static_cast<std::size_t>(n));
      std::deque<std::string> hops = SplitPath(target);
      parts.insert(parts.begin(), hops.begin(), hops.end());
      if (target.front() == '/') {
        dir = OpenAt(AT_FDCWD, "/", O_PATH | O_DIRECTORY);
        if (!dir.Valid()) return Lookup::kError;
      }
      if (parts.empty()) parts.emplace_back(".");  // a link to "/"
      continue;
    }
    if (last) {
      place = {std::move(dir), std::move(part)};
      return Lookup::kFound;
    }
    if (!S_ISDIR(st.st_mode)) return Lookup::kMissing;
    Fd next = OpenAt(dir.Get(), part, O_PATH | O_DIRECTORY | O_NOFOLLOW);
    if (!next.Valid()) return errno == ENOENT ? Lookup::kMissing : Lookup::kError;
    dir = std::move(next);
  }
  place = {std::move(dir), "."};  // the name was the root itself
  return Lookup::kFound;
}

// The largest file read into memory: the machine's physical memory. A larger
// one could only end in the allocator's failure.
std::uint64_t MaxReadable() {
  const long pages = ::sysconf(_SC_PHYS_PAGES);
  const long pageSize = ::sysconf(_SC_PAGESIZE);
  if (pages <= 0 || pageSize <= 0) return UINT64_MAX;
  return static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(pageSize);
}

// A temporary file of this save, removed again unless Keep() is called.
class TempFile {
 public:
  TempFile(const Place& place, Fd fd, std::string name)
      : place_(place), fd_(std::move(fd)), name_(std::move(name)) {}
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;
  ~TempFile() {
    fd_.Close();
    if (!kept_) calls.unlinkat(place_.dir.Get(), name_.c_str(), 0);
  }
  int Get() const { return fd_.Get(); }
  int Close() { return fd_.Close(); }
  const std::string& Name() const { return name_; }
  void Keep() { kept_ = true; }

 private:
  const Place& place_;
  Fd fd_;
  std::string name_;
  bool kept_ = false;
};

// Creates a new temporary file in the place's folder, exclusively and
// never through a link, under a fresh temporary name (fileio_common.h).
// nullopt with errno set on failure.
std::optional<TempFile> CreateTempFile(const Place& place, mode_t mode) {
  Fd fd;
  std::string name;
  int err = 0;
  const auto tryName = [&](std::string candidate) {
    fd = OpenAt(place.dir.Get(), candidate, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, mode);
    if (fd.Valid()) {
      name = std::move(candidate);
      return TempCreated::kYes;
    }
    err = errno;
    return err == EEXIST ? TempCreated::kNameTaken : TempCreated::kFailed;
  };
  if (CreateUnderFreshName(std::string_view(place.leaf), RandomToken, tryName) !=
      TempCreated::kYes) {
    errno = err;
    return std::nullopt;
  }
  return std::optional<TempFile>(std::in_place, place, std::move(fd), std::move(name));
}

// Gives the temporary file the owner and group of the file it replaces;
// false when this user may not (only root may give a file away).
bool CopyOwner(int fd, const struct stat& from) {
  struct stat now {};
  if (calls.fstat(fd, &now) != 0) return false;
  if (now.st_uid == from.st_uid && now.st_gid == from.st_gid) return true;
  return calls.fchown(fd, from.st_uid, from.st_gid) == 0;
}

// Copies every extended attribute (user attributes, ACLs, security labels)
// from one open file to another; false when one of them cannot be read or
// set. A file system without extended attributes has none to copy.
bool CopyAttributes(int from, int to) {
  ssize_t size = calls.flistxattr(from, nullptr, 0);
  if (size < 0) return errno == ENOTSUP;
  if (size == 0) return true;
  std::string names(static_cast<std::size_t>(size), '\0');
  size = calls.flistxattr(from, names.data(), names.size());
  if (size < 0) return false;
  names.resize(static_cast<std::size_t>(size));
  for (std::size_t at = 0; at < names.size();) {
    const std::string name = names.c_str() + at;
    at += name.size() + 1;
    const ssize_t length = calls.fgetxattr(from, name.c_str(), nullptr, 0);
    if (length < 0) return false;
    std::string value(static_cast<std::size_t>(length), '\0');
    const ssize_t got = calls.fgetxattr(from, name.c_str(), value.data(), value.size());
    if (got < 0) return false;
    if (calls.fsetxattr(to, name.c_str(), value.data(), static_cast<std::size_t>(got), 0) != 0) {
      return false;
    }
  }
  return true;
}

// The whole of the open file as it stands, or nullopt when it cannot be read
// (or not held in memory).
std::optional<std::string> ReadOpenFile(int fd) {
  struct stat st {};
  if (calls.fstat(fd, &st) != 0 || static_cast<std::uint64_t>(st.st_size) > MaxReadable()) {
    return std::nullopt;
  }
  std::string contents;
  try {
    contents.resize(static_cast<std::size_t>(st.st_size));
  } catch (const std::bad_alloc&) {
    return std::nullopt;
  }
  if (ReadFromStart(fd, contents) != 0) return std::nullopt;
  return contents;
}

// Rewrites the open, existing file in place. The space for the new bytes is
// reserved first, so a full disk fails the save with the file unchanged;
// then the bytes go over the old ones in one write, and the file is cut to
// their length. A kill between the two leaves the new bytes followed by the
// end of the old file, when that was longer. A rewrite that fails part-way
// (an I/O error; a full disk where no space could be reserved) writes the old
// bytes back, read first where the file may be read.
void RewriteInPlace(int fd, bool readable, std::string_view bytes) {
  LockBriefly(fd, LOCK_EX);
  const std::optional<std::string> old = readable ? ReadOpenFile(fd) : std::nullopt;
  if (!bytes.empty()) {
    int rc = 0;
    do {
      rc = calls.fallocate(fd, FALLOC_FL_KEEP_SIZE, 0, static_cast<off_t>(bytes.size()));
    } while (rc != 0 && errno == EINTR);
    // A file system that cannot reserve space is written without reserving.
    if (rc != 0 && errno != EOPNOTSUPP && errno != ENOSYS) throw EWriteError();
  }
  int err = WriteAll(fd, bytes);
  if (err == 0) err = CutTo(fd, bytes.size());
  if (err == 0) err = SyncFd(fd);
  if (err != 0) {
    if (old && WriteAll(fd, *old) == 0 && CutTo(fd, old->size()) == 0) SyncFd(fd);
    throw EWriteError();
  }
}

enum class Saved { kYes, kFileReplacedMeanwhile };

// Saves a file that does not exist yet: a temporary file, written and
// flushed, takes the name. It is created with the usual mode (the umask and
// the folder's default ACL apply), which is the final file's.
Saved SaveNew(const std::string& fileName, const Place& place, std::string_view bytes) {
  std::optional<TempFile> temp = CreateTempFile(place, 0666);
  if (!temp) {
    if (IsDiskFull(errno)) throw EWriteError();
    throw EFCreateError(fileName);
  }
  int err = WriteAll(temp->Get(), bytes);
  if (err == 0) err = SyncFd(temp->Get());
  if (err == 0) err = temp->Close();
  if (err != 0) throw EWriteError();
  if (calls.renameat(place.dir.Get(), temp->Name().c_str(), place.dir.Get(), place.leaf.c_str()) !=
      0) {
    if (IsDiskFull(errno)) throw EWriteError();
    throw EFCreateError(fileName);
  }
  temp->Keep();
  return Saved::kYes;
}

// Replaces an existing file, open as `file` and described by `st`: through a
// temporary file renamed over it where that keeps everything the file had,
// otherwise in place.
Saved SaveExisting(const std::string& fileName, const Place& place, int file, bool readable,
                   const struct stat& st, std::string_view bytes) {
  // A second name would keep the old bytes after a rename.
  if (st.st_nlink > 1) {
    RewriteInPlace(file, readable, bytes);
    return Saved::kYes;
  }
  // Private from its creation: no wider than the file's own mode, and no
  // wider than its owner's part of it.
  std::optional<TempFile> temp = CreateTempFile(place, st.st_mode & 0600);
  if (!temp) {
    const int err = errno;
    if (err == EACCES || err == EPERM || err == EROFS) {  // the folder allows no new file
      RewriteInPlace(file, readable, bytes);
      return Saved::kYes;
    }
    if (IsDiskFull(err)) throw EWriteError();
    throw EFCreateError(fileName);
  }
  if (!CopyOwner(temp->Get(), st) || !CopyAttributes(file, temp->Get())) {
    RewriteInPlace(file, readable, bytes);  // the temporary file goes with `temp`
    return Saved::kYes;
  }
  int err = WriteAll(temp->Get(), bytes);
  if (err == 0) err = SyncFd(temp->Get());
  if (err != 0) throw EWriteError();
  if (calls.fchmod(temp->Get(), st.st_mode & 07777) != 0) throw EFCreateError(fileName);
  if (temp->Close() != 0) throw EWriteError();

  // The rename replaces whatever bears the name now; it must still be the
  // file that was looked at (a link put there since would be replaced, not
  // followed, but its target would miss the save).
  struct stat now {};
  if (calls.fstatat(place.dir.Get(), place.leaf.c_str(), &now, AT_SYMLINK_NOFOLLOW) != 0 ||
      !SameFile(now, st)) {
    return Saved::kFileReplacedMeanwhile;
  }
  if (calls.renameat(place.dir.Get(), temp->Name().c_str(), place.dir.Get(), place.leaf.c_str()) !=
      0) {
    err = errno;
    // A sticky folder lets only the file's owner replace it; a mounted file
    // (EBUSY) or one of another file system (EXDEV) cannot be replaced at
    // all; each of them may still be written.
    if (err == EACCES || err == EPERM || err == EBUSY || err == EXDEV) {
      RewriteInPlace(file, readable, bytes);
      return Saved::kYes;
    }
    if (IsDiskFull(err)) throw EWriteError();
    throw EFCreateError(fileName);
  }
  temp->Keep();
  return Saved::kYes;
}

Saved TrySave(const std::string& fileName, std::string_view bytes) {
  Place place;
  if (Locate(fileName, place) != Lookup::kFound) throw EFCreateError(fileName);
  struct stat st {};
  if (calls.fstatat(place.dir.Get(), place.leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno != ENOENT) throw EFCreateError(fileName);
    return SaveNew(fileName, place, bytes);
  }
  // Refused before anything is written: a directory, a FIFO, a device or a
  // socket of that name; a file nobody may write; a file this user may not
  // write (which also catches a read-only file system and immutable files).
  if (!S_ISREG(st.st_mode) || HasNoWriteBit(st)) throw EFCreateError(fileName);
  // Open for reading too where the file allows it, so that a rewrite in
  // place that fails part-way can put the old bytes back.
  constexpr int kFlags = O_NONBLOCK | O_NOCTTY | O_NOFOLLOW;
  Fd file = OpenAt(place.dir.Get(), place.leaf, O_RDWR | kFlags);
  const bool readable = file.Valid();
  if (!readable) file = OpenAt(place.dir.Get(), place.leaf, O_WRONLY | kFlags);
  if (!file.Valid()) throw EFCreateError(fileName);
  struct stat opened {};
  if (calls.fstat(file.Get(), &opened) != 0 || !S_ISREG(opened.st_mode)) {
    throw EFCreateError(fileName);
  }
  if (!SameFile(opened, st)) return Saved::kFileReplacedMeanwhile;
  return SaveExisting(fileName, place, file.Get(), readable, opened, bytes);
}

}  // namespace

bool FileExists(const std::string& fileName) {
  Place place;
  if (Locate(fileName, place) != Lookup::kFound) return false;
  struct stat st {};
  return calls.fstatat(place.dir.Get(), place.leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
         !S_ISDIR(st.st_mode);
}

std::optional<std::string> ReadWholeFile(const std::string& fileName) {
  Place place;
  switch (Locate(fileName, place)) {
    case Lookup::kFound:
      break;
    case Lookup::kMissing:
    case Lookup::kLoop:
      // Nothing there, or only links that lead nowhere or round in a circle:
      // no file bears the name, as FileExists says too.
      return std::nullopt;
    case Lookup::kRefusedLink:
    case Lookup::kError:
      throw EFOpenError(fileName);
  }
  // Look before opening: opening a device can have effects of its own.
  struct stat st {};
  if (calls.fstatat(place.dir.Get(), place.leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno == ENOENT) return std::nullopt;
    throw EFOpenError(fileName);
  }
  if (S_ISDIR(st.st_mode)) return std::nullopt;
  if (!S_ISREG(st.st_mode)) throw EFOpenError(fileName);

  // O_NONBLOCK: should the name have become a FIFO meanwhile, the open does
  // not wait for a writer; the fstat below then refuses it.
  Fd fd = OpenAt(place.dir.Get(), place.leaf, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_NOFOLLOW);
  if (!fd.Valid()) {
    if (errno == ENOENT) return std::nullopt;
    throw EFOpenError(fileName);
  }
  if (calls.fstat(fd.Get(), &st) != 0 || !S_ISREG(st.st_mode)) {
    if (S_ISDIR(st.st_mode)) return std::nullopt;
    throw EFOpenError(fileName);
  }
  LockBriefly(fd.Get(), LOCK_SH);

  // What the file holds now; a writer that goes on appending is not followed.
  if (calls.fstat(fd.Get(), &st) != 0) throw EFOpenError(fileName);
  const auto size = static_cast<std::uint64_t>(st.st_size);
  if (size > MaxReadable()) throw EFOpenError(fileName);
  std::string contents;
  try {
    contents.resize(static_cast<std::size_t>(size));
  } catch (const std::bad_alloc&) {
    throw EFOpenError(fileName);
  }
  if (ReadFromStart(fd.Get(), contents) != 0) throw EFOpenError(fileName);
  return contents;
}

void SaveFile(const std::string& fileName, std::string_view bytes) {
  if (fileName.empty()) throw EFCreateError(fileName);
  SaveRetrying(fileName, [&] { return TrySave(fileName, bytes) == Saved::kYes; });
}

void FlushFolder(const std::string& fileName) {
  Place place;
  if (Locate(fileName, place) != Lookup::kFound) return;
  Fd dir = OpenAt(place.dir.Get(), ".", O_RDONLY | O_DIRECTORY);
  if (dir.Valid()) SyncFd(dir.Get());
}

// A series keeps nothing of its own yet: each save stands alone.
struct FileSaves::Held {};

FileSaves::FileSaves(std::string fileName) : fileName_(std::move(fileName)) {}

FileSaves::~FileSaves() {
  if (saved_) FlushFolder(fileName_);
}

void FileSaves::Save(std::string_view bytes) {
  SaveFile(fileName_, bytes);
  saved_ = true;
}

}  // namespace rtl
