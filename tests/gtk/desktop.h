// A private X11 desktop for end-to-end tests: Xvfb on a display number of its
// own choosing (so parallel tests never collide) with the openbox window
// manager, and the command-line tools a user's hands and eyes stand in for
// (xdotool, wmctrl, xwininfo, xprop).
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
  // child as its descriptor `fdInChild`.
  Child(const std::vector<std::string>& argv, const std::vector<std::string>& env,
        const std::string& cwd = {}, bool quiet = false, int fd = -1, int fdInChild = -1);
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
  std::optional<int> status_;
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
  struct Result {
    int exitCode = -1;
    std::string out;
  };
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

 private:
  std::optional<Child> xvfb_;
  std::optional<Child> openbox_;
  std::string display_;
  std::string home_;
};

}  // namespace e2e
