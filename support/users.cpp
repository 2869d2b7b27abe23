/*
 * Runs a function in a forked child under another identity and passes its string back through a
 * pipe; failures come back as strings too, so a caller has to look at the text to tell them apart.
 */
#include "support/users.h"

#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string_view>

namespace support {

std::string RunAs(uid_t uid, gid_t gid, const std::function<std::string()>& fn,
                  std::vector<gid_t> groups) {
  int fds[2];
  if (::pipe(fds) != 0) return "pipe failed";
  const pid_t pid = ::fork();
  if (pid < 0) return "fork failed";
  if (pid == 0) {
    ::close(fds[0]);
    std::string out;
    // The user id goes last: once it is no longer root's, the process may not change its groups.
    if (::setgroups(groups.size(), groups.data()) != 0 || ::setgid(gid) != 0 ||
        ::setuid(uid) != 0) {
      out = std::string("cannot drop privileges: ") + std::strerror(errno);
    } else {
      out = fn();
    }
    std::string_view rest = out;
    while (!rest.empty()) {
      const ssize_t n = ::write(fds[1], rest.data(), rest.size());
      if (n <= 0) break;
      rest.remove_prefix(static_cast<std::size_t>(n));
    }
    ::_exit(0);
  }
  ::close(fds[1]);
  // The pipe is drained to its end before waitpid, since a child with more output than the pipe
  // holds would block in write while the parent waited for it.
  std::string out;
  char buf[4096];
  ssize_t n = 0;
  while ((n = ::read(fds[0], buf, sizeof buf)) > 0) out.append(buf, static_cast<std::size_t>(n));
  ::close(fds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return "child failed: " + out;
  return out;
}

std::string RunUnprivileged(const std::function<std::string()>& fn) {
  if (::geteuid() != 0) return fn();
  return RunAs(kNobody, kNobody, fn);
}

}  // namespace support
