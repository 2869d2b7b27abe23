// A client of an X display that follows programs' top-level windows through
// the server's own notifications, to the moment each is mapped, asks them to
// close as a window manager does, and resizes them: for the start-up
// measurements and the fault tests, which need exact moments rather than
// polling with sleeps.
#pragma once

#include <X11/Xlib.h>
#include <sys/types.h>

#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "support/process.h"

namespace support {

// A mapped top-level window of a program.
struct Mapped {
  Window client = 0;
  Clock::time_point at;
  std::string title;
  Window top = 0;          // the window the server mapped: a window manager's frame, or the client
  bool destroyed = false;  // the server has destroyed `top` since
};

class XClient {
 public:
  explicit XClient(const std::string& display);  // throws std::runtime_error
  ~XClient();
  XClient(const XClient&) = delete;
  XClient& operator=(const XClient&) = delete;

  // The first top-level window the process mapped, waiting up to `timeout`;
  // nothing when it ended, or the time passed, without one. Windows of an
  // earlier process of the same id are not its.
  std::optional<Mapped> WaitMapped(const Process& process, Clock::duration timeout);
  // Every top-level window the process has mapped so far, in order.
  std::vector<Mapped> MappedWindows(const Process& process);
  // Sends WM_DELETE_WINDOW, as a window manager does for the close button;
  // several calls before Flush() reach the server in one write.
  void RequestClose(Window client);
  void Flush();
  // Resizes the client area and waits until the window has that size.
  bool Resize(Window client, int width, int height, Clock::duration timeout);
  // The client area's size now, or nothing when the window is gone.
  std::optional<std::pair<int, int>> ClientSize(Window client);
  // Waits up to `timeout` for the process to end, following the display
  // meanwhile, and reaps it.
  std::optional<Ended> WaitEnded(Process& process, Clock::duration timeout);
  // Drains pending events without waiting.
  void Pump();
  // The windows mapped under the process's id, one a line, each with the
  // moment it was seen against the process's start: for a failure message.
  std::string Describe(const Process& process);

 private:
  void Handle(const XEvent& ev);
  std::vector<Mapped> WindowsOf(const Process& process) const;
  bool PumpUntil(Clock::time_point deadline, int extraFd);
  std::optional<pid_t> PidOf(Window w);
  Window FindClient(Window top, pid_t* pid, int depth);

  Display* dpy_ = nullptr;
  Window root_ = 0;
  Atom netWmPid_ = 0;
  Atom wmProtocols_ = 0;
  Atom wmDelete_ = 0;
  Atom netWmName_ = 0;
  std::map<pid_t, std::vector<Mapped>> mapped_;
};

}  // namespace support
