// File access on POSIX systems (Linux, the BSDs, macOS).
//
// Reading opens without blocking and refuses anything that is not a regular
// file, so a FIFO, a device or a socket under the settings name can neither
// hang the program nor flood it with bytes.
//
// Saving never writes into the file itself when it can avoid it: the bytes go
// to a hidden temporary file in the same directory, which is flushed to disk
// and then renamed over the file, so a kill, a crash or a full disk at any
// moment leaves either the old or the new contents. Only where the directory
// allows no new file but the file itself is writable are the bytes written
// into the file in place, as every save did before.
//
// POSIX has no mandatory locks, so a save cannot keep other programs out of
// the file; the rename makes sure they never see half of it.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "rtl/errors.h"
#include "rtl/fileio.h"

namespace rtl {
namespace {

// How many symbolic links a name may pass through before it counts as a loop.
constexpr int kMaxLinks = 40;

// Longest part of the file's own name that goes into a temporary file's name,
// so that a long name still leaves room for the pid, the counter and ".tmp".
constexpr std::size_t kMaxBaseInTempName = 200;

// Numbers the temporary files of this process.
std::atomic<unsigned> tempCounter{0};

// open(2), retried when a signal interrupts it.
int OpenRetry(const std::string& name, int flags, mode_t mode = 0) {
  int fd = -1;
  do {
    fd = ::open(name.c_str(), flags, mode);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

// Closes a descriptor; 0 on success, otherwise the error number. A close
// interrupted by a signal has still released the descriptor on Linux, so it
// is not retried.
int CloseFd(int fd) {
  if (::close(fd) == 0 || errno == EINTR) return 0;
  return errno;
}

// Writes all of `bytes`, continuing after short writes and signals; 0 on
// success, otherwise the error number.
int WriteAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (n == 0) return ENOSPC;  // nothing taken and no error: treat as full
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return 0;
}

// Flushes the file's data to the disk; 0 on success, otherwise the error
// number. File systems that cannot flush (EINVAL) count as flushed.
int SyncFd(int fd) {
  int rc = 0;
  do {
    rc = ::fsync(fd);
  } while (rc != 0 && errno == EINTR);
  if (rc == 0 || errno == EINVAL) return 0;
  return errno;
}

// The directory part of `path`, up to and including its last "/", or ""
// when the name has none.
std::string DirPrefix(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

// Follows symbolic links from `name` to the name that holds the bytes (which
// may not exist yet when the last link dangles). nullopt on a loop or when a
// link cannot be read.
std::optional<std::string> ResolveLinks(const std::string& name) {
  std::string path = name;
  for (int i = 0; i < kMaxLinks; ++i) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return path;
    std::string target(PATH_MAX, '\0');
    const ssize_t n = ::readlink(path.c_str(), target.data(), target.size());
    if (n <= 0 || static_cast<std::size_t>(n) >= target.size()) return std::nullopt;
    target.resize(static_cast<std::size_t>(n));
    if (target.front() == '/') {
      path = target;
    } else {
      // A relative link is relative to the folder that holds it.
      path.erase(DirPrefix(path).size());
      path += target;
    }
  }
  return std::nullopt;
}

// True when `st` describes a file nobody may write, root included: no write
// permission bit at all. Root would otherwise pass over the permissions that
// stop every other user, as the read-only attribute does not on Windows.
bool HasNoWriteBit(const struct stat& st) {
  return (st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0;
}

// True when the error number means the disk or the user's quota is full.
bool IsDiskFull(int err) { return err == ENOSPC || err == EDQUOT; }

// Creates a new, empty temporary file next to `target`, named so that it is
// hidden and recognisable: ".<name>.<pid>.<counter>.tmp". Sets `tempName`
// and returns its descriptor, or -1 with errno set.
int CreateTempFile(const std::string& target, std::string& tempName) {
  const std::string dir = DirPrefix(target);
  const std::string base = target.substr(dir.size(), kMaxBaseInTempName);
  const std::string stem = dir + "." + base + "." + std::to_string(::getpid()) + ".";
  // A file of the same name can only be left over from a killed process that
  // had the same pid; take the next number rather than touch it.
  for (int attempt = 0; attempt < 100; ++attempt) {
    tempName = stem + std::to_string(++tempCounter) + ".tmp";
    const int fd = OpenRetry(tempName, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  errno = EEXIST;
  return -1;
}

// Gives the temporary file the owner and permission bits of the file it will
// replace. A changed owner is best effort (only root may give a file away);
// the permission bits must hold, or the save would quietly change them.
bool CopyOwnerAndMode(int fd, const struct stat& st) {
  if (::fchown(fd, st.st_uid, st.st_gid) != 0) {
    // Not root, or the file system keeps no owners: the new file keeps ours.
  }
  return ::fchmod(fd, st.st_mode & 07777) == 0;
}

// Flushes the directory entry of a rename to disk. The file is already
// replaced by then, so a failure here is not reported.
void SyncDirectory(const std::string& target) {
  std::string dir = DirPrefix(target);
  if (dir.empty()) dir.push_back('.');  // (assigning "." trips a GCC 12 -Wrestrict false positive)
  const int fd = OpenRetry(dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  SyncFd(fd);
  CloseFd(fd);
}

// Rewrites an existing, writable regular file in place, for a directory that
// allows no temporary file. The new bytes are written over the old ones
// before the file is cut to their length, so a kill leaves the file at most
// partly rewritten, never empty.
void RewriteInPlace(const std::string& fileName, const std::string& target,
                    std::string_view bytes) {
  const int fd = OpenRetry(target, O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) throw EFCreateError(fileName);
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    CloseFd(fd);
    throw EFCreateError(fileName);
  }
  int err = WriteAll(fd, bytes);
  if (err == 0) {
    int rc = 0;
    do {
      rc = ::ftruncate(fd, static_cast<off_t>(bytes.size()));
    } while (rc != 0 && errno == EINTR);
    if (rc != 0) err = errno;
  }
  if (err == 0) err = SyncFd(fd);
  const int closeErr = CloseFd(fd);
  if (err == 0) err = closeErr;
  if (err != 0) throw EWriteError();
}

}  // namespace

bool FileExists(const std::string& fileName) {
  struct stat st {};
  return ::stat(fileName.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

std::optional<std::string> ReadWholeFile(const std::string& fileName) {
  // Look before opening: opening a device can have effects of its own.
  struct stat st {};
  if (::stat(fileName.c_str(), &st) != 0) {
    // Nothing there, or only links that lead nowhere or round in a circle:
    // no file bears the name, as FileExists says too.
    if (errno == ENOENT || errno == ENOTDIR || errno == ELOOP) return std::nullopt;
    throw EFOpenError(fileName);
  }
  if (S_ISDIR(st.st_mode)) return std::nullopt;
  if (!S_ISREG(st.st_mode)) throw EFOpenError(fileName);

  // O_NONBLOCK: should the name have become a FIFO meanwhile, the open does
  // not wait for a writer; the fstat below then refuses it.
  const int fd = OpenRetry(fileName, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT || errno == ENOTDIR) return std::nullopt;
    throw EFOpenError(fileName);
  }
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    const bool isDir = S_ISDIR(st.st_mode);
    CloseFd(fd);
    if (isDir) return std::nullopt;
    throw EFOpenError(fileName);
  }

  std::string contents;
  if (st.st_size > 0) contents.reserve(static_cast<std::size_t>(st.st_size));
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      CloseFd(fd);
      throw EFOpenError(fileName);
    }
    if (n == 0) break;
    contents.append(buffer, static_cast<std::size_t>(n));
  }
  CloseFd(fd);
  return contents;
}

void SaveFile(const std::string& fileName, std::string_view bytes) {
  if (fileName.empty()) throw EFCreateError(fileName);

  // A symbolic link stays a link: its final target receives the bytes, and
  // the temporary file is made next to that target so the rename stays
  // within one file system.
  const std::optional<std::string> resolved = ResolveLinks(fileName);
  if (!resolved) throw EFCreateError(fileName);
  const std::string& target = *resolved;

  struct stat st {};
  const bool exists = ::stat(target.c_str(), &st) == 0;
  if (exists) {
    // Refused before anything is written: a directory, a FIFO, a device or a
    // socket of that name; a file nobody may write; a file this user may not
    // write (which also catches a read-only file system and immutable files).
    if (!S_ISREG(st.st_mode) || HasNoWriteBit(st)) throw EFCreateError(fileName);
    if (::faccessat(AT_FDCWD, target.c_str(), W_OK, AT_EACCESS) != 0) {
      throw EFCreateError(fileName);
    }
  } else if (errno != ENOENT) {
    throw EFCreateError(fileName);
  }

  std::string tempName;
  const int fd = CreateTempFile(target, tempName);
  if (fd < 0) {
    const int err = errno;
    if (exists && (err == EACCES || err == EPERM || err == EROFS)) {
      RewriteInPlace(fileName, target, bytes);
      return;
    }
    if (IsDiskFull(err)) throw EWriteError();
    throw EFCreateError(fileName);
  }

  // From here on, every failure removes the temporary file and leaves the
  // target as it was.
  int err = 0;
  bool writeFailed = false;
  if (exists && !CopyOwnerAndMode(fd, st)) {
    err = errno;
  } else {
    err = WriteAll(fd, bytes);
    if (err == 0) err = SyncFd(fd);
    writeFailed = err != 0;
  }
  const int closeErr = CloseFd(fd);
  if (err == 0 && closeErr != 0) {
    err = closeErr;
    writeFailed = true;
  }
  bool renameRefused = false;
  if (err == 0 && ::rename(tempName.c_str(), target.c_str()) != 0) {
    err = errno;
    renameRefused = err == EACCES || err == EPERM;
  }
  if (err != 0) {
    ::unlink(tempName.c_str());
    // A folder with the sticky bit (such as a shared one) lets only the
    // file's owner replace it, yet anyone allowed to write may rewrite it.
    if (exists && renameRefused) {
      RewriteInPlace(fileName, target, bytes);
      return;
    }
    if (writeFailed || IsDiskFull(err)) throw EWriteError();
    throw EFCreateError(fileName);
  }
  SyncDirectory(target);
}

}  // namespace rtl
