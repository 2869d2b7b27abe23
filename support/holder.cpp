#include "support/holder.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <thread>

namespace support {

Holder::Holder(Holds what, const std::filesystem::path& path,
               std::optional<std::chrono::milliseconds> release) {
  int ready[2];
  if (::pipe2(ready, O_CLOEXEC) != 0) return;
  pid_ = ::fork();
  if (pid_ == 0) {
    ::close(ready[0]);
    // A lease's break comes as SIGIO, which would end the child: it is
    // blocked, and waited for where the lease is to be given up.
    sigset_t io;
    sigemptyset(&io);
    sigaddset(&io, SIGIO);
    ::sigprocmask(SIG_BLOCK, &io, nullptr);
    const int fd = ::open(path.c_str(), O_RDONLY | (what == Holds::kFolderLock ? O_DIRECTORY : 0));
    const char* failed = fd < 0 ? "open" : nullptr;
    if (failed == nullptr) {
      const bool held = what == Holds::kReadLease ? ::fcntl(fd, F_SETLEASE, F_RDLCK) == 0
                                                  : ::flock(fd, LOCK_EX) == 0;
      if (!held) failed = what == Holds::kReadLease ? "fcntl(F_SETLEASE)" : "flock";
    }
    // "h" once it holds; otherwise the call that failed and why.
    const std::string said =
        failed == nullptr ? "h" : std::string(failed) + ": " + std::strerror(errno);
    if (::write(ready[1], said.data(), said.size()) < 0 || failed != nullptr) ::_exit(2);
    ::close(ready[1]);
    int signal = 0;
    if (what == Holds::kReadLease && release && ::sigwait(&io, &signal) == 0) {
      std::this_thread::sleep_for(*release);
      ::fcntl(fd, F_SETLEASE, F_UNLCK);
    }
    for (;;) ::pause();
  }
  ::close(ready[1]);
  // The child says "h" once it holds, or why it could not take it.
  std::string said;
  char buffer[256];
  ssize_t got = 0;
  while (pid_ > 0 && (got = ::read(ready[0], buffer, sizeof buffer)) > 0) {
    said.append(buffer, static_cast<std::size_t>(got));
    if (said == "h") break;
  }
  ::close(ready[0]);
  ready_ = said == "h";
  if (!ready_) {
    why_ = pid_ <= 0      ? std::string("fork: ") + std::strerror(errno)
           : said.empty() ? "the child ended without a word"
                          : said;
  }
}

Holder::~Holder() {
  if (pid_ <= 0) return;
  ::kill(pid_, SIGKILL);
  ::waitpid(pid_, nullptr, 0);
}

}  // namespace support
