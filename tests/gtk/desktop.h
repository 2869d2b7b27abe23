// A private X11 desktop for end-to-end tests: Xvfb on a display number of its
// own choosing (so parallel tests never collide) with the openbox window
// manager, and the command-line tools a user's hands and eyes stand in for
// (xdotool, wmctrl, xwininfo, xprop, import), and the accessibility bus a
// screen reader reads the desktop through.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace e2e {

using namespace std::chrono_literals;

// A child process, killed and reaped when the object goes if still running.
class Child {
 public:
  // Starts argv[0] (searched in PATH) with `env` added to (or replacing
  // entries of) this process's environment, in `cwd` when not empty.
  // `quiet` sends its output to /dev/null; `fd` >= 0 is then passed to the
  // child as its descriptor `fdInChild`. With `ownGroup` the child leads a
  // process group of its own, and everything still running in that group
  // (the child's own children too) is killed when the object goes.
  Child(const std::vector<std::string>& argv, const std::vector<std::string>& env,
        const std::string& cwd = {}, bool quiet = false, int fd = -1, int fdInChild = -1,
        bool ownGroup = false);
  ~Child();
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  pid_t Pid() const { return pid_; }
  // The exit code once the process has ended within `timeout`; -1 when it
  // died from a signal; nothing when it is still running.
  std::optional<int> WaitExit(std::chrono::milliseconds timeout);
  bool Running();

 private:
  pid_t pid_ = -1;
  bool ownGroup_ = false;
  std::optional<int> status_;
};

// Runs a tool with `env` added to this process's environment; its exit code
// and standard output (read for at most 20 s).
struct ToolResult {
  int exitCode = -1;
  std::string out;
};
ToolResult RunTool(const std::vector<std::string>& argv, const std::vector<std::string>& env);

// A picture of a window's client area, 8-bit RGB, in the window system's
// pixels.
struct Image {
  int width = 0;
  int height = 0;
  std::string rgb;  // width * height * 3 bytes, row by row
  // The colour at (x, y) as 0xRRGGBB.
  unsigned Pixel(int x, int y) const;
};

// Frame corner on the screen and client-area size, as the window system has them.
struct Placement {
  int left = 0;
  int top = 0;
  int width = 0;
  int height = 0;
  friend bool operator==(const Placement&, const Placement&) = default;
};
std::string ToString(const Placement& p);

// Polls `done` until it holds or `timeout` passes; returns its last answer.
bool WaitFor(const std::function<bool()>& done, std::chrono::milliseconds timeout = 20s);

class Desktop {
 public:
  // Starts Xvfb (1280x1024) and openbox, and waits until the window manager runs.
  // `home` is the HOME of everything started here (no user configuration).
  explicit Desktop(const std::string& home);
  ~Desktop();
  Desktop(const Desktop&) = delete;
  Desktop& operator=(const Desktop&) = delete;

  const std::string& Display() const { return display_; }
  // DISPLAY and HOME for programs started on this desktop.
  std::vector<std::string> Env() const;

  // Runs a tool on this desktop; its exit code and standard output.
  using Result = ToolResult;
  Result Tool(const std::vector<std::string>& argv) const;

  // A visible window of process `pid` whose title is exactly `title`, or "".
  std::string FindWindow(pid_t pid, const std::string& title) const;
  // The window's _NET_WM_WINDOW_TYPE atoms, as xprop prints them.
  std::string WindowType(const std::string& window) const;
  // The window's _NET_WM_STATE and WM_STATE, as xprop prints them.
  std::string WindowState(const std::string& window) const;
  // Frame corner (from the client's position and openbox's frame extents)
  // and client size; nothing when the window is gone.
  std::optional<Placement> Geometry(const std::string& window) const;
  // What the window's client area shows now; nothing when it cannot be read.
  std::optional<Image> Screenshot(const std::string& window) const;

 private:
  std::optional<Child> xvfb_;
  std::optional<Child> openbox_;
  std::string display_;
  std::string home_;
};

// A label as assistive technology sees it: its box in the client area (in the
// toolkit's pixels, before any GDK_SCALE), its name, and the names of the
// labels it is the caption of (label-for) and is named by (labelled-by),
// joined with "|".
struct AccessibleLabel {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
  std::string name;
  std::string labelFor;
  std::string labelledBy;
};

// A private D-Bus session bus for programs on `desktop`. The AT-SPI
// accessibility bus and registry start on it when a program first asks for
// them, as on a desktop where a screen reader runs. The bus, and everything it
// started, ends with the object.
class AccessibilityBus {
 public:
  // `dir`: an empty folder of the test's own, used as XDG_RUNTIME_DIR.
  AccessibilityBus(const Desktop& desktop, const std::string& dir);

  // The desktop's variables plus DBUS_SESSION_BUS_ADDRESS and XDG_RUNTIME_DIR.
  std::vector<std::string> Env() const;
  // The labels of process `pid`, in the order of the accessible tree; empty
  // while the program has not registered.
  std::vector<AccessibleLabel> Labels(pid_t pid) const;

 private:
  const Desktop& desktop_;
  std::string dir_;
  std::string address_;
  std::optional<Child> daemon_;
};

}  // namespace e2e
