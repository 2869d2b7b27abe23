#include "support/holder.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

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
    const bool held = fd >= 0 && (what == Holds::kReadLease ? ::fcntl(fd, F_SETLEASE, F_RDLCK) == 0
                                                            : ::flock(fd, LOCK_EX) == 0);
    if (!held || ::write(ready[1], "h", 1) != 1) ::_exit(2);
    ::close(ready[1]);
    int signal = 0;
    if (what == Holds::kReadLease && release && ::sigwait(&io, &signal) == 0) {
      std::this_thread::sleep_for(*release);
      ::fcntl(fd, F_SETLEASE, F_UNLCK);
    }
    for (;;) ::pause();
  }
  ::close(ready[1]);
  // The child says "h" once it holds; a child that could not take it ends
  // without a word.
  char c = 0;
  ready_ = pid_ > 0 && ::read(ready[0], &c, 1) == 1 && c == 'h';
  ::close(ready[0]);
}

Holder::~Holder() {
  if (pid_ <= 0) return;
  ::kill(pid_, SIGKILL);
  ::waitpid(pid_, nullptr, 0);
}

}  // namespace support
