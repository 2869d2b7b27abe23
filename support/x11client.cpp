// Windows are followed through the X server's notifications: a window counts
// as mapped when the server reports the MapNotify of its top-level frame, and
// a process as ended when its pidfd becomes readable.
#include "support/x11client.h"

#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <poll.h>

#include <cstdio>
#include <stdexcept>
#include <thread>

namespace support {
namespace {

// Windows vanish while we look at them (a program ends); that is not an error here.
int IgnoreXError(Display* /*dpy*/, XErrorEvent* /*ev*/) { return 0; }

// Clamped at 0 because poll takes a negative timeout as "wait for ever". Fractions are cut off, so
// 0.4 ms left becomes 0 and poll returns at once.
int Ms(Clock::duration d) {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
  return ms < 0 ? 0 : static_cast<int>(ms);
}

}  // namespace

XClient::XClient(const std::string& display) {
  // Xlib's default handler ends the process on an error. The handler is one for the whole process,
  // not for this display alone.
  XSetErrorHandler(IgnoreXError);
  dpy_ = XOpenDisplay(display.c_str());
  if (dpy_ == nullptr) throw std::runtime_error("cannot open display " + display);
  root_ = DefaultRootWindow(dpy_);
  netWmPid_ = XInternAtom(dpy_, "_NET_WM_PID", False);
  wmProtocols_ = XInternAtom(dpy_, "WM_PROTOCOLS", False);
  wmDelete_ = XInternAtom(dpy_, "WM_DELETE_WINDOW", False);
  netWmName_ = XInternAtom(dpy_, "_NET_WM_NAME", False);
  XSelectInput(dpy_, root_, SubstructureNotifyMask);
  // Waits until the server has taken the request above, so that windows mapped after the
  // constructor returns are reported.
  XSync(dpy_, False);
}

XClient::~XClient() {
  if (dpy_ != nullptr) XCloseDisplay(dpy_);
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
    // Xlib returns format 32 items as longs, even where a long has 64 bits, so the value must be
    // read as one. A window without the property gives a count of 0 and fails the test above.
    pid = static_cast<pid_t>(*reinterpret_cast<unsigned long*>(data));
  }
  if (data != nullptr) XFree(data);
  return pid;
}

// The window below `top` (or `top` itself) that carries a process id: the
// client inside a window manager's frame.
Window XClient::FindClient(Window top, pid_t* pid, int depth) {
  if (const auto p = PidOf(top)) {
    *pid = *p;
    return top;
  }
  // Handle starts at depth 3, so the top window and three levels below it are looked at; *pid is
  // set only when a window is found.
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
  // A top-level window destroyed: a window of the same id mapped later is
  // another (the server hands out the ids of a client that has gone again).
  if (ev.type == DestroyNotify && ev.xdestroywindow.event == root_) {
    for (auto& [pid, list] : mapped_) {
      for (Mapped& m : list) m.destroyed = m.destroyed || m.top == ev.xdestroywindow.window;
    }
    return;
  }
  if (ev.type != MapNotify || ev.xmap.event != root_) return;
  const Clock::time_point at = Clock::now();
  pid_t pid = -1;
  const Window client = FindClient(ev.xmap.window, &pid, 3);
  if (client == 0) return;
  Mapped m{.client = client, .at = at, .title = "", .top = ev.xmap.window};
  XTextProperty prop{};
  if ((XGetTextProperty(dpy_, client, &prop, netWmName_) != 0 && prop.value != nullptr) ||
      (XGetWMName(dpy_, client, &prop) != 0 && prop.value != nullptr)) {
    m.title.assign(reinterpret_cast<const char*>(prop.value), prop.nitems);
    XFree(prop.value);
  }
  auto& list = mapped_[pid];
  // Mapped again (shown after being minimised) is not a new window.
  for (const Mapped& old : list) {
    if (old.client == client && !old.destroyed) return;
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
  // Makes a single round: false means that X input arrived or the time ran out, and the callers
  // loop and pump again. Pumping before the poll matters because Xlib may already hold events in
  // its own queue, which the socket would not show as readable.
  Pump();
  pollfd p[2] = {{ConnectionNumber(dpy_), POLLIN, 0}, {extraFd, POLLIN, 0}};
  const int n = ::poll(p, extraFd >= 0 ? 2 : 1, Ms(deadline - Clock::now()));
  if (n > 0 && extraFd >= 0 && (p[1].revents & POLLIN) != 0) return true;
  return false;
}

// A process id is handed out again once its process has ended, and on a
// busy machine soon (pid_max is often 32768): windows that a process of the
// same id mapped before this one started are that one's, not this one's.
std::vector<Mapped> XClient::WindowsOf(const Process& process) const {
  std::vector<Mapped> own;
  const auto it = mapped_.find(process.Pid());
  if (it == mapped_.end()) return own;
  for (const Mapped& m : it->second) {
    if (m.at >= process.Started()) own.push_back(m);
  }
  return own;
}

std::optional<Mapped> XClient::WaitMapped(const Process& process, Clock::duration timeout) {
  const Clock::time_point deadline = Clock::now() + timeout;
  for (;;) {
    Pump();
    std::vector<Mapped> own = WindowsOf(process);
    if (!own.empty()) return own.front();
    if (Clock::now() >= deadline) return std::nullopt;
    if (PumpUntil(deadline, process.PidFd())) {
      Pump();
      own = WindowsOf(process);
      if (!own.empty()) return own.front();
      return std::nullopt;  // ended without a window
    }
  }
}

std::vector<Mapped> XClient::MappedWindows(const Process& process) {
  Pump();
  return WindowsOf(process);
}

std::string XClient::Describe(const Process& process) {
  Pump();
  std::string out;
  const auto it = mapped_.find(process.Pid());
  if (it == mapped_.end()) return "    (none)\n";
  for (const Mapped& m : it->second) {
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(m.at - process.Started());
    char id[32];
    std::snprintf(id, sizeof id, "0x%08lx", m.client);
    out += std::string("    ") + id + " \"" + m.title + "\" mapped " + std::to_string(ms.count()) +
           " ms after the start of process " + std::to_string(process.Pid()) +
           (m.at < process.Started() ? " (an earlier process's of that id: not taken)" : "") + "\n";
  }
  return out;
}

void XClient::RequestClose(Window client) {
  XEvent ev{};
  ev.xclient.type = ClientMessage;
  ev.xclient.window = client;
  ev.xclient.message_type = wmProtocols_;
  ev.xclient.format = 32;
  ev.xclient.data.l[0] = static_cast<long>(wmDelete_);
  ev.xclient.data.l[1] = CurrentTime;
  // With no event mask the server delivers the event to the client that created the window. The
  // call just queues it in Xlib's buffer, and Flush sends it; a later Pump may send it too.
  XSendEvent(dpy_, client, False, NoEventMask, &ev);
}

void XClient::Flush() { XFlush(dpy_); }

bool XClient::Resize(Window client, int width, int height, Clock::duration timeout) {
  XResizeWindow(dpy_, client, static_cast<unsigned>(width), static_cast<unsigned>(height));
  XFlush(dpy_);
  const Clock::time_point deadline = Clock::now() + timeout;
  while (Clock::now() < deadline) {
    XWindowAttributes a{};
    // The size is asked for again every 10 ms, since the root's notifications handled here cover
    // mapping only. A window that is gone, or that a window manager holds to another size, runs
    // into the timeout and gives false.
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

std::optional<Ended> XClient::WaitEnded(Process& process, Clock::duration timeout) {
  const Clock::time_point deadline = Clock::now() + timeout;
  bool done = false;
  while (!done && Clock::now() < deadline) done = PumpUntil(deadline, process.PidFd());
  if (!done) return std::nullopt;
  // The pidfd was readable, so the process has already ended and no further waiting is needed to
  // collect its result.
  return process.WaitEnded(0ms);
}

}  // namespace support
