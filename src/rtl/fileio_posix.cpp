// File access on POSIX systems (Linux).
//
// Names are looked up one part at a time from handles on folders, and a
// symbolic link is followed only where the system's own rule for shared
// folders allows it (see MayFollow), so a link that another user plants in a
// shared folder never sends a read or a save elsewhere. Every later step
// works from the folder handle found, never from the name again.
//
// Reading opens without blocking, refuses anything that is not a regular
// file, and reads no more than the file held when it was opened, and no
// file larger than any settings file (kMaxSettingsFile).
//
// A save gathers the facts about the file and its folder and has the plan
// (save_plan.h) decide its way: by renaming a new temporary file over the
// file where the result keeps everything the file had (owner, group,
// permission bits, extended attributes, its one name), which is atomic;
// otherwise (a file with more than one name, an owner this user cannot give
// back, attributes that cannot be copied, a folder that refuses the
// temporary file or the rename) by writing the bytes into the file in place
// (RewriteInPlace): padded and flushed step by step so that every moment of
// a rewrite of up to one sector reads as the old or the new contents, and a
// longer one with its record written first (inplace_record.h), from which
// the next opening or save finishes a rewrite that a kill or a power cut
// stopped (Recover). A step that finds the way blocked (the temporary file
// or the rename refused, an owner or an attribute that cannot be given, no
// room for the record) sets that fact and has the plan decide again. In a
// shared folder (another user may write it) a file with a second name is
// never written in place, since the other name may be a link that another
// user planted to somebody else's file, and a file owned by neither this
// user nor the folder's owner is neither read nor written.
//
// The temporary file has no name until it is complete where the file system
// allows (O_TMPFILE), a random one otherwise, and is locked from its
// creation to its rename: the first save of a series, while it holds the
// folder's lock, removes what saves of dead processes left behind, never one
// that is still being written, and nothing while no file bears the name.
//
// POSIX has no mandatory locks; the program's own reads and in-place
// rewrites take advisory locks on the file (shared and exclusive), so that a
// reader never sees half of a rewrite, and a series of saves locks the
// file's folder, so that two copies' series never interleave. Every wait for
// another holder (a lock, a lease) comes out of one allowance per read or
// per series (WaitAllowance).
//
// Every system call, the clock, the pause, the random source, the user's
// identity and the system's figures included, goes through the table of
// fileio_posix.h, so that tests can make any of them fail.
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
#include <cstring>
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
#include "rtl/inplace_record.h"
#include "rtl/save_plan.h"

namespace rtl {

namespace posix {

// NOLINTBEGIN(bugprone-macro-parentheses)
constexpr SystemCalls kSystemCalls = {
#define ZOR514_POSIX_CALL_DEFAULT(Enumerator, result, name, parameters, arguments, about) \
  .name = [] parameters -> result { return ::name arguments; },
    ZOR514_POSIX_CALLS(ZOR514_POSIX_CALL_DEFAULT)
#undef ZOR514_POSIX_CALL_DEFAULT
        .decided = [](const plan::Decision& /*decision*/) {},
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

// This user, as the system sees it for permissions.
uid_t Me() { return calls.geteuid(); }

// 64 random bits from the system's random source, for the names of
// temporary files.
std::uint64_t Token() {
  unsigned char bits[sizeof(std::uint64_t)] = {};
  std::size_t got = 0;
  while (got < sizeof bits) {
    const ssize_t n = calls.getrandom(bits + got, sizeof bits - got, 0);
    if (n > 0) {
      got += static_cast<std::size_t>(n);
    } else if (n < 0 && errno != EINTR) {
      // No source at all (a kernel without getrandom): names then differ,
      // but can be guessed.
      static std::uint64_t fallback = static_cast<std::uint64_t>(Now().count());
      fallback = fallback * 6364136223846793005ULL + 1442695040888963407ULL;
      return fallback;
    }
  }
  std::uint64_t token = 0;
  std::memcpy(&token, bits, sizeof token);
  return token;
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

// The largest file read into memory: a settings file's bound, and no more
// than the machine's physical memory.
std::uint64_t MaxReadable() {
  const long pages = calls.sysconf(_SC_PHYS_PAGES);
  const long pageSize = calls.sysconf(_SC_PAGESIZE);
  if (pages <= 0 || pageSize <= 0) return kMaxSettingsFile;
  return std::min(kMaxSettingsFile,
                  static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(pageSize));
}

// The open file whole, from its start to the size it has now, continuing
// after short reads and signals (see ReadToSize); nullopt on an error, or
// when it is larger than `limit`.
std::optional<std::string> ReadWhole(int fd, std::uint64_t limit = MaxReadable()) {
  struct stat st {};
  if (calls.fstat(fd, &st) != 0) return std::nullopt;
  return ReadToSize(
      static_cast<std::uint64_t>(st.st_size), limit,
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

// True for a folder that another user may write: group- or world-writable
// (sticky or not), or owned by another user. Anybody who may write it may
// have put any name there: a link, a hard link to somebody else's file, a
// file of their own.
bool IsShared(const struct stat& folder) {
  return (folder.st_mode & (S_IWGRP | S_IWOTH)) != 0 || folder.st_uid != Me();
}

// True when `st`, in `folder`, belongs to this user or to the folder's
// owner: in a shared folder nobody else's file or link is taken as ours.
bool OwnedByUs(const struct stat& st, const struct stat& folder) {
  return st.st_uid == Me() || st.st_uid == folder.st_uid;
}

// The system's rule for links in shared folders: a link there is followed
// only when it belongs to this user or to the folder's owner. Anybody could
// have planted any other link there.
bool MayFollow(int dir, const struct stat& link) {
  struct stat folder {};
  if (calls.fstat(dir, &folder) != 0) return false;
  return !IsShared(folder) || OwnedByUs(link, folder);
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

// One save of one file: what it writes, the allowance of its series, what
// its tries have learnt about the folder and the file, and how its failures
// become the user's errors.
struct Save {
  const std::string& fileName;
  std::string_view bytes;
  std::string_view filler;
  WaitAllowance& allowance;
  // Facts a step found, kept for the tries after it (a try that starts
  // again after the file was replaced meanwhile meets the same folder).
  plan::Facts& learnt;

  // Fails the save (FailSave); `err`, the error number, tells a full disk
  // or quota.
  [[noreturn]] void Fail(SaveStep step, int err = 0) const {
    FailSave(fileName, step, IsDiskFull(err));
  }
};

// Tells the table's listener the decision, and gives it back.
plan::Decision Decided(const plan::Decision& decision) {
  calls.decided(decision);
  return decision;
}

// True when an O_TMPFILE open failed because the file system (or the
// kernel) has no unnamed files: a named temporary file is the way there.
bool HasNoUnnamedFiles(int err) { return err == EOPNOTSUPP || err == EISDIR || err == EINVAL; }

// Gives the unnamed file `fd` (O_TMPFILE) the name `name` in `dir`; 0 on
// success, otherwise the error number (EEXIST: the name is taken).
int LinkUnnamed(int fd, int dir, const std::string& name) {
  if (calls.linkat(fd, "", dir, name.c_str(), AT_EMPTY_PATH) == 0) return 0;
  if (errno != ENOENT) return errno;
  // Linking the descriptor itself needs a privilege that the system's link
  // to it in /proc does not.
  const std::string self = "/proc/self/fd/" + std::to_string(fd);
  return calls.linkat(AT_FDCWD, self.c_str(), dir, name.c_str(), AT_SYMLINK_FOLLOW) == 0 ? 0
                                                                                         : errno;
}

// Opens a file of ours again by its name, for reading where it may be read
// and otherwise for writing, never through a link and without blocking;
// only if it is still the file `st` describes.
Fd OpenAgain(int dir, const std::string& name, const struct stat& st) {
  constexpr int kFlags = O_NONBLOCK | O_NOCTTY | O_NOFOLLOW;
  Fd fd = OpenAt(dir, name, O_RDONLY | kFlags);
  if (!fd.Valid()) fd = OpenAt(dir, name, O_WRONLY | kFlags);
  struct stat opened {};
  if (!fd.Valid() || calls.fstat(fd.Get(), &opened) != 0 || !SameFile(opened, st)) return Fd();
  return fd;
}

// A temporary file of one save, in the folder of the file it is for: unnamed
// until it is complete where the file system allows, otherwise under a fresh
// temporary name (fileio_common.h); created exclusively, never through a
// link, with the mode given, and locked (shared) from its creation to its
// rename, so that no clean-up takes it for a dead process's leftover.
// Removed again unless it took the file's name.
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
      if (CreateUnderFreshName(std::string_view(place.leaf), Token, tryName) != TempCreated::kYes) {
        errno = err;
        return std::nullopt;
      }
    }
    // Nobody else has it: unnamed, or just created under a name of ours. A
    // shared lock, so that the second descriptor of CloseKeepingLock can
    // hold it too.
    calls.flock(fd.Get(), LOCK_SH | LOCK_NB);
    return std::optional<TempFile>(std::in_place, place, std::move(fd), std::move(name));
  }

  TempFile(const Place& place, Fd fd, std::string name)
      : place_(place), fd_(std::move(fd)), name_(std::move(name)) {}
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;
  // Closed before it is removed: some file systems (SMB) refuse to remove
  // an open file.
  ~TempFile() {
    fd_.Close();
    lock_.Close();
    if (!kept_ && !name_.empty()) calls.unlinkat(place_.dir.Get(), name_.c_str(), 0);
  }

  int Get() const { return fd_.Get(); }
  const std::string& Name() const { return name_; }

  // Gives an unnamed file a fresh temporary name (the rename that puts it in
  // the file's place needs one); 0 on success, otherwise the error number.
  int GiveName() {
    if (!name_.empty()) return 0;
    int err = 0;
    const auto tryName = [&](std::string candidate) {
      err = LinkUnnamed(fd_.Get(), place_.dir.Get(), candidate);
      if (err == 0) {
        name_ = std::move(candidate);
        return TempCreated::kYes;
      }
      return err == EEXIST ? TempCreated::kNameTaken : TempCreated::kFailed;
    };
    if (CreateUnderFreshName(std::string_view(place_.leaf), Token, tryName) == TempCreated::kYes) {
      return 0;
    }
    return err;
  }

  // Closes the descriptor its bytes were written through (a network file
  // system reports a failed write there) while a second one, opened by its
  // name, keeps it locked until it is let go; 0 on success, otherwise the
  // error number. Where no second descriptor can be had (a mode that lets
  // its owner neither read nor write it) it stays open, and locked, and its
  // close reports nothing.
  int CloseKeepingLock() {
    struct stat st {};
    if (calls.fstat(fd_.Get(), &st) != 0) return 0;
    Fd second = OpenAgain(place_.dir.Get(), name_, st);
    if (!second.Valid() || calls.flock(second.Get(), LOCK_SH | LOCK_NB) != 0) return 0;
    lock_ = std::move(second);
    return fd_.Close();
  }
  void Keep() { kept_ = true; }

 private:
  const Place& place_;
  Fd fd_;
  Fd lock_;           // the second descriptor of CloseKeepingLock
  std::string name_;  // empty while unnamed
  bool kept_ = false;
};

// Removes the temporary files of `place.leaf` that saves of dead processes
// left in its folder (open for reading as `folder`, and locked by the
// series): files of this user under such a name, with that one name, that
// no living save holds locked. Nothing is removed while no file bears the
// name, since a leftover may then hold the only copy of the settings; and
// nothing else is touched. Failures are no errors (a file system that
// refuses to remove a file is asked again at the next save): leftovers only
// take room.
void RemoveLeftovers(const Place& place, int folder) {
  const int dir = place.dir.Get();
  struct stat file {};
  if (calls.fstatat(dir, place.leaf.c_str(), &file, AT_SYMLINK_NOFOLLOW) != 0 ||
      !S_ISREG(file.st_mode)) {
    return;
  }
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
  for (const std::string& name : names) {
    struct stat st {};
    if (calls.fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode) ||
        st.st_uid != Me() || st.st_nlink != 1) {
      continue;
    }
    Fd fd = OpenAgain(dir, name, st);
    if (!fd.Valid() || calls.flock(fd.Get(), LOCK_EX | LOCK_NB) != 0) continue;  // a living save's
    // Closed before it is removed, as some file systems (SMB) refuse to
    // remove an open file; no save of ours opens a dead save's file.
    fd.Close();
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

// Flushes the folder `dir` (a handle on it that may only look) to disk; 0
// on success, otherwise the error number.
int SyncFolder(int dir) {
  const Fd folder = OpenAt(dir, ".", O_RDONLY | O_DIRECTORY);
  return folder.Valid() ? SyncFd(folder.Get()) : errno;
}

// What identifies a file in its record: its device and inode numbers.
std::string IdentityOf(const struct stat& st) {
  const std::uint64_t parts[] = {st.st_dev, st.st_ino};
  char identity[sizeof parts];
  for (std::size_t i = 0; i < sizeof identity; ++i) {
    identity[i] = static_cast<char>((parts[i / 8] >> (8 * (i % 8))) & 0xFF);
  }
  return std::string(identity, sizeof identity);
}

// The record of a rewrite in place, beside the file (inplace_record.h): it
// is complete and flushed, under its name, before the rewrite begins; its
// writer holds it locked while it lives; it goes once the rewrite stands,
// or once the old bytes are back, unless Keep says the file may need it.
class RecordFile {
 public:
  explicit RecordFile(const Place& place) : place_(place) {}
  RecordFile(const RecordFile&) = delete;
  RecordFile& operator=(const RecordFile&) = delete;
  ~RecordFile() {
    fd_.Close();
    if (!kept_ && !name_.empty()) calls.unlinkat(place_.dir.Get(), name_.c_str(), 0);
  }

  // Writes the record of `save`'s bytes for the file `st`; false where the
  // folder allows no record (no new file there; its name taken by a file
  // that is not ours, or by a living save's record). A failure of its bytes
  // fails the save.
  bool Write(const Save& save, const struct stat& st) {
    const int dir = place_.dir.Get();
    std::string name = record::RecordFileName(std::string_view(place_.leaf));
    const std::string encoded = record::Encode(IdentityOf(st), save.bytes);
    fd_ = OpenAt(dir, ".", O_TMPFILE | O_RDWR, 0600);
    if (!fd_.Valid() && HasNoUnnamedFiles(errno)) {
      fd_ = OpenAt(dir, name, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW, 0600);
      if (fd_.Valid()) name_ = name;
    }
    if (!fd_.Valid()) {
      if (RefusesNewFiles(errno) || errno == EEXIST) return false;
      save.Fail(SaveStep::kName, errno);
    }
    calls.flock(fd_.Get(), LOCK_EX | LOCK_NB);
    int err = WriteAt(fd_.Get(), encoded, 0);
    if (err == 0) err = SyncFd(fd_.Get());
    if (err != 0) save.Fail(SaveStep::kBytes, err);
    if (name_.empty()) {
      err = LinkUnnamed(fd_.Get(), dir, name);
      if (err == EEXIST || RefusesNewFiles(err)) return false;
      if (err != 0) save.Fail(SaveStep::kName, err);
      name_ = std::move(name);
    }
    if ((err = SyncFolder(dir)) != 0) save.Fail(SaveStep::kBytes, err);
    // Still ours under that name: nobody took it for a leftover meanwhile.
    struct stat mine {};
    struct stat there {};
    if (calls.fstat(fd_.Get(), &mine) != 0 ||
        calls.fstatat(dir, name_.c_str(), &there, AT_SYMLINK_NOFOLLOW) != 0) {
      save.Fail(SaveStep::kName, errno);
    }
    if (!SameFile(mine, there)) {
      name_.clear();  // somebody else's now
      return false;
    }
    return true;
  }

  // The file may need the record: the next opening finishes the rewrite.
  void Keep() { kept_ = true; }

 private:
  const Place& place_;
  Fd fd_;
  std::string name_;  // empty while unnamed
  bool kept_ = false;
};

// What finishing a dead save's rewrite gave.
enum class Recovered {
  kNothingToDo,  // no record of ours, one of a living save, or one that needs nothing
  kFinished,     // the file holds the record's bytes; the record is gone
  kFailed,       // a complete record of this file that could not be applied: it stays
};

// Finishes, from its record, a rewrite in place that a save of this user
// left unfinished (killed, or stopped by a power cut): where the record is
// complete and is for the file that bears the name, the file is given its
// bytes, flushed, and the record removed. A record cut short is removed (its
// rewrite never began: a record is flushed whole before), and so is one for
// a file that no longer bears the name (replaced since, whole). A record of
// another user is left alone: it is never applied. A record that a living
// save holds is waited for within the allowance; its save removes it.
Recovered Recover(const Place& place, WaitAllowance& allowance) {
  const int dir = place.dir.Get();
  const std::string name = record::RecordFileName(std::string_view(place.leaf));
  struct stat st {};
  if (calls.fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode) ||
      st.st_uid != Me() || st.st_nlink != 1) {
    return Recovered::kNothingToDo;
  }
  Fd fd = OpenAgain(dir, name, st);
  if (!fd.Valid() || !Lock(fd.Get(), LOCK_EX, allowance)) return Recovered::kNothingToDo;
  // Its save may have ended meanwhile, and removed it.
  struct stat there {};
  if (calls.fstatat(dir, name.c_str(), &there, AT_SYMLINK_NOFOLLOW) != 0 || !SameFile(there, st)) {
    return Recovered::kNothingToDo;
  }
  const std::optional<std::string> encoded =
      ReadWhole(fd.Get(), record::EncodedSize(record::kMaxIdentity, kMaxSettingsFile));
  if (!encoded) return Recovered::kFailed;
  const std::optional<record::Record> found = record::Decode(*encoded);
  struct stat file {};
  const bool fileThere = calls.fstatat(dir, place.leaf.c_str(), &file, AT_SYMLINK_NOFOLLOW) == 0 &&
                         S_ISREG(file.st_mode);
  // With no file under the name the record is kept: it may be all that is
  // left of the settings. Once another file bears the name, it goes.
  if (found && !fileThere) return Recovered::kNothingToDo;
  if (!found || found->identity != IdentityOf(file)) {
    fd.Close();
    calls.unlinkat(dir, name.c_str(), 0);
    return Recovered::kNothingToDo;
  }
  Fd target = OpenHeld(dir, place.leaf, O_WRONLY, allowance);
  struct stat opened {};
  if (!target.Valid() || calls.fstat(target.Get(), &opened) != 0 || !SameFile(opened, file)) {
    return Recovered::kFailed;
  }
  Lock(target.Get(), LOCK_EX, allowance);
  int err = WriteAt(target.Get(), found->bytes, 0);
  if (err == 0) err = CutTo(target.Get(), found->bytes.size());
  if (err == 0) err = SyncFd(target.Get());
  if (err != 0) return Recovered::kFailed;
  fd.Close();
  calls.unlinkat(dir, name.c_str(), 0);
  SyncFolder(dir);
  return Recovered::kFinished;
}

// An existing file as the save found it.
struct Existing {
  Fd fd;  // open for writing, and for reading where it may be read; closed before a rename
  bool readable;
  struct stat st;  // as opened
};

// The facts about the existing file `st` in `folder` that a look tells.
plan::Facts FactsOf(const struct stat& st, const struct stat& folder, const Save& save) {
  plan::Facts facts = save.learnt;
  facts.exists = true;
  facts.links = static_cast<std::uint32_t>(st.st_nlink);
  facts.sharedFolder = IsShared(folder);
  facts.ownedByNeither = !OwnedByUs(st, folder);
  facts.oldLength = static_cast<std::uint64_t>(st.st_size);
  facts.newLength = save.bytes.size();
  return facts;
}

// How a step of a save ended.
enum class Step {
  kSaved,
  kFileReplacedMeanwhile,  // the try starts again
  kLearnt,                 // it found a new fact: the plan is made again
};

// Rewrites the open, existing file in place, in steps each flushed before
// the next:
// - the space for the new bytes is reserved first, so that a full disk fails
//   the save with the file unchanged;
// - where the decision asks for it (a rewrite longer than one whole write),
//   the record of the new bytes is written beside the file and flushed, so
//   that a rewrite stopped part-way is finished from it (Recover); where
//   the folder allows no record, the fact is learnt and the plan made again;
// - a file that grows is first lengthened with filler, which reads as
//   nothing: it still reads as the old contents;
// - the new bytes, padded with filler to the file's length, go over the old
//   ones in one write: it reads as the new contents;
// - a file that shrinks is then cut to their length.
// Without filler there is no padding: a stop before the cut leaves the new
// bytes followed by the end of the old. A rewrite that fails part-way (an
// I/O error; a full disk where no space could be reserved) writes the old
// bytes back, read first where the file may be read; where they cannot be
// put back, the record stays, for the next opening to finish the rewrite.
Step RewriteInPlace(const Save& save, const Place& place, const Existing& file,
                    const plan::Decision& decision) {
  const int fd = file.fd.Get();
  Lock(fd, LOCK_EX, save.allowance);
  const std::optional<std::string> old = file.readable ? ReadWhole(fd) : std::nullopt;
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
  std::optional<RecordFile> record;
  if (decision.record && !record.emplace(place).Write(save, st)) {
    save.learnt.recordRefused = true;
    return Step::kLearnt;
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
    const bool putBack =
        old && WriteAt(fd, *old, 0) == 0 && CutTo(fd, old->size()) == 0 && SyncFd(fd) == 0;
    if (!putBack && record) record->Keep();
    save.Fail(SaveStep::kBytes, err);
  }
  return Step::kSaved;
}

// Saves a file that does not exist yet: a temporary file, written and
// flushed, takes the name. It is created with the usual mode (the umask and
// the folder's default ACL apply), which is the final file's.
Step SaveNew(const Save& save, const Place& place) {
  Decided(plan::Decide({.exists = false}));
  std::optional<TempFile> temp = TempFile::Create(place, 0666);
  if (!temp) save.Fail(SaveStep::kName, errno);
  int err = WriteAt(temp->Get(), save.bytes, 0);
  if (err == 0) err = SyncFd(temp->Get());
  if (err != 0) save.Fail(SaveStep::kBytes, err);
  if ((err = temp->GiveName()) != 0) save.Fail(SaveStep::kName, err);
  if ((err = temp->CloseKeepingLock()) != 0) save.Fail(SaveStep::kBytes, err);
  if (calls.renameat(place.dir.Get(), temp->Name().c_str(), place.dir.Get(), place.leaf.c_str()) !=
      0) {
    save.Fail(SaveStep::kName, errno);
  }
  temp->Keep();
  return Step::kSaved;
}

// True when the file now under the name may still be replaced by a save
// that looked at `looked`: it is that file, or one that another copy's save
// has put in its place and that a rename loses nothing of either (a regular
// file of this user, with one name and the owner, group and mode that the
// temporary file was given). The save that renames last wins.
bool MayStillReplace(const struct stat& now, const struct stat& looked) {
  if (SameFile(now, looked)) return true;
  return S_ISREG(now.st_mode) && now.st_nlink == 1 && now.st_uid == Me() &&
         now.st_uid == looked.st_uid && now.st_gid == looked.st_gid &&
         (now.st_mode & 07777) == (looked.st_mode & 07777);
}

// Replaces the file with a temporary file renamed over it, once the
// temporary file has the file's owner, group, attributes and mode and its
// bytes are flushed. The old file is let go before the rename (some file
// systems, such as sshfs, move an open file aside first). A step that finds
// the rename way blocked learns the fact.
Step ReplaceByRename(const Save& save, const Place& place, Existing& file) {
  const struct stat& st = file.st;
  // Private from its creation: no wider than the file's own mode, and no
  // wider than its owner's part of it.
  std::optional<TempFile> temp = TempFile::Create(place, st.st_mode & 0600);
  if (!temp) {
    if (!RefusesNewFiles(errno)) save.Fail(SaveStep::kName, errno);
    save.learnt.temporaryFileRefused = true;
    return Step::kLearnt;
  }
  if (!CopyOwner(temp->Get(), st)) {
    save.learnt.ownerCarried = false;
    return Step::kLearnt;
  }
  if (!CopyAttributes(file.fd.Get(), temp->Get())) {
    save.learnt.attributesCarried = false;
    return Step::kLearnt;
  }
  int err = WriteAt(temp->Get(), save.bytes, 0);
  if (err != 0) save.Fail(SaveStep::kBytes, err);
  if (calls.fchmod(temp->Get(), st.st_mode & 07777) != 0) save.Fail(SaveStep::kName, errno);
  if ((err = SyncFd(temp->Get())) != 0) save.Fail(SaveStep::kBytes, err);
  if ((err = temp->GiveName()) != 0) {
    if (!RefusesNewFiles(err)) save.Fail(SaveStep::kName, err);
    save.learnt.temporaryFileRefused = true;
    return Step::kLearnt;
  }
  if ((err = temp->CloseKeepingLock()) != 0) save.Fail(SaveStep::kBytes, err);
  file.fd.Close();

  // The rename replaces whatever bears the name now (a link put there since
  // would be replaced, not followed, and its target would miss the save).
  struct stat now {};
  if (calls.fstatat(place.dir.Get(), place.leaf.c_str(), &now, AT_SYMLINK_NOFOLLOW) != 0 ||
      !MayStillReplace(now, st)) {
    return Step::kFileReplacedMeanwhile;
  }
  if (calls.renameat(place.dir.Get(), temp->Name().c_str(), place.dir.Get(), place.leaf.c_str()) !=
      0) {
    err = errno;
    // A sticky folder lets only the file's owner replace it; a mounted file
    // (EBUSY) or one of another file system (EXDEV) cannot be replaced at
    // all; each of them may still be written.
    if (err == EACCES || err == EPERM || err == EBUSY || err == EXDEV) {
      save.learnt.renameRefused = true;
      return Step::kLearnt;
    }
    // The temporary file's name went meanwhile (taken for a leftover).
    if (err == ENOENT) return Step::kFileReplacedMeanwhile;
    save.Fail(SaveStep::kName, err);
  }
  temp->Keep();
  return Step::kSaved;
}

// Saves an existing file the way the plan decides, deciding again whenever
// a step learns a new fact.
Step SaveExisting(const Save& save, const Place& place, Existing& file, plan::Facts facts) {
  for (;;) {
    const plan::Decision decision = Decided(plan::Decide(facts));
    Step step = Step::kLearnt;
    switch (decision.way) {
      case plan::Way::kByRename:
        step = ReplaceByRename(save, place, file);
        break;
      case plan::Way::kInPlace:
        // Let go before a rename that was then refused: open it again.
        if (!file.fd.Valid()) return Step::kFileReplacedMeanwhile;
        step = RewriteInPlace(save, place, file, decision);
        break;
      case plan::Way::kNewByRename:
      case plan::Way::kRefused:
        save.Fail(SaveStep::kName);
    }
    if (step != Step::kLearnt) return step;
    const plan::Facts learnt = save.learnt;
    facts.ownerCarried = learnt.ownerCarried;
    facts.attributesCarried = learnt.attributesCarried;
    facts.temporaryFileRefused = learnt.temporaryFileRefused;
    facts.renameRefused = learnt.renameRefused;
    facts.recordRefused = learnt.recordRefused;
  }
}

Step TrySave(const Save& save) {
  Place place;
  if (Locate(save.fileName, place) != Lookup::kFound) save.Fail(SaveStep::kName);
  if (Recover(place, save.allowance) == Recovered::kFailed) save.Fail(SaveStep::kName);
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
  // What the look already tells may refuse the save before the file is
  // opened: in a shared folder, a file that anybody may have put there.
  const plan::Decision looked = plan::Decide(FactsOf(st, folder, save));
  if (looked.way == plan::Way::kRefused) {
    Decided(looked);
    save.Fail(SaveStep::kName);
  }
  // Open for reading too where the file allows it, so that a rewrite in
  // place that fails part-way can put the old bytes back.
  Existing file{OpenHeld(place.dir.Get(), place.leaf, O_RDWR, save.allowance), false, {}};
  file.readable = file.fd.Valid();
  if (!file.readable && errno == ENOENT) return Step::kFileReplacedMeanwhile;
  if (!file.readable && errno != EWOULDBLOCK) {
    file.fd = OpenHeld(place.dir.Get(), place.leaf, O_WRONLY, save.allowance);
  }
  if (!file.fd.Valid()) {
    if (errno == ENOENT) return Step::kFileReplacedMeanwhile;
    save.Fail(SaveStep::kName);
  }
  if (calls.fstat(file.fd.Get(), &file.st) != 0 || !S_ISREG(file.st.st_mode)) {
    save.Fail(SaveStep::kName);
  }
  if (!SameFile(file.st, st)) return Step::kFileReplacedMeanwhile;
  return SaveExisting(save, place, file, FactsOf(file.st, folder, save));
}

// SaveFile, with the waits of `allowance` and in-place rewrites padded with
// `filler`.
void SaveWithin(const std::string& fileName, std::string_view bytes, std::string_view filler,
                WaitAllowance& allowance) {
  if (fileName.empty()) throw EFCreateError(fileName);
  plan::Facts learnt;
  const Save save{fileName, bytes, filler, allowance, learnt};
  SaveRetrying(fileName, Now, [&] { return TrySave(save) == Step::kSaved; });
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
  // A rewrite that a dead save left unfinished is finished first, so that
  // the read takes the new version whole; a file that needs its record and
  // cannot have it is not read half.
  if (Recover(place, allowance) == Recovered::kFailed) throw EFOpenError(fileName);
  // Look before opening: opening a device can have effects of its own.
  struct stat st {};
  if (calls.fstatat(place.dir.Get(), place.leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno == ENOENT) return std::nullopt;
    throw EFOpenError(fileName);
  }
  if (S_ISDIR(st.st_mode)) return std::nullopt;
  if (!S_ISREG(st.st_mode)) throw EFOpenError(fileName);
  // In a shared folder, a file of neither this user nor the folder's owner
  // may have been put there by anybody: it is not taken for the settings.
  struct stat folder {};
  if (calls.fstat(place.dir.Get(), &folder) != 0) throw EFOpenError(fileName);
  const bool shared = IsShared(folder);
  if (shared && !OwnedByUs(st, folder)) throw EFOpenError(fileName);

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
  if (shared && !OwnedByUs(st, folder)) throw EFOpenError(fileName);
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
        // Only a series that holds the lock cleans up: another copy's save
        // may be under way otherwise.
        if (Lock(held_->folder.Get(), LOCK_EX, held_->allowance)) {
          RemoveLeftovers(place, held_->folder.Get());
        }
      }
    }
  }
  SaveWithin(fileName_, bytes, filler_, held_->allowance);
  saved_ = true;
}

}  // namespace rtl
