// Failing system calls for the tests of the POSIX file layer. While a
// FaultyCalls object lives, the table of rtl/fileio_posix.h holds its calls:
// each makes the real call, unless one of the object's faults hits it; then
// it fails with that fault's error number, moves fewer bytes, reports a
// changed file status, or succeeds without doing anything. Every call is also
// recorded, so that a test can trace a clean save first and then fail each
// of its steps in turn. No root and no special file system is needed.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "rtl/fileio_posix.h"

namespace rtl_test {

// The calls of the table, one for each of its entries.
enum class Call {
  kOpenat,
  kClose,
  kPread,
  kPwrite,
  kFsync,
  kFstat,
  kFstatat,
  kReadlinkat,
  kRenameat,
  kUnlinkat,
  kFchown,
  kFchmod,
  kFallocate,
  kFtruncate,
  kFlock,
  kFlistxattr,
  kFgetxattr,
  kFsetxattr,
};

inline const char* CallName(Call call) {
  static const char* const kNames[] = {
      "openat",    "close",      "pread",    "pwrite",     "fsync",     "fstat",
      "fstatat",   "readlinkat", "renameat", "unlinkat",   "fchown",    "fchmod",
      "fallocate", "ftruncate",  "flock",    "flistxattr", "fgetxattr", "fsetxattr",
  };
  return kNames[static_cast<int>(call)];
}

// The errors each call can really give during a read or a save (a short
// transfer of pread and pwrite aside), for sweeping every step of one.
inline std::vector<int> PlausibleErrors(Call call) {
  switch (call) {
    case Call::kOpenat:
      return {EACCES, EPERM, ENOSPC, EDQUOT, EIO, EINTR, EMFILE, EROFS};
    case Call::kClose:
    case Call::kPread:
      return {EIO, EINTR};
    case Call::kPwrite:
      return {ENOSPC, EDQUOT, EIO, EINTR, EFBIG};
    case Call::kFsync:
      return {EIO, EINTR, EINVAL, ENOSPC, EDQUOT};
    case Call::kFstat:
      return {EIO, EOVERFLOW};
    case Call::kFstatat:
      return {EACCES, EIO, ENOMEM};
    case Call::kReadlinkat:
      return {EIO, EACCES};
    case Call::kRenameat:
      return {EACCES, EPERM, EBUSY, EXDEV, ENOSPC, EDQUOT, EIO, EROFS};
    case Call::kUnlinkat:
      return {EIO, EACCES, EBUSY};
    case Call::kFchown:
      return {EPERM};
    case Call::kFchmod:
      return {EPERM, EIO, EROFS};
    case Call::kFallocate:
      return {ENOSPC, EDQUOT, EOPNOTSUPP, EINTR, EIO, EFBIG};
    case Call::kFtruncate:
      return {EIO, EINTR, EFBIG, EPERM};
    case Call::kFlock:
      return {EINTR, ENOLCK};
    case Call::kFlistxattr:
      return {ENOTSUP, EIO, ERANGE};
    case Call::kFgetxattr:
      return {EIO, ERANGE, ENODATA};
    case Call::kFsetxattr:
      return {EPERM, ENOTSUP, ENOSPC, EDQUOT, EIO};
  }
  return {};
}

// What one fault does, and to which calls.
struct Fault {
  Call call;
  int err = 0;  // the call fails with this error number; 0: see `moves`, `edit`, `pretend`
  // Only calls about a name ending so: the name given, either name of a
  // rename, or for a call on a descriptor the name it was opened under.
  std::string_view on = {};
  int nth = 1;    // the first of the matching calls that it hits
  int times = 1;  // how many matching calls in a row it hits; 0: all from the nth on
  std::optional<std::size_t> moves = {};        // pread, pwrite: at most this many bytes
  std::function<void(struct stat&)> edit = {};  // fstat, fstatat: what they report instead
  bool pretend = false;                         // succeeds without making the call
  int seen = 0;                                 // matching calls so far
  int hits = 0;                                 // calls it hit

  Fault Nth(int n) const {
    Fault f = *this;
    f.nth = n;
    return f;
  }
  Fault Times(int n) const {
    Fault f = *this;
    f.times = n;
    return f;
  }
  Fault Always() const { return Times(0); }
};

// The call fails with `err`.
inline Fault Fails(Call call, int err, std::string_view on = {}) {
  return {.call = call, .err = err, .on = on};
}
// The call moves at most `bytes` bytes.
inline Fault Moves(Call call, std::size_t bytes, std::string_view on = {}) {
  return {.call = call, .on = on, .moves = bytes};
}
// The status call reports what `edit` makes of the real answer.
inline Fault Reports(Call call, std::function<void(struct stat&)> edit, std::string_view on = {}) {
  return {.call = call, .on = on, .edit = std::move(edit)};
}
// The call succeeds without being made.
inline Fault Pretends(Call call, std::string_view on = {}) {
  return {.call = call, .on = on, .pretend = true};
}

// A call as it was made.
struct Traced {
  Call call;
  std::string name;    // as Fault::on matches it
  mode_t created = 0;  // openat of a new file: its permission bits just after creation
};

// A fault at the `step`-th call of any kind (counting from 1): one of the
// errors that call can give, picked by `choice`; for pread and pwrite, one
// choice past their errors moves a single byte instead.
struct StepFault {
  std::size_t step;
  unsigned choice;
};

class FaultyCalls {
 public:
  explicit FaultyCalls(std::vector<Fault> faults = {}, std::optional<StepFault> step = {})
      : faults_(std::move(faults)), step_(step) {
    if (active_ != nullptr) std::abort();  // one at a time
    active_ = this;
    rtl::posix::calls = {
        .openat = &Openat,
        .close = &Close,
        .pread = &Pread,
        .pwrite = &Pwrite,
        .fsync = [](int fd) { return Simple(Call::kFsync, fd, [&] { return Real().fsync(fd); }); },
        .fstat = &Fstat,
        .fstatat = &Fstatat,
        .readlinkat =
            [](int dir, const char* name, char* buffer, std::size_t size) {
              return Named(Call::kReadlinkat, name, ssize_t{-1},
                           [&] { return Real().readlinkat(dir, name, buffer, size); });
            },
        .renameat = &Renameat,
        .unlinkat =
            [](int dir, const char* name, int flags) {
              return Named(Call::kUnlinkat, name, -1,
                           [&] { return Real().unlinkat(dir, name, flags); });
            },
        .fchown =
            [](int fd, uid_t owner, gid_t group) {
              return Simple(Call::kFchown, fd, [&] { return Real().fchown(fd, owner, group); });
            },
        .fchmod =
            [](int fd, mode_t mode) {
              return Simple(Call::kFchmod, fd, [&] { return Real().fchmod(fd, mode); });
            },
        .fallocate =
            [](int fd, int mode, off_t offset, off_t length) {
              return Simple(Call::kFallocate, fd,
                            [&] { return Real().fallocate(fd, mode, offset, length); });
            },
        .ftruncate =
            [](int fd, off_t length) {
              return Simple(Call::kFtruncate, fd, [&] { return Real().ftruncate(fd, length); });
            },
        .flock =
            [](int fd, int operation) {
              return Simple(Call::kFlock, fd, [&] { return Real().flock(fd, operation); });
            },
        .flistxattr =
            [](int fd, char* names, std::size_t size) {
              return Simple(Call::kFlistxattr, fd,
                            [&] { return Real().flistxattr(fd, names, size); });
            },
        .fgetxattr =
            [](int fd, const char* name, void* value, std::size_t size) {
              return Simple(Call::kFgetxattr, fd,
                            [&] { return Real().fgetxattr(fd, name, value, size); });
            },
        .fsetxattr =
            [](int fd, const char* name, const void* value, std::size_t size, int flags) {
              return Simple(Call::kFsetxattr, fd,
                            [&] { return Real().fsetxattr(fd, name, value, size, flags); });
            },
    };
  }
  ~FaultyCalls() {
    rtl::posix::calls = rtl::posix::kSystemCalls;
    active_ = nullptr;
  }
  FaultyCalls(const FaultyCalls&) = delete;
  FaultyCalls& operator=(const FaultyCalls&) = delete;

  const std::vector<Traced>& Trace() const { return trace_; }

  // The fault the StepFault became, once its step was reached.
  const std::optional<Fault>& StepHit() const { return stepHit_; }

  // The faults that hit no call: a test whose fault never fired tested nothing.
  std::vector<std::string> Missed() const {
    std::vector<std::string> missed;
    for (const Fault& f : faults_) {
      if (f.hits == 0)
        missed.push_back(std::string(CallName(f.call)) + " on \"" + std::string(f.on) + "\" #" +
                         std::to_string(f.nth));
    }
    return missed;
  }

 private:
  static const rtl::posix::SystemCalls& Real() { return rtl::posix::kSystemCalls; }
  static FaultyCalls& Self() { return *active_; }

  std::string NameOf(int fd) const {
    const auto found = names_.find(fd);
    return found == names_.end() ? std::string() : found->second;
  }

  // Records the call and answers the fault that hits it, if any.
  Fault* Hit(Call call, std::string_view name, std::string_view otherName = {}) {
    trace_.push_back({call, std::string(name)});
    if (step_ && trace_.size() == step_->step) {
      const std::vector<int> errors = PlausibleErrors(call);
      const bool transfer = call == Call::kPread || call == Call::kPwrite;
      const unsigned choice = step_->choice % (errors.size() + (transfer ? 1 : 0));
      stepHit_ = choice < errors.size() ? Fault{.call = call, .err = errors[choice]}
                                        : Fault{.call = call, .moves = 1};
      stepHit_->hits = 1;
      return &*stepHit_;
    }
    Fault* hit = nullptr;
    for (Fault& f : faults_) {
      if (f.call != call) continue;
      if (!name.ends_with(f.on) && !(otherName.size() > 0 && otherName.ends_with(f.on))) continue;
      ++f.seen;
      if (hit == nullptr && f.seen >= f.nth && (f.times == 0 || f.seen < f.nth + f.times)) {
        ++f.hits;
        hit = &f;
      }
    }
    return hit;
  }

  // A call about a name that answers `failed` on failure.
  template <class R, class Make>
  static R Named(Call call, const char* name, R failed, Make make) {
    if (Fault* f = Self().Hit(call, name)) {
      if (f->err != 0) {
        errno = f->err;
        return failed;
      }
      if (f->pretend) return R{0};
    }
    return make();
  }

  // A call on a descriptor that answers -1 on failure.
  template <class Make>
  static auto Simple(Call call, int fd, Make make) -> decltype(make()) {
    using R = decltype(make());
    if (Fault* f = Self().Hit(call, Self().NameOf(fd))) {
      if (f->err != 0) {
        errno = f->err;
        return R{-1};
      }
      if (f->pretend) return R{0};
    }
    return make();
  }

  static int Openat(int dir, const char* name, int flags, mode_t mode) {
    FaultyCalls& self = Self();
    if (Fault* f = self.Hit(Call::kOpenat, name); f != nullptr && f->err != 0) {
      errno = f->err;
      return -1;
    }
    const std::size_t traced = self.trace_.size() - 1;
    const int fd = Real().openat(dir, name, flags, mode);
    if (fd < 0) return fd;
    self.names_[fd] = name;
    struct stat st {};
    if ((flags & O_CREAT) != 0 && Real().fstat(fd, &st) == 0) {
      self.trace_[traced].created = st.st_mode & 07777;
    }
    return fd;
  }

  static int Close(int fd) {
    FaultyCalls& self = Self();
    Fault* f = self.Hit(Call::kClose, self.NameOf(fd));
    self.names_.erase(fd);
    const int rc = Real().close(fd);  // a failed close still releases the descriptor
    if (f != nullptr && f->err != 0) {
      errno = f->err;
      return -1;
    }
    return rc;
  }

  static ssize_t Pread(int fd, void* buffer, std::size_t size, off_t offset) {
    if (Fault* f = Self().Hit(Call::kPread, Self().NameOf(fd))) {
      if (f->err != 0) {
        errno = f->err;
        return -1;
      }
      if (f->moves) size = std::min(size, *f->moves);
    }
    return Real().pread(fd, buffer, size, offset);
  }

  static ssize_t Pwrite(int fd, const void* buffer, std::size_t size, off_t offset) {
    if (Fault* f = Self().Hit(Call::kPwrite, Self().NameOf(fd))) {
      if (f->err != 0) {
        errno = f->err;
        return -1;
      }
      if (f->moves) size = std::min(size, *f->moves);
      if (size == 0) return 0;
    }
    return Real().pwrite(fd, buffer, size, offset);
  }

  static int Fstat(int fd, struct stat* st) {
    Fault* f = Self().Hit(Call::kFstat, Self().NameOf(fd));
    if (f != nullptr && f->err != 0) {
      errno = f->err;
      return -1;
    }
    const int rc = Real().fstat(fd, st);
    if (rc == 0 && f != nullptr && f->edit) f->edit(*st);
    return rc;
  }

  static int Fstatat(int dir, const char* name, struct stat* st, int flags) {
    Fault* f = Self().Hit(Call::kFstatat, name);
    if (f != nullptr && f->err != 0) {
      errno = f->err;
      return -1;
    }
    const int rc = Real().fstatat(dir, name, st, flags);
    if (rc == 0 && f != nullptr && f->edit) f->edit(*st);
    return rc;
  }

  static int Renameat(int fromDir, const char* from, int toDir, const char* to) {
    if (Fault* f = Self().Hit(Call::kRenameat, to, from)) {
      if (f->err != 0) {
        errno = f->err;
        return -1;
      }
      if (f->pretend) return 0;
    }
    return Real().renameat(fromDir, from, toDir, to);
  }

  inline static FaultyCalls* active_ = nullptr;
  std::vector<Fault> faults_;
  std::optional<StepFault> step_;
  std::optional<Fault> stepHit_;
  std::vector<Traced> trace_;
  std::map<int, std::string> names_;
};

}  // namespace rtl_test
