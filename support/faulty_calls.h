// Failing system calls for the tests of the POSIX file layer. While a
// FaultyCalls object lives, the table of rtl/fileio_posix.h holds its calls:
// each makes the real call, unless one of the object's faults hits it; then
// it fails with that fault's error number, moves fewer bytes, reports a
// changed file status, or succeeds without doing anything. Every call is also
// recorded, so that a test can trace a clean save first and then fail each
// of its steps in turn. With a stopped clock, pauses cost no time: the
// clock moves on by each pause at once, so that a test of a wait sees how
// long the layer would have waited. No root and no special file system is
// needed.
//
// Everything here is in support::posix: Fault, Traced, EveryFaultOf and
// Describe are the generic ones of call_faults.h, for the POSIX table.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <time.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "rtl/fileio_posix.h"
#include "support/call_faults.h"

namespace support::posix {

// The POSIX table, as the generic fault harness sees it.
struct PosixCalls {
  enum class Call {
#define ZOR514_POSIX_CALL_ENUMERATOR(Enumerator, result, name, parameters, arguments, about) \
  k##Enumerator,
    ZOR514_POSIX_CALLS(ZOR514_POSIX_CALL_ENUMERATOR)
#undef ZOR514_POSIX_CALL_ENUMERATOR
  };
  using Char = char;
  using Error = int;
  using Report = struct stat;

  static const char* Name(Call call) {
    static const char* const kNames[] = {
#define ZOR514_POSIX_CALL_NAME(Enumerator, result, name, parameters, arguments, about) #name,
        ZOR514_POSIX_CALLS(ZOR514_POSIX_CALL_NAME)
#undef ZOR514_POSIX_CALL_NAME
    };
    return kNames[static_cast<int>(call)];
  }

  // The errors each call can really give during a read or a save (a short
  // transfer of pread and pwrite aside), for sweeping every step of one.
  static std::vector<int> PlausibleErrors(Call call) {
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
      case Call::kLinkat:
        return {EEXIST, EACCES, EPERM, ENOSPC, EDQUOT, EIO, EMLINK};
      case Call::kUnlinkat:
        return {EIO, EACCES, EBUSY};
      case Call::kGetdents64:
        return {EIO, ENOENT};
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
      case Call::kClockGettime:
        return {};
      case Call::kNanosleep:
        return {EINTR};
      case Call::kGetrandom:
        return {EINTR, ENOSYS};
      case Call::kGeteuid:
      case Call::kSysconf:
        return {};
    }
    return {};
  }

  static bool MovesBytes(Call call) { return call == Call::kPread || call == Call::kPwrite; }

  static std::string ErrorText(int err) { return std::strerror(err); }
};

using Call = PosixCalls::Call;
using Fault = support::Fault<PosixCalls>;
using Traced = support::Traced<PosixCalls>;
using support::StepFault;

using support::Describe;
using support::EveryFaultOf;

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

// The name the calls on an unnamed temporary file (O_TMPFILE) go by, its
// creation included, so that a fault `on` ".tmp" hits every temporary file.
inline constexpr std::string_view kUnnamedTemporary = "(unnamed temporary file).tmp";

class FaultyCalls : public support::CallFaults<PosixCalls> {
 public:
  enum class Clock { kReal, kStopped };

  explicit FaultyCalls(std::vector<Fault> faults = {}, std::optional<StepFault> step = {},
                       Clock clock = Clock::kReal)
      : CallFaults(std::move(faults), step), clockStopped_(clock == Clock::kStopped) {
    if (active_ != nullptr) std::abort();  // one at a time
    active_ = this;
    Real().clock_gettime(CLOCK_MONOTONIC, &now_);
    rtl::posix::calls = {
#define ZOR514_POSIX_FAKE_ENTRY(Enumerator, result, name, parameters, arguments, about) \
  .name = &Fake##Enumerator,
        ZOR514_POSIX_CALLS(ZOR514_POSIX_FAKE_ENTRY)
#undef ZOR514_POSIX_FAKE_ENTRY
            .decided = [](const rtl::plan::Decision& d) { Self().decisions_.push_back(d); },
    };
  }
  ~FaultyCalls() {
    rtl::posix::calls = rtl::posix::kSystemCalls;
    active_ = nullptr;
  }
  FaultyCalls(const FaultyCalls&) = delete;
  FaultyCalls& operator=(const FaultyCalls&) = delete;

  // With the clock stopped: how long the pauses asked for in all.
  std::chrono::nanoseconds Paused() const { return paused_; }

  // The decisions the saves made, in order (rtl/save_plan.h): each save's
  // first, and each one made again after a step learnt a new fact.
  const std::vector<rtl::plan::Decision>& Decisions() const { return decisions_; }
  // The last of them, as "way, reason": the way the last save went.
  std::string LastDecision() const {
    if (decisions_.empty()) return "no decision";
    return std::string(rtl::plan::NameOf(decisions_.back().way)) + ", " +
           rtl::plan::NameOf(decisions_.back().because);
  }

 private:
  using FaultT = Fault;
  template <Call C>
  using Tag = std::integral_constant<Call, C>;

  // Which names a call is about.
  struct About {
    std::string label;       // the name
    std::string otherLabel;  // the other name of a rename or a link
  };
  About Fd(int fd) const {
    const auto found = names_.find(fd);
    return {found == names_.end() ? std::string() : found->second, {}};
  }
  static About Name(const char* name) { return {name, {}}; }
  static About Names(const char* to, const char* from) { return {to, from}; }
  static About None() { return {}; }
  static About OpenName(const char* name, int flags) {
    return {(flags & O_TMPFILE) == O_TMPFILE ? std::string(kUnnamedTemporary) : name, {}};
  }

  static const rtl::posix::SystemCalls& Real() { return rtl::posix::kSystemCalls; }
  static FaultyCalls& Self() { return *active_; }

  // One stand-in per call: asks whether a fault hits it, then acts.
  // NOLINTBEGIN(bugprone-macro-parentheses)
#define ZOR514_POSIX_FAKE(Enumerator, result, name, parameters, arguments, about)         \
  static result Fake##Enumerator parameters {                                             \
    FaultyCalls& self = Self();                                                           \
    const About what = self.about;                                                        \
    FaultT* f = self.Hit(Call::k##Enumerator, what.label, what.otherLabel);               \
    return self.Act(Tag<Call::k##Enumerator>{}, f, Real().name ZOR514_UNPAREN arguments); \
  }
#define ZOR514_UNPAREN(...) __VA_OPT__(, ) __VA_ARGS__
  ZOR514_POSIX_CALLS(ZOR514_POSIX_FAKE)
#undef ZOR514_POSIX_FAKE
#undef ZOR514_UNPAREN
  // NOLINTEND(bugprone-macro-parentheses)

  // Most calls: fail, pretend, or make the real call.
  template <Call C, class R, class... P, class... A>
  R Act(Tag<C>, FaultT* f, R (*real)(P...), A... a) {
    if (f != nullptr && f->err != 0) {
      errno = f->err;
      return R(-1);
    }
    if (f != nullptr && f->pretend) return R(0);
    return real(a...);
  }

  int Act(Tag<Call::kOpenat>, FaultT* f, int (*real)(int, const char*, int, mode_t), int dir,
          const char* name, int flags, mode_t mode) {
    if (f != nullptr && f->err != 0) {
      errno = f->err;
      return -1;
    }
    const int fd = real(dir, name, flags, mode);
    if (fd < 0) return fd;
    names_[fd] = OpenName(name, flags).label;
    struct stat st {};
    if ((flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE) {
      if (Real().fstat(fd, &st) == 0) NoteCreated(st.st_mode & 07777);
    }
    return fd;
  }

  int Act(Tag<Call::kClose>, FaultT* f, int (*real)(int), int fd) {
    names_.erase(fd);
    const int rc = real(fd);  // a failed close still releases the descriptor
    if (f != nullptr && f->err != 0) {
      errno = f->err;
      return -1;
    }
    return rc;
  }

  ssize_t Act(Tag<Call::kPread>, FaultT* f, ssize_t (*real)(int, void*, std::size_t, off_t), int fd,
              void* buffer, std::size_t size, off_t offset) {
    if (f != nullptr && f->err != 0) {
      errno = f->err;
      return -1;
    }
    if (f != nullptr && f->moves) size = std::min(size, *f->moves);
    return real(fd, buffer, size, offset);
  }

  ssize_t Act(Tag<Call::kPwrite>, FaultT* f, ssize_t (*real)(int, const void*, std::size_t, off_t),
              int fd, const void* buffer, std::size_t size, off_t offset) {
    if (f != nullptr && f->err != 0) {
      errno = f->err;
      return -1;
    }
    if (f != nullptr && f->moves) size = std::min(size, *f->moves);
    if (size == 0) return 0;
    return real(fd, buffer, size, offset);
  }

  int Act(Tag<Call::kFstat>, FaultT* f, int (*real)(int, struct stat*), int fd, struct stat* st) {
    if (f != nullptr && f->err != 0) {
      errno = f->err;
      return -1;
    }
    const int rc = real(fd, st);
    if (rc == 0 && f != nullptr && f->edit) f->edit(*st);
    return rc;
  }

  int Act(Tag<Call::kFstatat>, FaultT* f, int (*real)(int, const char*, struct stat*, int), int dir,
          const char* name, struct stat* st, int flags) {
    if (f != nullptr && f->err != 0) {
      errno = f->err;
      return -1;
    }
    const int rc = real(dir, name, st, flags);
    if (rc == 0 && f != nullptr && f->edit) f->edit(*st);
    return rc;
  }

  // The user's identity: what a fault's `edit` makes of the real one, as
  // the st_uid of a status, so that a test may act as another user.
  uid_t Act(Tag<Call::kGeteuid>, FaultT* f, uid_t (*real)()) {
    struct stat st {};
    st.st_uid = real();
    if (f != nullptr && f->edit) f->edit(st);
    return st.st_uid;
  }

  int Act(Tag<Call::kClockGettime>, FaultT* f, int (*real)(clockid_t, struct timespec*),
          clockid_t clock, struct timespec* now) {
    if (f != nullptr && f->err != 0) {
      errno = f->err;
      return -1;
    }
    if (!clockStopped_ || clock != CLOCK_MONOTONIC) return real(clock, now);
    *now = now_;
    return 0;
  }

  int Act(Tag<Call::kNanosleep>, FaultT* f, int (*real)(const struct timespec*, struct timespec*),
          const struct timespec* pause, struct timespec* left) {
    if (f != nullptr && f->err != 0) {
      errno = f->err;
      return -1;
    }
    if (!clockStopped_) return real(pause, left);
    const auto step =
        std::chrono::seconds(pause->tv_sec) + std::chrono::nanoseconds(pause->tv_nsec);
    paused_ += step;
    const long long at = now_.tv_nsec + static_cast<long long>(pause->tv_nsec);
    now_.tv_sec += pause->tv_sec + static_cast<time_t>(at / 1'000'000'000);
    now_.tv_nsec = static_cast<long>(at % 1'000'000'000);
    return 0;
  }

  inline static FaultyCalls* active_ = nullptr;
  std::map<int, std::string> names_;
  bool clockStopped_;
  struct timespec now_ {};
  std::chrono::nanoseconds paused_{0};
  std::vector<rtl::plan::Decision> decisions_;
};

}  // namespace support::posix
