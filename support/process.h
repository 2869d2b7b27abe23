// Child processes of the tests and benchmarks: the program under test, the
// tools that stand in for a user's hands and eyes, the servers of a private
// desktop. A process is killed and reaped when its object goes, if it still
// runs; its end is seen at once through a pidfd, and reaped with what it cost.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace support {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// How a process ended.
struct Ended {
  int status = 0;      // as waitpid gives it
  long peakRssKb = 0;  // ru_maxrss of the process
  double cpuMs = 0;    // its user and system time
  Clock::time_point at;
  // The exit code, or 128 + the signal that ended it (as a shell tells it).
  int Code() const;
  bool Exited(int code) const;
  bool Killed() const;  // by SIGKILL
};

// Where a process's standard output and error go.
enum class Output {
  kInherit,  // this process's own (a test's log)
  kDiscard,  // /dev/null
  kCapture,  // pipes, read with ReadLine(), Out() and Errors()
};

struct ProcessOptions {
  std::vector<std::string> env{};  // "NAME=value", added to (or replacing) this process's
  std::string cwd{};               // the working directory; empty: this process's
  Output output = Output::kDiscard;
  std::string log{};      // when set, standard output and error are appended to this file
  int passFd = -1;        // a descriptor of ours the process gets...
  int passFdAs = -1;      // ...under this number
  bool ownGroup = false;  // leads a process group, all of which is killed with the object
  // Started under this process id, as the kernel hands out a freed one again
  // (clone3 with set_tid: needs root, and the id free). 0: any.
  pid_t pid = 0;
};

class Process {
 public:
  // Starts argv[0] (searched in PATH); throws std::runtime_error when it cannot.
  explicit Process(const std::vector<std::string>& argv, const ProcessOptions& options = {});
  ~Process();
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;

  pid_t Pid() const { return pid_; }
  // Readable once the process has ended.
  int PidFd() const { return pidfd_; }
  // Just before it was started.
  Clock::time_point Started() const { return started_; }

  // How it ended, once it has within `timeout`; nothing while it runs.
  const std::optional<Ended>& WaitEnded(milliseconds timeout);
  // Its exit code (Ended::Code) once it has ended within `timeout`.
  std::optional<int> Wait(milliseconds timeout);
  bool Running();
  // Asks it to end (SIGTERM) and waits up to `grace`; then kills it.
  void Stop(milliseconds grace = 5s);
  // SIGKILL (to its whole group when it leads one), then reaps it.
  const Ended& Kill();

  // With Output::kCapture: the next line of its output, waiting up to
  // `timeout` ("" when none came), and all it wrote so far.
  std::string ReadLine(milliseconds timeout);
  std::string Out();
  std::string Errors();

 private:
  void Drain(milliseconds timeout);
  void Reap();

  pid_t pid_ = -1;
  int pidfd_ = -1;
  bool ownGroup_ = false;
  Clock::time_point started_;
  std::optional<Ended> ended_;
  int out_ = -1;
  int err_ = -1;
  std::string outText_;
  std::string errText_;
};

// Runs a tool to its end (20 s at most) with `env` added to this process's
// environment: its exit code (-1 when it did not end) and standard output.
struct ToolResult {
  int exitCode = -1;
  std::string out;
};
ToolResult RunTool(const std::vector<std::string>& argv, const std::vector<std::string>& env = {},
                   const std::string& cwd = {});

// A line from `fd` (a pipe a server writes its address or number to),
// without its line feed, waiting up to `timeout`; what came by then otherwise.
std::string ReadLine(int fd, milliseconds timeout);

// Polls `done` every 50 ms until it holds or `timeout` passes; its last answer.
bool WaitFor(const std::function<bool()>& done, milliseconds timeout = 20s);

}  // namespace support
