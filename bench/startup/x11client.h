// Starts programs on an X display and follows their top-level windows to the
// moment each is mapped, asks them to close as a window manager does, and
// reaps them with their peak resident memory. Used by the start-up
// measurements and by the fault tests, which both need exact moments rather
// than polling with sleeps.
#pragma once

#include <X11/Xlib.h>
#include <sys/types.h>

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace zor514x {

using Clock = std::chrono::steady_clock;

// A private X server (Xvfb, on a display number it picks itself, so parallel
// runs never collide) with the openbox window manager on it. Both end with
// the object.
class PrivateDisplay {
 public:
  PrivateDisplay();  // throws std::runtime_error when either does not come up
  ~PrivateDisplay();
  PrivateDisplay(const PrivateDisplay&) = delete;
  PrivateDisplay& operator=(const PrivateDisplay&) = delete;
  const std::string& Name() const { return name_; }

 private:
  pid_t xvfb_ = -1;
  pid_t wm_ = -1;
  std::string name_;
};

// A started program.
struct Child {
  pid_t pid = -1;
  int pidfd = -1;  // readable once the process has ended
  Clock::time_point started;
};

// How a program ended.
struct Ended {
  int status = 0;      // as waitpid gives it
  long peakRssKb = 0;  // ru_maxrss of the process
  double cpuMs = 0;    // its user and system time
  Clock::time_point at;
  bool Exited(int code) const;
  bool Killed() const;
};

// A mapped top-level window of a program.
struct Mapped {
  Window client = 0;
  Clock::time_point at;
  std::string title;
};

class XClient {
 public:
  explicit XClient(const std::string& display);  // throws std::runtime_error
  ~XClient();
  XClient(const XClient&) = delete;
  XClient& operator=(const XClient&) = delete;

  // Starts argv[0] (a path) in `cwd` with DISPLAY set to this display and
  // `env` ("NAME=value") added to the environment. stdout and stderr go to
  // `log` when given, to /dev/null otherwise.
  Child Spawn(const std::vector<std::string>& argv, const std::string& cwd,
              const std::vector<std::string>& env = {}, const std::string& log = "");
  // The first top-level window the child mapped, waiting up to `timeout`.
  std::optional<Mapped> WaitMapped(const Child& child, Clock::duration timeout);
  // Every top-level window the child has mapped so far, in order.
  std::vector<Mapped> MappedWindows(const Child& child);
  // Sends WM_DELETE_WINDOW, as a window manager does for the close button;
  // several calls before Flush() reach the server in one write.
  void RequestClose(Window client);
  void Flush();
  // Resizes the client area and waits until the window has that size.
  bool Resize(Window client, int width, int height, Clock::duration timeout);
  // The client area's size now, or nullopt when the window is gone.
  std::optional<std::pair<int, int>> ClientSize(Window client);
  // Waits up to `timeout` for the child to end and reaps it.
  std::optional<Ended> WaitEnded(Child& child, Clock::duration timeout);
  // SIGKILL, then reaps.
  Ended Kill(Child& child);
  // Drains pending events without waiting.
  void Pump();

 private:
  void Handle(const XEvent& ev);
  bool PumpUntil(Clock::time_point deadline, int extraFd);
  std::optional<pid_t> PidOf(Window w);
  Window FindClient(Window top, pid_t* pid, int depth);

  Display* dpy_ = nullptr;
  Window root_ = 0;
  Atom netWmPid_ = 0;
  Atom wmProtocols_ = 0;
  Atom wmDelete_ = 0;
  Atom netWmName_ = 0;
  Atom utf8_ = 0;
  std::map<pid_t, std::vector<Mapped>> mapped_;
};

}  // namespace zor514x
