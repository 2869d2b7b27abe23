// The system calls of the POSIX file layer (fileio_posix.cpp), reached
// through one table: a test puts a call of its own in the place of any of
// them (one that fails with ENOSPC, EIO, EACCES, EINTR, writes short, a clock
// that a pause moves on at once, ...) and so reaches every error path of a
// read or a save without root and without a special file system. The program
// never changes the table; a call through it costs one indirect jump.
#pragma once

#include <sys/random.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <time.h>
#include <unistd.h>

#include <cstddef>

#include "rtl/save_plan.h"

// The table's calls, listed once: X(Enumerator, result, name, (parameters),
// (arguments), about). `about` says which name a call concerns, for the
// tests' stand-ins: Fd(fd) the name the descriptor was opened under,
// Name(name) the name given, OpenName(name, flags) the same for an open
// (which may create a file without a name), Names(to, from) both names of a
// rename or a link, None() no name (the clock, the pause, the random
// source, the user's identity, the system's figures).
#define ZOR514_POSIX_CALLS(X)                                                                      \
  X(Openat, int, openat, (int dir, const char* name, int flags, mode_t mode),                      \
    (dir, name, flags, mode), OpenName(name, flags))                                               \
  X(Close, int, close, (int fd), (fd), Fd(fd))                                                     \
  X(Pread, ssize_t, pread, (int fd, void* buffer, std::size_t size, off_t offset),                 \
    (fd, buffer, size, offset), Fd(fd))                                                            \
  X(Pwrite, ssize_t, pwrite, (int fd, const void* buffer, std::size_t size, off_t offset),         \
    (fd, buffer, size, offset), Fd(fd))                                                            \
  X(Fsync, int, fsync, (int fd), (fd), Fd(fd))                                                     \
  X(Fstat, int, fstat, (int fd, struct stat* st), (fd, st), Fd(fd))                                \
  X(Fstatat, int, fstatat, (int dir, const char* name, struct stat* st, int flags),                \
    (dir, name, st, flags), Name(name))                                                            \
  X(Readlinkat, ssize_t, readlinkat, (int dir, const char* name, char* buffer, std::size_t size),  \
    (dir, name, buffer, size), Name(name))                                                         \
  X(Renameat, int, renameat, (int fromDir, const char* from, int toDir, const char* to),           \
    (fromDir, from, toDir, to), Names(to, from))                                                   \
  X(Linkat, int, linkat, (int fromDir, const char* from, int toDir, const char* to, int flags),    \
    (fromDir, from, toDir, to, flags), Names(to, from))                                            \
  X(Unlinkat, int, unlinkat, (int dir, const char* name, int flags), (dir, name, flags),           \
    Name(name))                                                                                    \
  X(Getdents64, ssize_t, getdents64, (int fd, void* buffer, std::size_t size), (fd, buffer, size), \
    Fd(fd))                                                                                        \
  X(Fchown, int, fchown, (int fd, uid_t owner, gid_t group), (fd, owner, group), Fd(fd))           \
  X(Fchmod, int, fchmod, (int fd, mode_t mode), (fd, mode), Fd(fd))                                \
  X(Fallocate, int, fallocate, (int fd, int mode, off_t offset, off_t length),                     \
    (fd, mode, offset, length), Fd(fd))                                                            \
  X(Ftruncate, int, ftruncate, (int fd, off_t length), (fd, length), Fd(fd))                       \
  X(Flock, int, flock, (int fd, int operation), (fd, operation), Fd(fd))                           \
  X(Flistxattr, ssize_t, flistxattr, (int fd, char* names, std::size_t size), (fd, names, size),   \
    Fd(fd))                                                                                        \
  X(Fgetxattr, ssize_t, fgetxattr, (int fd, const char* name, void* value, std::size_t size),      \
    (fd, name, value, size), Fd(fd))                                                               \
  X(Fsetxattr, int, fsetxattr,                                                                     \
    (int fd, const char* name, const void* value, std::size_t size, int flags),                    \
    (fd, name, value, size, flags), Fd(fd))                                                        \
  X(ClockGettime, int, clock_gettime, (clockid_t clock, struct timespec * now), (clock, now),      \
    None())                                                                                        \
  X(Nanosleep, int, nanosleep, (const struct timespec* pause, struct timespec* left),              \
    (pause, left), None())                                                                         \
  X(Getrandom, ssize_t, getrandom, (void* buffer, std::size_t size, unsigned flags),               \
    (buffer, size, flags), None())                                                                 \
  X(Geteuid, uid_t, geteuid, (), (), None())                                                       \
  X(Sysconf, long, sysconf, (int name), (name), None())

namespace rtl::posix {

struct SystemCalls {
// The macros paste types and parameter lists, which parentheses would break.
// NOLINTBEGIN(bugprone-macro-parentheses)
#define ZOR514_POSIX_CALL_FIELD(Enumerator, result, name, parameters, arguments, about) \
  result(*name) parameters;
  ZOR514_POSIX_CALLS(ZOR514_POSIX_CALL_FIELD)
#undef ZOR514_POSIX_CALL_FIELD
  // NOLINTEND(bugprone-macro-parentheses)

  // Told each decision a save makes (rtl/save_plan.h), the first and each
  // one made again after a step learnt a new fact, so that tests see which
  // way a save took and why. The program's does nothing.
  void (*decided)(const rtl::plan::Decision& decision);
};

// The operating system's own calls.
extern const SystemCalls kSystemCalls;

// The calls the file layer makes: kSystemCalls, unless a test has put others
// in their place (and puts these back when it ends).
extern SystemCalls calls;

}  // namespace rtl::posix
