// Xvfb, openbox and the programs under test, followed through the X server's
// own notifications: a window counts as mapped when the server reports the
// MapNotify of its top-level frame, and a process as ended when its pidfd
// becomes readable.
#include "x11client.h"

#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <thread>

namespace zor514x {
namespace {

// Windows vanish while we look at them (a program ends); that is not an error here.
int IgnoreXError(Display* /*dpy*/, XErrorEvent* /*ev*/) { return 0; }

// A negative timeout would make poll wait without limit, so a deadline that has just passed
// becomes 0. Parts of a millisecond are cut off: with 0.4 ms left the result is 0, poll returns at
// once and the caller's loop checks the clock again.
int Ms(Clock::duration d) {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
  return ms < 0 ? 0 : static_cast<int>(ms);
}

// Sends the child's output where it is wanted and starts argv; never returns.
[[noreturn]] void ExecChild(const std::vector<std::string>& argv, const std::string& log) {
  // Opened for reading and writing because this one descriptor serves as standard input and, when
  // no log is named, as both outputs.
  const int devnull = ::open("/dev/null", O_RDWR);
  const int out = log.empty() ? devnull : ::open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
  ::dup2(devnull, 0);
  ::dup2(out, 1);
  ::dup2(out, 2);
  // The pointers borrow the characters of argv, which stay valid until exec replaces the process
  // image. execvp finds the end of the list by the null pointer pushed last.
  std::vector<char*> args;
  args.reserve(argv.size() + 1);
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  ::execvp(args[0], args.data());
  ::_exit(127);
}

// An empty display leaves DISPLAY as inherited. keepFd names a close-on-exec descriptor the helper
// must still hold after exec: the flag is cleared in the child only, so the parent's copy keeps
// it. -1 means there is none.
pid_t StartHelper(const std::vector<std::string>& argv, const std::string& display, int keepFd) {
  const pid_t pid = ::fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    if (!display.empty()) ::setenv("DISPLAY", display.c_str(), 1);
    if (keepFd >= 0) ::fcntl(keepFd, F_SETFD, 0);
    ExecChild(argv, "");
  }
  return pid;
}

// Blocks until the helper has ended and is reaped. The guard matters because kill gives pid 0 and
// negative values a wider meaning: 0 signals the caller's whole process group.
void StopHelper(pid_t pid) {
  if (pid <= 0) return;
  ::kill(pid, SIGTERM);
  int status = 0;
  ::waitpid(pid, &status, 0);
}

// User and system time of a reaped process.
double CpuMs(const rusage& ru) {
  // For example, 1 s and 250000 us give 1000 + 250 = 1250 ms.
  const auto ms = [](const timeval& t) {
    return static_cast<double>(t.tv_sec) * 1000.0 + static_cast<double>(t.tv_usec) / 1000.0;
  };
  return ms(ru.ru_utime) + ms(ru.ru_stime);
}

}  // namespace

// A process ended by a signal matches no exit code, not even 0.
bool Ended::Exited(int code) const { return WIFEXITED(status) && WEXITSTATUS(status) == code; }
bool Ended::Killed() const { return WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL; }

// The order is fixed: Xvfb picks a free display number and reports it through the pipe, and only
// then can openbox and the probing connection be given a name. Each failure stops the helpers
// already started, because the destructor does not run for an object whose constructor throws.
PrivateDisplay::PrivateDisplay() {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  xvfb_ = StartHelper({"Xvfb", "-displayfd", std::to_string(fds[1]), "-screen", "0", "1280x1024x24",
                       "-nolisten", "tcp"},
                      "", fds[1]);
  ::close(fds[1]);
  // Collects digits up to the newline, waiting at most 20 s for each byte. The parent has closed
  // its own write end by now, so if Xvfb dies the read reports end of file instead of waiting out
  // the timeout.
  std::string number;
  pollfd p{fds[0], POLLIN, 0};
  while (::poll(&p, 1, 20000) > 0) {
    char c = 0;
    if (::read(fds[0], &c, 1) != 1 || c == '\n') break;
    number += c;
  }
  ::close(fds[0]);
  if (number.empty()) {
    StopHelper(xvfb_);
    throw std::runtime_error("Xvfb did not start");
  }
  name_ = ":" + number;
  wm_ = StartHelper({"openbox", "--sm-disable"}, name_, -1);
  // The window manager is up once it has claimed the root window.
  Display* dpy = XOpenDisplay(name_.c_str());
  if (dpy == nullptr) {
    StopHelper(wm_);
    StopHelper(xvfb_);
    throw std::runtime_error("cannot open " + name_);
  }
  const Atom check = XInternAtom(dpy, "_NET_SUPPORTING_WM_CHECK", False);
  bool up = false;
  // Up to 1000 tries with 20 ms between them, so roughly 20 s before giving up.
  for (int i = 0; i < 1000 && !up; ++i) {
    Atom type = 0;
    int format = 0;
    unsigned long count = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(dpy, DefaultRootWindow(dpy), check, 0, 1, False, XA_WINDOW, &type,
                           &format, &count, &after, &data) == Success &&
        count == 1) {
      up = true;
    }
    if (data != nullptr) XFree(data);
    if (!up) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  XCloseDisplay(dpy);
  if (!up) {
    StopHelper(wm_);
    StopHelper(xvfb_);
    throw std::runtime_error("openbox did not start");
  }
}

// The window manager goes first, while the server it is connected to still runs.
PrivateDisplay::~PrivateDisplay() {
  StopHelper(wm_);
  StopHelper(xvfb_);
}

XClient::XClient(const std::string& display) {
  XSetErrorHandler(IgnoreXError);
  dpy_ = XOpenDisplay(display.c_str());
  if (dpy_ == nullptr) throw std::runtime_error("cannot open display " + display);
  root_ = DefaultRootWindow(dpy_);
  netWmPid_ = XInternAtom(dpy_, "_NET_WM_PID", False);
  wmProtocols_ = XInternAtom(dpy_, "WM_PROTOCOLS", False);
  wmDelete_ = XInternAtom(dpy_, "WM_DELETE_WINDOW", False);
  netWmName_ = XInternAtom(dpy_, "_NET_WM_NAME", False);
  utf8_ = XInternAtom(dpy_, "UTF8_STRING", False);
  // Reports the mapping of the root's direct children. The XSync after it makes sure the server
  // has taken the request before any program is spawned, so no early MapNotify is missed.
  XSelectInput(dpy_, root_, SubstructureNotifyMask);
  XSync(dpy_, False);
}

XClient::~XClient() {
  if (dpy_ != nullptr) XCloseDisplay(dpy_);
}

Child XClient::Spawn(const std::vector<std::string>& argv, const std::string& cwd,
                     const std::vector<std::string>& env, const std::string& log) {
  const std::string display = DisplayString(dpy_);
  Child c;
  // Taken before the fork, so the cost of fork and exec counts as start-up time.
  c.started = Clock::now();
  c.pid = ::fork();
  if (c.pid < 0) throw std::runtime_error("fork failed");
  if (c.pid == 0) {
    if (::chdir(cwd.c_str()) != 0) ::_exit(126);
    ::setenv("DISPLAY", display.c_str(), 1);
    // putenv keeps the pointer instead of copying; the strings live in the child's copy of env
    // until exec.
    for (const std::string& e : env) ::putenv(const_cast<char*>(e.c_str()));
    ExecChild(argv, log);
  }
  c.pidfd = static_cast<int>(::syscall(SYS_pidfd_open, c.pid, 0));
  return c;
}

std::optional<pid_t> XClient::PidOf(Window w) {
  Atom type = 0;
  int format = 0;
  unsigned long count = 0;
  unsigned long after = 0;
  unsigned char* data = nullptr;
  std::optional<pid_t> pid;
  if (XGetWindowProperty(dpy_, w, netWmPid_, 0, 1, False, XA_CARDINAL, &type, &format, &count,
                         &after, &data) == Success &&
      data != nullptr && count == 1 && format == 32) {
    // Xlib hands out format 32 items as an array of long, even where long has 64 bits, hence the
    // cast.
    pid = static_cast<pid_t>(*reinterpret_cast<unsigned long*>(data));
  }
  if (data != nullptr) XFree(data);
  return pid;
}

// The window below `top` (or `top` itself) that carries a process id: the
// client inside a window manager's frame.
Window XClient::FindClient(Window top, pid_t* pid, int depth) {
  // Depth first, with top itself tried before its children. *pid is written only on success, and 0
  // means no window was found. With the depth of 3 that Handle passes, the search covers top and
  // three levels below it.
  if (const auto p = PidOf(top)) {
    *pid = *p;
    return top;
  }
  if (depth == 0) return 0;
  Window rootRet = 0;
  Window parent = 0;
  Window* children = nullptr;
  unsigned int n = 0;
  Window found = 0;
  if (XQueryTree(dpy_, top, &rootRet, &parent, &children, &n) != 0) {
    for (unsigned int i = 0; i < n && found == 0; ++i)
      found = FindClient(children[i], pid, depth - 1);
  }
  if (children != nullptr) XFree(children);
  return found;
}

void XClient::Handle(const XEvent& ev) {
  if (ev.type != MapNotify || ev.xmap.event != root_) return;
  // Read before the queries below, whose round trips to the server would otherwise be added to the
  // measured time.
  const Clock::time_point at = Clock::now();
  pid_t pid = -1;
  const Window client = FindClient(ev.xmap.window, &pid, 3);
  if (client == 0) return;
  Mapped m{client, at, ""};
  XTextProperty prop{};
  if ((XGetTextProperty(dpy_, client, &prop, netWmName_) != 0 && prop.value != nullptr) ||
      (XGetWMName(dpy_, client, &prop) != 0 && prop.value != nullptr)) {
    m.title.assign(reinterpret_cast<const char*>(prop.value), prop.nitems);
    XFree(prop.value);
  }
  auto& list = mapped_[pid];
  // A window mapped again keeps its first entry, and so its first time.
  for (const Mapped& old : list) {
    if (old.client == client) return;
  }
  list.push_back(m);
}

void XClient::Pump() {
  while (XPending(dpy_) > 0) {
    XEvent ev;
    XNextEvent(dpy_, &ev);
    Handle(ev);
  }
}

// Handles X events until `deadline` or until `extraFd` is readable (true).
bool XClient::PumpUntil(Clock::time_point deadline, int extraFd) {
  // Events already read into Xlib's queue do not make the socket readable, so they must be handled
  // before poll or it could sleep on them.
  Pump();
  pollfd p[2] = {{ConnectionNumber(dpy_), POLLIN, 0}, {extraFd, POLLIN, 0}};
  const int n = ::poll(p, extraFd >= 0 ? 2 : 1, Ms(deadline - Clock::now()));
  // False covers both a timeout and X traffic, so callers loop. True can come with X events still
  // unhandled.
  if (n > 0 && extraFd >= 0 && (p[1].revents & POLLIN) != 0) return true;
  return false;
}

std::optional<Mapped> XClient::WaitMapped(const Child& child, Clock::duration timeout) {
  const Clock::time_point deadline = Clock::now() + timeout;
  for (;;) {
    Pump();
    const auto it = mapped_.find(child.pid);
    if (it != mapped_.end() && !it->second.empty()) return it->second.front();
    if (Clock::now() >= deadline) return std::nullopt;
    if (PumpUntil(deadline, child.pidfd)) {
      // The child may have mapped a window just before it ended; its MapNotify is handled here
      // before the answer is no.
      Pump();
      const auto again = mapped_.find(child.pid);
      if (again != mapped_.end() && !again->second.empty()) return again->second.front();
      return std::nullopt;  // ended without a window
    }
  }
}

std::vector<Mapped> XClient::MappedWindows(const Child& child) {
  Pump();
  const auto it = mapped_.find(child.pid);
  return it == mapped_.end() ? std::vector<Mapped>{} : it->second;
}

void XClient::RequestClose(Window client) {
  XEvent ev{};
  ev.xclient.type = ClientMessage;
  ev.xclient.window = client;
  ev.xclient.message_type = wmProtocols_;
  ev.xclient.format = 32;
  ev.xclient.data.l[0] = static_cast<long>(wmDelete_);
  ev.xclient.data.l[1] = CurrentTime;
  // With an empty event mask the server sends the message to the client that created the window.
  // It may stay in Xlib's output buffer until Flush or another call that flushes.
  XSendEvent(dpy_, client, False, NoEventMask, &ev);
}

void XClient::Flush() { XFlush(dpy_); }

bool XClient::Resize(Window client, int width, int height, Clock::duration timeout) {
  XResizeWindow(dpy_, client, static_cast<unsigned>(width), static_cast<unsigned>(height));
  XFlush(dpy_);
  const Clock::time_point deadline = Clock::now() + timeout;
  while (Clock::now() < deadline) {
    XWindowAttributes a{};
    // Asks the server each time, since a window manager may delay or alter the requested size.
    if (XGetWindowAttributes(dpy_, client, &a) != 0 && a.width == width && a.height == height) {
      return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

std::optional<std::pair<int, int>> XClient::ClientSize(Window client) {
  XWindowAttributes a{};
  if (XGetWindowAttributes(dpy_, client, &a) == 0) return std::nullopt;
  return std::make_pair(a.width, a.height);
}

std::optional<Ended> XClient::WaitEnded(Child& child, Clock::duration timeout) {
  const Clock::time_point deadline = Clock::now() + timeout;
  bool done = false;
  while (!done && Clock::now() < deadline) done = PumpUntil(deadline, child.pidfd);
  // The child is neither reaped nor signalled on a timeout, so its pid and pidfd stay valid for
  // another WaitEnded or for Kill.
  if (!done) return std::nullopt;
  Ended e;
  // Taken as soon as the pidfd reports the end, before reaping. The wait4 below collects the
  // status and usage, and is repeated only if a signal interrupts it.
  e.at = Clock::now();
  rusage ru{};
  while (::wait4(child.pid, &e.status, 0, &ru) < 0 && errno == EINTR) {
  }
  e.peakRssKb = ru.ru_maxrss;
  e.cpuMs = CpuMs(ru);
  ::close(child.pidfd);
  child.pidfd = -1;
  return e;
}

Ended XClient::Kill(Child& child) {
  ::kill(child.pid, SIGKILL);
  Ended e;
  rusage ru{};
  while (::wait4(child.pid, &e.status, 0, &ru) < 0 && errno == EINTR) {
  }
  // No pidfd is watched here, so the end is the moment wait4 returns. If the child had already
  // ended by itself, status holds that earlier result and Killed() may be false.
  e.at = Clock::now();
  e.peakRssKb = ru.ru_maxrss;
  e.cpuMs = CpuMs(ru);
  if (child.pidfd >= 0) ::close(child.pidfd);
  child.pidfd = -1;
  return e;
}

}  // namespace zor514x
