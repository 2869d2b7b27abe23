/*
 * Starts child processes, gathers what they write through pipes and records how each ended and
 * what it cost. The constructor starts the child with posix_spawnp, or with clone3 when a
 * particular process id is asked for. The waiting and reading calls go through Drain, which polls
 * the pidfd and both pipes together and calls Reap once the child is gone. Reap fills ended_, and
 * from then on the process must not be waited for again, so callers test ended_ first. Pipes are
 * emptied only while one of these calls runs, so a child that fills one blocks until the next
 * call.
 */
#include "support/process.h"

#include <fcntl.h>
#include <linux/sched.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <map>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace support {
namespace {

// This process's environment with `extra` ("NAME=value") put in.
std::vector<std::string> MergedEnvironment(const std::vector<std::string>& extra) {
  // Keyed by the name before the '=', so an entry of `extra` replaces the inherited one instead of
  // standing beside it, and the last of several with one name wins. An entry without '=' is its
  // own key, as find() gives npos and substr() then takes all of it.
  std::map<std::string, std::string> vars;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string entry(*e);
    vars[entry.substr(0, entry.find('='))] = entry;
  }
  for (const std::string& entry : extra) vars[entry.substr(0, entry.find('='))] = entry;
  std::vector<std::string> merged;
  merged.reserve(vars.size());
  for (auto& [name, entry] : vars) merged.push_back(entry);
  return merged;
}

// The pointers lead into the strings' own buffers, so `strings` must outlive the result and stay
// unchanged. The closing null is how exec and posix_spawn find the end of the array.
std::vector<char*> CStrings(std::vector<std::string>& strings) {
  std::vector<char*> pointers;
  pointers.reserve(strings.size() + 1);
  for (std::string& s : strings) pointers.push_back(s.data());
  pointers.push_back(nullptr);
  return pointers;
}

// Never negative, since poll takes a negative timeout as "wait for ever": a deadline already past
// gives 0. The upper bound of 1000000 ms keeps the count within an int; callers loop, so a longer
// wait just takes several polls.
int MsUntil(Clock::time_point deadline) {
  const auto ms = std::chrono::duration_cast<milliseconds>(deadline - Clock::now()).count();
  return static_cast<int>(std::clamp<long long>(ms, 0, 1000000));
}

// Appends what `fd` has now to `into`; false at its end (or on an error).
bool ReadSome(int fd, std::string& into) {
  char buffer[65536];
  const ssize_t got = read(fd, buffer, sizeof buffer);
  if (got > 0) {
    into.append(buffer, static_cast<std::size_t>(got));
    return true;
  }
  // A read broken off by a signal is not the end, so the caller keeps the descriptor and tries
  // again.
  return got < 0 && errno == EINTR;
}

double CpuMs(const rusage& ru) {
  const auto ms = [](const timeval& t) {
    return static_cast<double>(t.tv_sec) * 1000.0 + static_cast<double>(t.tv_usec) / 1000.0;
  };
  return ms(ru.ru_utime) + ms(ru.ru_stime);
}

// Starts `argv` under process id `wanted` (ProcessOptions::pid), with what
// posix_spawn would give it; the child's own id, or -1 with errno set.
pid_t SpawnUnder(pid_t wanted, char* const* argv, char* const* envp, const ProcessOptions& options,
                 int out, int err) {
  // With no flags set, clone3 acts like fork: the child goes on with its own copy of this memory.
  // SIGCHLD as the exit signal lets a plain wait4 find the child.
  clone_args args{};
  args.exit_signal = SIGCHLD;
  args.set_tid = reinterpret_cast<std::uintptr_t>(&wanted);
  args.set_tid_size = 1;
  const long pid = syscall(SYS_clone3, &args, sizeof args);
  if (pid != 0) return static_cast<pid_t>(pid);
  // The child: only calls that are safe after a fork.
  const int null = open("/dev/null", O_RDWR);
  dup2(null, 0);
  if (!options.log.empty()) {
    const int log = open(options.log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    dup2(log, 1);
    dup2(log, 2);
  } else if (options.output == Output::kDiscard) {
    dup2(null, 1);
    dup2(null, 2);
  } else if (options.output == Output::kCapture) {
    dup2(out, 1);
    dup2(err, 2);
  }
  // Comes after descriptors 0 to 2 are set, so that passFdAs may also name one of them. The copy
  // made by dup2 stays open across exec even when the original is close-on-exec.
  if (options.passFd >= 0) dup2(options.passFd, options.passFdAs);
  if (options.ownGroup) setpgid(0, 0);
  // The folder changes after the log is opened, so a relative log path counts from this process's
  // folder, as with the file actions in the constructor.
  if (!options.cwd.empty() && chdir(options.cwd.c_str()) != 0) _exit(127);
  execvpe(argv[0], argv, envp);
  // _exit rather than exit: the child holds copies of the parent's stdio buffers and exit
  // handlers, which must not run twice.
  _exit(127);
}

}  // namespace

// An exit with 3 gives 3, and an end by SIGKILL (9) gives 128 + 9 = 137. A program may also exit
// with 137 itself; Killed() tells the two apart.
int Ended::Code() const { return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status); }
bool Ended::Exited(int code) const { return WIFEXITED(status) && WEXITSTATUS(status) == code; }
bool Ended::Killed() const { return WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL; }

Process::Process(const std::vector<std::string>& argv, const ProcessOptions& options)
    : ownGroup_(options.ownGroup) {
  std::vector<std::string> args = argv;
  std::vector<std::string> vars = MergedEnvironment(options.env);
  std::vector<char*> cArgs = CStrings(args);
  std::vector<char*> cVars = CStrings(vars);
  int out[2] = {-1, -1};
  int err[2] = {-1, -1};
  // Close-on-exec keeps the pipe ends out of programs started later. A write end held open by
  // another process would keep the reader from ever seeing the end of the output.
  if (options.output == Output::kCapture &&
      (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0)) {
    throw std::runtime_error("pipe failed");
  }
  // The child carries these actions out in the order they are added: descriptor 1 must be open
  // before it is copied to 2, and the change of folder comes last.
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  if (!options.log.empty()) {
    posix_spawn_file_actions_addopen(&actions, 1, options.log.c_str(),
                                     O_WRONLY | O_CREAT | O_APPEND, 0644);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
  } else if (options.output == Output::kDiscard) {
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  } else if (options.output == Output::kCapture) {
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err[1], 2);
  }
  if (options.passFd >= 0) {
    posix_spawn_file_actions_adddup2(&actions, options.passFd, options.passFdAs);
  }
  if (!options.cwd.empty()) posix_spawn_file_actions_addchdir_np(&actions, options.cwd.c_str());
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  if (options.ownGroup) {
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
    // Group 0 means a new group whose id is the child's own, which is why kill() on -pid_ reaches
    // it.
    posix_spawnattr_setpgroup(&attributes, 0);
  }
  started_ = Clock::now();
  int error = 0;
  if (options.pid > 0) {
    pid_ = SpawnUnder(options.pid, cArgs.data(), cVars.data(), options, out[1], err[1]);
    error = pid_ < 0 ? errno : 0;
  } else {
    error = posix_spawnp(&pid_, cArgs[0], &actions, &attributes, cArgs.data(), cVars.data());
  }
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  // The child has its own copies by now. Were these kept open, the pipes would never report their
  // end.
  for (const int fd : {out[1], err[1]}) {
    if (fd >= 0) close(fd);
  }
  out_ = out[0];
  err_ = err[0];
  // The destructor does not run when the constructor throws, so the read ends are closed here.
  if (error != 0) {
    pid_ = -1;
    for (const int fd : {out_, err_}) {
      if (fd >= 0) close(fd);
    }
    throw std::runtime_error("cannot start " + argv[0] + ": " + std::strerror(error));
  }
  pidfd_ = static_cast<int>(syscall(SYS_pidfd_open, pid_, 0));
}

Process::~Process() {
  // The group outlives its leader while anything it started still runs.
  if (ownGroup_ && pid_ > 0) kill(-pid_, SIGKILL);
  if (pid_ > 0 && !ended_) Kill();
  for (const int fd : {pidfd_, out_, err_}) {
    if (fd >= 0) close(fd);
  }
}

// Blocks until the child has ended, so it is called only once the end has been seen or SIGKILL
// sent. wait4 also gives the resource use of this one child.
void Process::Reap() {
  Ended e;
  rusage ru{};
  while (wait4(pid_, &e.status, 0, &ru) < 0 && errno == EINTR) {
  }
  e.at = Clock::now();
  e.peakRssKb = ru.ru_maxrss;
  e.cpuMs = CpuMs(ru);
  ended_ = e;
}

// Reads what the pipes have until `timeout`, or until the process has ended
// (then reaps it) and its pipes have nothing more for now.
void Process::Drain(milliseconds timeout) {
  Clock::time_point deadline = Clock::now() + timeout;
  for (;;) {
    const bool running = !ended_;
    // poll skips negative descriptors, so a closed pipe or an ended process simply drops out.
    pollfd fds[3] = {{running ? pidfd_ : -1, POLLIN, 0}, {out_, POLLIN, 0}, {err_, POLLIN, 0}};
    // Without a pidfd (an old kernel) the end is looked for every 20 ms.
    int wait = 0;
    if (running) wait = pidfd_ < 0 ? std::min(MsUntil(deadline), 20) : MsUntil(deadline);
    const int ready = poll(fds, 3, wait);
    if (ready < 0 && errno != EINTR) return;
    for (int i = 1; i < 3; ++i) {
      // A pipe whose writers are gone and which is empty may report POLLHUP alone; the read then
      // returns 0 and the descriptor is closed.
      if (fds[i].fd < 0 || (fds[i].revents & (POLLIN | POLLHUP)) == 0) continue;
      int& fd = i == 1 ? out_ : err_;
      if (!ReadSome(fd, i == 1 ? outText_ : errText_)) {
        close(fd);
        fd = -1;
      }
    }
    if (running) {
      siginfo_t info{};
      // WNOWAIT leaves the child to be reaped, so Reap can still get its status. `info` starts
      // zeroed, so si_pid matches only when the child has really ended.
      const bool gone = pidfd_ >= 0 ? (fds[0].revents & POLLIN) != 0
                                    : waitid(P_PID, static_cast<id_t>(pid_), &info,
                                             WEXITED | WNOHANG | WNOWAIT) == 0 &&
                                          info.si_pid == pid_;
      if (gone) {
        Reap();
        // What it wrote last is still read, for a moment at the most.
        deadline = std::max(deadline, Clock::now() + 1s);
        // Skips the deadline test below: even with a timeout of 0, output written just before the
        // end gets another round.
        continue;
      }
    } else if (ready <= 0) {
      return;
    }
    if (Clock::now() >= deadline) return;
  }
}

const std::optional<Ended>& Process::WaitEnded(milliseconds timeout) {
  if (!ended_) Drain(timeout);
  return ended_;
}

std::optional<int> Process::Wait(milliseconds timeout) {
  const std::optional<Ended>& e = WaitEnded(timeout);
  if (!e) return std::nullopt;
  return e->Code();
}

// A timeout of 0 still polls once, so an end that has already come is noticed and reaped here.
bool Process::Running() { return !WaitEnded(0ms).has_value(); }

void Process::Stop(milliseconds grace) {
  if (!Running()) return;
  // Only the process itself is asked to end, not its group; Kill() reaches the group if the grace
  // runs out.
  kill(pid_, SIGTERM);
  if (!WaitEnded(grace)) Kill();
}

const Ended& Process::Kill() {
  if (!ended_) {
    kill(ownGroup_ ? -pid_ : pid_, SIGKILL);
    Reap();
  }
  return *ended_;
}

std::string Process::ReadLine(milliseconds timeout) {
  const Clock::time_point deadline = Clock::now() + timeout;
  while (outText_.find('\n') == std::string::npos && out_ >= 0 && Clock::now() < deadline) {
    // Drain does not return early for a line, so it is called in slices of 50 ms at most.
    Drain(std::min<milliseconds>(std::chrono::duration_cast<milliseconds>(deadline - Clock::now()),
                                 50ms));
  }
  const std::size_t end = outText_.find('\n');
  // An unfinished line stays in outText_ for a later call. An empty line also comes back as "".
  if (end == std::string::npos) return {};
  std::string line = outText_.substr(0, end);
  outText_.erase(0, end + 1);
  return line;
}

std::string Process::Out() {
  Drain(0ms);
  return outText_;
}

std::string Process::Errors() {
  Drain(0ms);
  return errText_;
}

ToolResult RunTool(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                   const std::string& cwd) {
  Process tool(argv, {.env = env, .cwd = cwd, .output = Output::kCapture});
  ToolResult result;
  // When the 20 s pass, the code is -1, `out` holds what came so far, and the tool is killed as
  // `tool` goes out of scope.
  const std::optional<int> code = tool.Wait(20s);
  result.out = tool.Out();
  result.exitCode = code.value_or(-1);
  return result;
}

std::string ReadLine(int fd, milliseconds timeout) {
  const Clock::time_point deadline = Clock::now() + timeout;
  std::string line;
  for (;;) {
    pollfd ready{fd, POLLIN, 0};
    char c = 0;
    // Reads one byte at a time, so that nothing after the line feed is taken from `fd`.
    if (poll(&ready, 1, MsUntil(deadline)) <= 0 || read(fd, &c, 1) != 1 || c == '\n') return line;
    line += c;
  }
}

bool WaitFor(const std::function<bool()>& done, milliseconds timeout) {
  const auto end = Clock::now() + timeout;
  for (;;) {
    // Asked before the clock is looked at, so `done` runs at least once even with a timeout of 0.
    if (done()) return true;
    if (Clock::now() >= end) return false;
    std::this_thread::sleep_for(50ms);
  }
}

}  // namespace support
