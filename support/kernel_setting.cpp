#include "support/kernel_setting.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "support/signals.h"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/common_interface_defs.h>
#endif

namespace support {
namespace {

constexpr const char* kLock = "/run/zor514-kernel-settings.lock";
constexpr std::array<const char*, 4> kSettings = {"protected_symlinks", "protected_hardlinks",
                                                  "protected_regular", "protected_fifos"};

std::string SettingPath(const std::string& name) { return "/proc/sys/fs/" + name; }
std::string RecordPath(const std::string& name) { return "/run/zor514-fs." + name + ".was"; }

// The machine-wide lock, held once per process however many settings it
// changes (a second flock of the same file in one process would wait for
// the first).
int lockFd = -1;
int lockHolders = 0;

// Opens `path` for the suite's own use: never through a link, and only a
// file of root's with one name, which nobody else can have put there.
int OpenOwn(const char* path, int flags) {
  const int fd = ::open(path, flags | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return -1;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid() ||
      st.st_nlink != 1) {
    ::close(fd);
    errno = EPERM;
    return -1;
  }
  return fd;
}

void LockMachine() {
  if (lockHolders++ > 0) return;
  lockFd = OpenOwn(kLock, O_RDWR | O_CREAT);
  if (lockFd < 0) {
    --lockHolders;
    throw std::runtime_error(std::string("cannot open ") + kLock + ": " + std::strerror(errno));
  }
  while (::flock(lockFd, LOCK_EX) != 0 && errno == EINTR) {
  }
}

void UnlockMachine() {
  if (--lockHolders > 0) return;
  ::close(lockFd);
  lockFd = -1;
}

// A file's first line, or "" (errno set) when it cannot be read.
std::string ReadLine(const std::string& path, bool own) {
  const int fd = own ? OpenOwn(path.c_str(), O_RDONLY) : ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return "";
  char buffer[64] = {};
  const ssize_t got = ::read(fd, buffer, sizeof buffer - 1);
  ::close(fd);
  std::string line(buffer, got > 0 ? static_cast<std::size_t>(got) : 0);
  return line.substr(0, line.find('\n'));
}

// Writes a value and a line end with calls a signal handler may make.
bool WriteValue(const char* path, const char* value) {
  const int fd = ::open(path, O_WRONLY | O_CLOEXEC);
  if (fd < 0) return false;
  char line[40];
  const std::size_t n = ::strnlen(value, sizeof line - 2);
  std::memcpy(line, value, n);
  line[n] = '\n';
  const bool written = ::write(fd, line, n + 1) == static_cast<ssize_t>(n + 1);
  const int err = errno;
  ::close(fd);
  errno = err;
  return written;
}

// The settings changed now, with the values to put back: plain arrays, so
// that a signal handler can read them.
struct Changed {
  bool active = false;
  char path[64] = {};
  char record[96] = {};
  char value[32] = {};
};
std::array<Changed, kSettings.size()> changed{};

void PutBackAll() {
  for (Changed& c : changed) {
    if (!c.active) continue;
    WriteValue(c.path, c.value);
    ::unlink(c.record);
    c.active = false;
  }
}

// The signals that end a process put the settings back, and so does a
// sanitizer's report.
void PutBackOnEndingSignals() {
  AtSignals({SIGTERM, SIGINT, SIGHUP, SIGQUIT, SIGABRT, SIGSEGV, SIGBUS, SIGFPE, SIGILL},
            PutBackAll);
#if defined(__SANITIZE_ADDRESS__)
  __sanitizer_set_death_callback(PutBackAll);
#endif
}

void Copy(char* to, std::size_t size, const std::string& from) {
  std::strncpy(to, from.c_str(), size - 1);
  to[size - 1] = '\0';
}

}  // namespace

KernelSetting::KernelSetting(const std::string& name) : name_(name), path_(SettingPath(name)) {
  LockMachine();
  lock_ = lockFd;
  // A record left by a run killed while it had the setting changed holds
  // the value the machine had.
  old_ = ReadLine(RecordPath(name_), true);
  if (old_.empty()) old_ = ReadLine(path_, false);
}

KernelSetting::~KernelSetting() {
  if (slot_ >= 0) {
    Changed& c = changed[static_cast<std::size_t>(slot_)];
    WriteValue(c.path, c.value);
    ::unlink(c.record);
    c.active = false;
  }
  UnlockMachine();
}

bool KernelSetting::Set(const std::string& value) {
  if (old_.empty()) return false;
  if (slot_ < 0) {
    for (std::size_t i = 0; i < changed.size() && slot_ < 0; ++i) {
      if (!changed[i].active) slot_ = static_cast<int>(i);
    }
    if (slot_ < 0) {
      errno = ENOSPC;
      return false;
    }
    // The record first, so that whatever ends this process, the value found
    // can be put back.
    const std::string record = RecordPath(name_);
    if (ReadLine(record, true).empty()) {
      const int fd = OpenOwn(record.c_str(), O_WRONLY | O_CREAT | O_TRUNC);
      const std::string line = old_ + "\n";
      if (fd < 0 || ::write(fd, line.data(), line.size()) != static_cast<ssize_t>(line.size())) {
        if (fd >= 0) ::close(fd);
        slot_ = -1;
        return false;
      }
      ::close(fd);
    }
    Changed& c = changed[static_cast<std::size_t>(slot_)];
    Copy(c.path, sizeof c.path, path_);
    Copy(c.record, sizeof c.record, record);
    Copy(c.value, sizeof c.value, old_);
    c.active = true;
    PutBackOnEndingSignals();
  }
  return WriteValue(path_.c_str(), value.c_str());
}

std::string RestoreRecordedKernelSettings() {
  LockMachine();
  std::string out;
  for (const char* name : kSettings) {
    const std::string record = RecordPath(name);
    const std::string was = ReadLine(record, true);
    if (!was.empty()) {
      const bool put = WriteValue(SettingPath(name).c_str(), was.c_str());
      out += std::string("fs.") + name + ": a killed run's change undone, back to " + was +
             (put ? "" : std::string(" (failed: ") + std::strerror(errno) + ")") + "\n";
      if (put) ::unlink(record.c_str());
    }
    out += std::string("fs.") + name + " = " + ReadLine(SettingPath(name), false) + "\n";
  }
  UnlockMachine();
  return out;
}

}  // namespace support
