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
// A save of an existing file first decides its way (SaveExisting): by
// renaming a new temporary file over the file where the result keeps
// everything the file had (owner, group, permission bits, extended
// attributes, its one name), which is atomic; otherwise (a file with more
// than one name, an owner this user cannot give back, attributes that cannot
// be copied, a folder that refuses the temporary file or the rename) by
// writing the bytes into the file in place, padded and flushed step by step
// so that every moment of it reads as the old or the new contents
// (RewriteInPlace). In a shared folder (everybody may write it, sticky bit)
// a file with a second name is always replaced by rename, since the other
// name may be a link that another user planted to somebody else's file, and
// a file owned by neither this user nor the folder's owner is not written at
// all: the kernel's own rule for such folders (fs.protected_regular),
// applied whether or not it is switched on.
//
// The temporary file has no name until it is complete where the file system
// allows (O_TMPFILE), a random one otherwise, and is locked from its
// creation: the first save of a series removes what saves of dead processes
// left behind, never one that is still being written.
//
// POSIX has no mandatory locks; the program's own reads and in-place
// rewrites take advisory locks on the file (shared and exclusive), so that a
// reader never sees half of a rewrite, and a series of saves locks the
// file's folder, so that two copies' series never interleave. Every wait for
// another holder (a lock, a lease) comes out of one allowance per read or
// per series (WaitAllowance).
//
// Every system call, the clock and the pause included, goes through the
// table of fileio_posix.h, so that tests can make any of them fail.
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
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "rtl/errors.h"
#include "rtl/fileio.h"
#include "rtl/fileio_common.h"

namespace rtl {

namespace posix {

// NOLINTBEGIN(bugprone-macro-parentheses)
constexpr SystemCalls kSystemCalls = {
#define ZOR514_POSIX_CALL_DEFAULT(Enumerator, result, name, parameters, arguments, about) \
  .name = [] parameters -> result { return ::name arguments; },
    ZOR514_POSIX_CALLS(ZOR514_POSIX_CALL_DEFAULT)
#undef ZOR514_POSIX_CALL_DEFAULT
};
// NOLINTEND(bugprone-macro-parentheses)

constinit SystemCalls calls = kSystemCalls;

}  // namespace posix

namespace {

using posix::calls;

// How many symbolic links a name may pass through before it counts as a loop.
constexpr int kMaxLinks = 40;

// How long a read, or a series of saves with its read, waits in all for
// other holders of the file or its folder.
constexpr std::chrono::milliseconds kHolderWait{1000};

// The pause between two tries while another holder has the file.
constexpr long kPauseNanoseconds = 10'000'000;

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

// The monotonic clock.
std::chrono::nanoseconds Now() {
  timespec now{};
  calls.clock_gettime(CLOCK_MONOTONIC, &now);
  return std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec);
}

// What one try to get something that another holder may have gave.
enum class Tried { kGot, kHeld, kFailed };

// The time a read, or a series of saves with its read, may still spend
// waiting for other holders. Cooperating holders (readers, other copies of
// this program) keep the file for milliseconds; one that keeps it longer is
// not waited for beyond the allowance, so that it cannot stall the user.
class WaitAllowance {
 public:
  // Calls `attempt` until it answers anything but kHeld, pausing between
  // tries for as long as the allowance lasts, and takes the time spent from
  // it; the last answer.
  template <class Attempt>
  Tried Retry(Attempt attempt) {
    Tried tried = attempt();
    if (tried != Tried::kHeld) return tried;
    const std::chrono::nanoseconds start = Now();
    while (tried == Tried::kHeld && Now() - start < left_) {
      const timespec pause{0, kPauseNanoseconds};
      calls.nanosleep(&pause, nullptr);
      tried = attempt();
    }
    left_ -= std::min(left_, Now() - start);
    return tried;
  }

 private:
  std::chrono::nanoseconds left_ = kHolderWait;
};

// Takes an advisory lock (LOCK_SH or LOCK_EX) within the allowance; false
// when another holder kept it, or the file system has no such locks.
bool Lock(int fd, int operation, WaitAllowance& allowance) {
  return allowance.Retry([&] {
    if (calls.flock(fd, operation | LOCK_NB) == 0) return Tried::kGot;
    return errno == EWOULDBLOCK || errno == EINTR ? Tried::kHeld : Tried::kFailed;
  }) == Tried::kGot;
}

// Opens an existing file, never through a link and without blocking. While
// another program holds a lease on it (a file server's oplock, F_SETLEASE)
// the open fails with EWOULDBLOCK and asks the holder to let go; it is tried
// again within the allowance. errno set on failure.
Fd OpenHeld(int dir, const std::string& leaf, int flags, WaitAllowance& allowance) {
  Fd fd;
  int err = 0;
  allowance.Retry([&] {
    fd = OpenAt(dir, leaf, flags | O_NONBLOCK | O_NOCTTY | O_NOFOLLOW);
    if (fd.Valid()) return Tried::kGot;
    err = errno;
    return err == EWOULDBLOCK ? Tried::kHeld : Tried::kFailed;
  });
  if (!fd.Valid()) errno = err;
  return fd;
}

// Writes all of `bytes` at `offset`, continuing after short writes and
// signals; 0 on success, otherwise the error number.
int WriteAt(int fd, std::string_view bytes, std::size_t offset) {
  auto at = static_cast<off_t>(offset);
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

// The largest file read into memory: the machine's physical memory.
std::uint64_t MaxReadable() {
  const long pages = ::sysconf(_SC_PHYS_PAGES);
  const long pageSize = ::sysconf(_SC_PAGESIZE);
  if (pages <= 0 || pageSize <= 0) return UINT64_MAX;
  return static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(pageSize);
}

// The open file whole, from its start to the size it has now, continuing
// after short reads and signals (see ReadToSize); nullopt on an error, or
// when it is more than this machine could hold in memory.
std::optional<std::string> ReadWhole(int fd) {
  struct stat st {};
  if (calls.fstat(fd, &st) != 0) return std::nullopt;
  return ReadToSize(
      static_cast<std::uint64_t>(st.st_size), MaxReadable(),
      [fd](char* buffer, std::size_t count, std::size_t offset) -> std::optional<std::size_t> {
        for (;;) {
          const ssize_t n = calls.pread(fd, buffer, count, static_cast<off_t>(offset));
          if (n >= 0) return static_cast<std::size_t>(n);
          if (errno != EINTR) return std::nullopt;
        }
      });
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

// True when the error number means the disk or the user's quota is full.
bool IsDiskFull(int err) { return err == ENOSPC || err == EDQUOT; }

// True when the error number means the folder allows no new file here.
bool RefusesNewFiles(int err) { return err == EACCES || err == EPERM || err == EROFS; }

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

// True for a folder that everybody may write and that has the sticky bit
// (such as /tmp): anybody may have put any name there.
bool IsShared(const struct stat& folder) {
  return (folder.st_mode & S_ISVTX) != 0 && (folder.st_mode & S_IWOTH) != 0;
}

// The system's rule for links in shared folders: a link there is followed
// only when it belongs to this user or to the folder's owner. Anybody could
// have planted any other link there.
bool MayFollow(int dir, const struct stat& link) {
  struct stat folder {};
  if (calls.fstat(dir, &folder) != 0) return false;
  return !IsShared(folder) || link.st_uid == ::geteuid() || link.st_uid == folder.st_uid;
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

// One save of one file: what it writes, the allowance of its series, and
// how its failures become the user's errors.
struct Save {
  const std::string& fileName;
  std::string_view bytes;
  std::string_view filler;
  WaitAllowance& allowance;

  // Fails the save (FailSave); `err`, the error number, tells a full disk
  // or quota.
  [[noreturn]] void Fail(SaveStep step, int err = 0) const {
    FailSave(fileName, step, IsDiskFull(err));
  }
};

// True when an O_TMPFILE open failed because the file system (or the
// kernel) has no unnamed files: a named temporary file is the way there.
bool HasNoUnnamedFiles(int err) { return err == EOPNOTSUPP || err == EISDIR || err == EINVAL; }

// A temporary file of one save, in the folder of the file it is for: unnamed
// until it is complete where the file system allows, otherwise under a fresh
// temporary name (fileio_common.h); created exclusively, never through a
// link, with the mode given, and locked from its creation, so that another
// save never takes it for a dead process's leftover. Removed again unless it
// took the file's name.
class TempFile {
 public:
  // nullopt with errno set on failure.
  static std::optional<TempFile> Create(const Place& place, mode_t mode) {
    Fd fd = OpenAt(place.dir.Get(), ".", O_TMPFILE | O_WRONLY, mode);
    std::string name;
    if (!fd.Valid()) {
      if (!HasNoUnnamedFiles(errno)) return std::nullopt;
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
    }
    // Nobody else has it: unnamed, or just created under a name of ours.
    calls.flock(fd.Get(), LOCK_EX | LOCK_NB);
    return std::optional<TempFile>(std::in_place, place, std::move(fd), std::move(name));
  }

  TempFile(const Place& place, Fd fd, std::string name)
      : place_(place), fd_(std::move(fd)), name_(std::move(name)) {}
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;
  ~TempFile() {
    if (!kept_ && !name_.empty()) calls.unlinkat(place_.dir.Get(), name_.c_str(), 0);
    fd_.Close();
  }

  int Get() const { return fd_.Get(); }
  const std::string& Name() const { return name_; }

  // Gives an unnamed file a fresh temporary name (the rename that puts it in
  // the file's place needs one); 0 on success, otherwise the error number.
  int GiveName() {
    if (!name_.empty()) return 0;
    const int dir = place_.dir.Get();
    // Linking the descriptor itself needs a privilege that the system's link
    // to it in /proc does not.
    const std::string self = "/proc/self/fd/" + std::to_string(fd_.Get());
    int err = 0;
    const auto tryName = [&](std::string candidate) {
      if (calls.linkat(fd_.Get(), "", dir, candidate.c_str(), AT_EMPTY_PATH) == 0 ||
          (errno == ENOENT &&
           calls.linkat(AT_FDCWD, self.c_str(), dir, candidate.c_str(), AT_SYMLINK_FOLLOW) == 0)) {
        name_ = std::move(candidate);
        return TempCreated::kYes;
      }
      err = errno;
      return err == EEXIST ? TempCreated::kNameTaken : TempCreated::kFailed;
    };
    if (CreateUnderFreshName(std::string_view(place_.leaf), RandomToken, tryName) ==
        TempCreated::kYes) {
      return 0;
    }
    return err;
  }

  // Closes it (which also lets its lock go); 0 on success, otherwise the
  // error number (a network file system reports a failed write here).
  int Close() { return fd_.Close(); }
  void Keep() { kept_ = true; }

 private:
  const Place& place_;
  Fd fd_;
  std::string name_;  // empty while unnamed
  bool kept_ = false;
};

// Removes the temporary files of `place.leaf` that saves of dead processes
// left in its folder (open for reading as `folder`): files of this user
// under such a name, with that one name, that no living save holds locked.
// Nothing else is touched, and failures are no errors: leftovers only take
// room.
void RemoveLeftovers(const Place& place, int folder) {
  std::vector<std::string> names;
  alignas(struct dirent64) char buffer[4096];
  ssize_t n = 0;
  while ((n = calls.getdents64(folder, buffer, sizeof buffer)) > 0) {
    for (ssize_t at = 0; at < n;) {
      const auto* entry = reinterpret_cast<const struct dirent64*>(buffer + at);
      at += entry->d_reclen;
      if (IsTempFileNameOf(std::string_view(entry->d_name), std::string_view(place.leaf))) {
        names.emplace_back(entry->d_name);
      }
    }
  }
  const int dir = place.dir.Get();
  for (const std::string& name : names) {
    struct stat st {};
    if (calls.fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode) ||
        st.st_uid != ::geteuid() || st.st_nlink != 1) {
      continue;
    }
    constexpr int kFlags = O_NONBLOCK | O_NOCTTY | O_NOFOLLOW;
    Fd fd = OpenAt(dir, name, O_RDONLY | kFlags);
    if (!fd.Valid()) fd = OpenAt(dir, name, O_WRONLY | kFlags);
    struct stat opened {};
    if (!fd.Valid() || calls.fstat(fd.Get(), &opened) != 0 || !SameFile(opened, st)) continue;
    if (calls.flock(fd.Get(), LOCK_EX | LOCK_NB) != 0) continue;  // a living save has it
    calls.unlinkat(dir, name.c_str(), 0);
  }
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

// Rewrites the open, existing file in place, in steps each flushed before
// the next, so that wherever a kill or a power cut stops it the file reads
// as the old or the new contents (for a file of up to one disk sector, 512
// bytes, which the disk writes whole; a longer one can be left with part of
// the old bytes):
// - the space for the new bytes is reserved first, so that a full disk fails
//   the save with the file unchanged;
// - a file that grows is first lengthened with filler, which reads as
//   nothing: it still reads as the old contents;
// - the new bytes, padded with filler to the file's length, go over the old
//   ones in one write: it reads as the new contents;
// - a file that shrinks is then cut to their length.
// Without filler there is no padding: a stop before the cut leaves the new
// bytes followed by the end of the old. A rewrite that fails part-way (an
// I/O error; a full disk where no space could be reserved) writes the old
// bytes back, read first where the file may be read.
void RewriteInPlace(const Save& save, int fd, bool readable) {
  Lock(fd, LOCK_EX, save.allowance);
  const std::optional<std::string> old = readable ? ReadWhole(fd) : std::nullopt;
  struct stat st {};
  if (calls.fstat(fd, &st) != 0) save.Fail(SaveStep::kBytes, errno);
  const auto length = static_cast<std::size_t>(st.st_size);
  const std::string_view bytes = save.bytes;
  if (!bytes.empty()) {
    int rc = 0;
    do {
      rc = calls.fallocate(fd, FALLOC_FL_KEEP_SIZE, 0, static_cast<off_t>(bytes.size()));
    } while (rc != 0 && errno == EINTR);
    // A file system that cannot reserve space is written without reserving.
    if (rc != 0 && errno != EOPNOTSUPP && errno != ENOSYS) save.Fail(SaveStep::kBytes, errno);
  }
  int err = 0;
  if (bytes.size() > length && !save.filler.empty()) {
    err = WriteAt(fd, Padding(save.filler, bytes.size() - length), length);
    if (err == 0) err = SyncFd(fd);
  }
  if (err == 0) {
    err = WriteAt(fd, Padded(bytes, length, save.filler), 0);
    if (err == 0) err = SyncFd(fd);
  }
  if (err == 0 && length > bytes.size()) {
    err = CutTo(fd, bytes.size());
    if (err == 0) err = SyncFd(fd);
  }
  if (err != 0) {
    if (old && WriteAt(fd, *old, 0) == 0 && CutTo(fd, old->size()) == 0) SyncFd(fd);
    save.Fail(SaveStep::kBytes, err);
  }
}

enum class Saved { kYes, kFileReplacedMeanwhile };

// Saves a file that does not exist yet: a temporary file, written and
// flushed, takes the name. It is created with the usual mode (the umask and
// the folder's default ACL apply), which is the final file's.
Saved SaveNew(const Save& save, const Place& place) {
  std::optional<TempFile> temp = TempFile::Create(place, 0666);
  if (!temp) save.Fail(SaveStep::kName, errno);
  int err = WriteAt(temp->Get(), save.bytes, 0);
  if (err == 0) err = SyncFd(temp->Get());
  if (err != 0) save.Fail(SaveStep::kBytes, err);
  if ((err = temp->GiveName()) != 0) save.Fail(SaveStep::kName, err);
  if ((err = temp->Close()) != 0) save.Fail(SaveStep::kBytes, err);
  if (calls.renameat(place.dir.Get(), temp->Name().c_str(), place.dir.Get(), place.leaf.c_str()) !=
      0) {
    save.Fail(SaveStep::kName, errno);
  }
  temp->Keep();
  return Saved::kYes;
}

// An existing file as the save found it.
struct Existing {
  int fd;  // open for writing, and for reading where it may be read
  bool readable;
  struct stat st;     // as opened
  bool sharedFolder;  // its folder is shared (IsShared)
};

// Why a file is saved the way it is.
enum class Because {
  kUsual,                     // by rename: that keeps everything the file has
  kSecondNameInSharedFolder,  // by rename: the other name may be anybody's link
  kSecondName,                // in place: a rename would leave the other name the old bytes
  kNoTemporaryFile,           // in place: the folder allows no new file
  kOwnerOrAttributes,         // in place: a new file could not be given them
  kRenameRefused,             // in place: the folder or the system refuses the rename
};

enum class Way { kByRename, kInPlace };

struct Decision {
  Way way;
  Because because;
};

// The way a save of an existing file goes, as far as the file itself tells.
Decision Decide(const Existing& file) {
  if (file.st.st_nlink > 1) {
    return file.sharedFolder ? Decision{Way::kByRename, Because::kSecondNameInSharedFolder}
                             : Decision{Way::kInPlace, Because::kSecondName};
  }
  return {Way::kByRename, Because::kUsual};
}

// True when the file now under the name may still be replaced by a save
// that looked at `looked`: it is that file, or one that another copy's save
// has put in its place and that a rename loses nothing of either (a regular
// file of this user, with one name and the owner, group and mode that the
// temporary file was given). The save that renames last wins.
bool MayStillReplace(const struct stat& now, const struct stat& looked) {
  if (SameFile(now, looked)) return true;
  return S_ISREG(now.st_mode) && now.st_nlink == 1 && now.st_uid == ::geteuid() &&
         now.st_uid == looked.st_uid && now.st_gid == looked.st_gid &&
         (now.st_mode & 07777) == (looked.st_mode & 07777);
}

// How a try of the rename way ended.
struct ByRename {
  enum Outcome { kSaved, kFileReplacedMeanwhile, kGoInPlace } outcome;
  Because because = Because::kUsual;  // kGoInPlace: why
};

// Replaces the file with a temporary file renamed over it, once the
// temporary file has the file's owner, group, attributes and mode and its
// bytes are flushed.
ByRename ReplaceByRename(const Save& save, const Place& place, const Existing& file) {
  const struct stat& st = file.st;
  // Private from its creation: no wider than the file's own mode, and no
  // wider than its owner's part of it.
  std::optional<TempFile> temp = TempFile::Create(place, st.st_mode & 0600);
  if (!temp) {
    if (RefusesNewFiles(errno)) return {ByRename::kGoInPlace, Because::kNoTemporaryFile};
    save.Fail(SaveStep::kName, errno);
  }
  if (!CopyOwner(temp->Get(), st) || !CopyAttributes(file.fd, temp->Get())) {
    return {ByRename::kGoInPlace, Because::kOwnerOrAttributes};
  }
  int err = WriteAt(temp->Get(), save.bytes, 0);
  if (err != 0) save.Fail(SaveStep::kBytes, err);
  if (calls.fchmod(temp->Get(), st.st_mode & 07777) != 0) save.Fail(SaveStep::kName, errno);
  if ((err = SyncFd(temp->Get())) != 0) save.Fail(SaveStep::kBytes, err);
  if ((err = temp->GiveName()) != 0) {
    if (RefusesNewFiles(err)) return {ByRename::kGoInPlace, Because::kNoTemporaryFile};
    save.Fail(SaveStep::kName, err);
  }
  if ((err = temp->Close()) != 0) save.Fail(SaveStep::kBytes, err);

  // The rename replaces whatever bears the name now (a link put there since
  // would be replaced, not followed, and its target would miss the save).
  struct stat now {};
  if (calls.fstatat(place.dir.Get(), place.leaf.c_str(), &now, AT_SYMLINK_NOFOLLOW) != 0 ||
      !MayStillReplace(now, st)) {
    return {ByRename::kFileReplacedMeanwhile};
  }
  if (calls.renameat(place.dir.Get(), temp->Name().c_str(), place.dir.Get(), place.leaf.c_str()) !=
      0) {
    err = errno;
    // A sticky folder lets only the file's owner replace it; a mounted file
    // (EBUSY) or one of another file system (EXDEV) cannot be replaced at
    // all; each of them may still be written.
    if (err == EACCES || err == EPERM || err == EBUSY || err == EXDEV) {
      return {ByRename::kGoInPlace, Because::kRenameRefused};
    }
    // The temporary file's name went meanwhile (taken for a leftover).
    if (err == ENOENT) return {ByRename::kFileReplacedMeanwhile};
    save.Fail(SaveStep::kName, err);
  }
  temp->Keep();
  return {ByRename::kSaved};
}

// Saves an existing file: decides its way, then goes it; the rename way
// turns to the in-place one where it finds it cannot go on.
Saved SaveExisting(const Save& save, const Place& place, const Existing& file) {
  Decision decision = Decide(file);
  if (decision.way == Way::kByRename) {
    const ByRename tried = ReplaceByRename(save, place, file);
    if (tried.outcome == ByRename::kSaved) return Saved::kYes;
    if (tried.outcome == ByRename::kFileReplacedMeanwhile) return Saved::kFileReplacedMeanwhile;
    decision = {Way::kInPlace, tried.because};
  }
  // Another name of a file in a shared folder may be a link to somebody
  // else's file: writing into it would write into theirs.
  if (file.sharedFolder && file.st.st_nlink > 1) save.Fail(SaveStep::kName);
  RewriteInPlace(save, file.fd, file.readable);
  return Saved::kYes;
}

Saved TrySave(const Save& save) {
  Place place;
  if (Locate(save.fileName, place) != Lookup::kFound) save.Fail(SaveStep::kName);
  struct stat st {};
  if (calls.fstatat(place.dir.Get(), place.leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno != ENOENT) save.Fail(SaveStep::kName);
    return SaveNew(save, place);
  }
  // Refused before anything is written: a directory, a FIFO, a device or a
  // socket of that name; a file nobody may write; a file this user may not
  // write (which also catches a read-only file system and immutable files).
  if (!S_ISREG(st.st_mode) || HasNoWriteBit(st)) save.Fail(SaveStep::kName);
  struct stat folder {};
  if (calls.fstat(place.dir.Get(), &folder) != 0) save.Fail(SaveStep::kName);
  const bool shared = IsShared(folder);
  // In a shared folder, a file of neither this user nor the folder's owner
  // may have been put there by anybody, for anybody to write into.
  if (shared && st.st_uid != ::geteuid() && st.st_uid != folder.st_uid) save.Fail(SaveStep::kName);
  // Open for reading too where the file allows it, so that a rewrite in
  // place that fails part-way can put the old bytes back.
  Fd file = OpenHeld(place.dir.Get(), place.leaf, O_RDWR, save.allowance);
  const bool readable = file.Valid();
  if (!readable && errno != EWOULDBLOCK) {
    file = OpenHeld(place.dir.Get(), place.leaf, O_WRONLY, save.allowance);
  }
  if (!file.Valid()) save.Fail(SaveStep::kName);
  struct stat opened {};
  if (calls.fstat(file.Get(), &opened) != 0 || !S_ISREG(opened.st_mode)) save.Fail(SaveStep::kName);
  if (!SameFile(opened, st)) return Saved::kFileReplacedMeanwhile;
  return SaveExisting(save, place, {file.Get(), readable, opened, shared});
}

// SaveFile, with the waits of `allowance` and in-place rewrites padded with
// `filler`.
void SaveWithin(const std::string& fileName, std::string_view bytes, std::string_view filler,
                WaitAllowance& allowance) {
  if (fileName.empty()) throw EFCreateError(fileName);
  const Save save{fileName, bytes, filler, allowance};
  SaveRetrying(fileName, [&] { return TrySave(save) == Saved::kYes; });
}

// ReadWholeFile, with the waits of `allowance`.
std::optional<std::string> ReadWithin(const std::string& fileName, WaitAllowance& allowance) {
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

  // Without blocking: should the name have become a FIFO meanwhile, the open
  // does not wait for a writer; the fstat below then refuses it.
  Fd fd = OpenHeld(place.dir.Get(), place.leaf, O_RDONLY, allowance);
  if (!fd.Valid()) {
    if (errno == ENOENT) return std::nullopt;
    throw EFOpenError(fileName);
  }
  if (calls.fstat(fd.Get(), &st) != 0 || !S_ISREG(st.st_mode)) {
    if (S_ISDIR(st.st_mode)) return std::nullopt;
    throw EFOpenError(fileName);
  }
  Lock(fd.Get(), LOCK_SH, allowance);
  std::optional<std::string> contents = ReadWhole(fd.Get());
  if (!contents) throw EFOpenError(fileName);
  return contents;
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
  WaitAllowance allowance;
  return ReadWithin(fileName, allowance);
}

void SaveFile(const std::string& fileName, std::string_view bytes, std::string_view filler) {
  WaitAllowance allowance;
  SaveWithin(fileName, bytes, filler, allowance);
}

void FlushFolder(const std::string& fileName) {
  Place place;
  if (Locate(fileName, place) != Lookup::kFound) return;
  Fd dir = OpenAt(place.dir.Get(), ".", O_RDONLY | O_DIRECTORY);
  if (dir.Valid()) SyncFd(dir.Get());
}

// What a series keeps from its start to its end: its allowance for waits,
// and from its first save on the folder it saves in, open for reading and
// locked (where it may be read and locked).
struct FileSaves::Held {
  WaitAllowance allowance;
  Fd folder;
  bool begun = false;  // the first save has come
};

FileSaves::FileSaves(std::string fileName, std::string filler)
    : fileName_(std::move(fileName)), filler_(std::move(filler)), held_(std::make_unique<Held>()) {}

// The folder is flushed while it is still locked, so that the next copy's
// series comes after this one's entries are on the disk.
FileSaves::~FileSaves() {
  if (!saved_) return;
  if (held_->folder.Valid()) {
    SyncFd(held_->folder.Get());
  } else {
    FlushFolder(fileName_);
  }
}

std::optional<std::string> FileSaves::Read() { return ReadWithin(fileName_, held_->allowance); }

void FileSaves::Save(std::string_view bytes) {
  if (!held_->begun) {
    held_->begun = true;
    Place place;
    if (!fileName_.empty() && Locate(fileName_, place) == Lookup::kFound) {
      held_->folder = OpenAt(place.dir.Get(), ".", O_RDONLY | O_DIRECTORY);
      if (held_->folder.Valid()) {
        Lock(held_->folder.Get(), LOCK_EX, held_->allowance);
        RemoveLeftovers(place, held_->folder.Get());
      }
    }
  }
  SaveWithin(fileName_, bytes, filler_, held_->allowance);
  saved_ = true;
}

}  // namespace rtl
