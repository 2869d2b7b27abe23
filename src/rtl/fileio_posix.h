// The system calls of the POSIX file layer (fileio_posix.cpp), reached
// through one table: a test puts a call of its own in the place of any of
// them (one that fails with ENOSPC, EIO, EACCES, EINTR, writes short, ...)
// and so reaches every error path of a read or a save without root and
// without a special file system. The program never changes the table; a call
// through it costs one indirect jump.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>

namespace rtl::posix {

struct SystemCalls {
  int (*openat)(int dir, const char* name, int flags, mode_t mode);
  int (*close)(int fd);
  ssize_t (*pread)(int fd, void* buffer, std::size_t size, off_t offset);
  ssize_t (*pwrite)(int fd, const void* buffer, std::size_t size, off_t offset);
  int (*fsync)(int fd);
  int (*fstat)(int fd, struct stat* st);
  int (*fstatat)(int dir, const char* name, struct stat* st, int flags);
  ssize_t (*readlinkat)(int dir, const char* name, char* buffer, std::size_t size);
  int (*renameat)(int fromDir, const char* from, int toDir, const char* to);
  int (*unlinkat)(int dir, const char* name, int flags);
  int (*fchown)(int fd, uid_t owner, gid_t group);
  int (*fchmod)(int fd, mode_t mode);
  int (*fallocate)(int fd, int mode, off_t offset, off_t length);
  int (*ftruncate)(int fd, off_t length);
  int (*flock)(int fd, int operation);
  ssize_t (*flistxattr)(int fd, char* names, std::size_t size);
  ssize_t (*fgetxattr)(int fd, const char* name, void* value, std::size_t size);
  int (*fsetxattr)(int fd, const char* name, const void* value, std::size_t size, int flags);
};

// The operating system's own calls.
extern const SystemCalls kSystemCalls;

// The calls the file layer makes: kSystemCalls, unless a test has put others
// in their place (and puts these back when it ends).
extern SystemCalls calls;

}  // namespace rtl::posix
