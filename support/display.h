// A private X display for end-to-end tests and benchmarks: Xvfb on a display
// number of its own choosing (so parallel runs never collide), with the
// openbox window manager unless the programs bring their own desktop (Wine);
// or the XWayland of a desktop's own Wayland compositor, headless (GNOME's
// mutter, KDE's KWin), which is its window manager too.
// The command-line tools that stand in for a user's hands and eyes (xdotool,
// wmctrl, xwininfo, xprop, ImageMagick's import) run on it through Tool().
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "support/process.h"

namespace support {

// Frame corner on the screen and client-area size, as the window system has them.
struct Placement {
  int left = 0;
  int top = 0;
  int width = 0;
  int height = 0;
  friend bool operator==(const Placement&, const Placement&) = default;
};
std::string ToString(const Placement& p);

// A picture of a window, 8-bit RGB, in the window system's pixels.
struct Image {
  int width = 0;
  int height = 0;
  std::string rgb;  // width * height * 3 bytes, row by row
  // The colour at (x, y) as 0xRRGGBB.
  unsigned Pixel(int x, int y) const;
};

// The desktops a display can be.
// kMutterWithoutXWayland is a Wayland session where no X11 program can run:
// its display has no X11 name.
enum class Desktop { kXvfb, kMutter, kKwin, kMutterWithoutXWayland };
std::string ToString(Desktop desktop);

class PrivateDisplay {
 public:
  struct Options {
    int width = 1280;
    int height = 1024;
    bool windowManager = true;  // openbox
    std::string home{};         // HOME of everything started here; empty: ours
    Desktop desktop = Desktop::kXvfb;
  };
  // Starts Xvfb, and openbox when asked, and waits until openbox manages the
  // screen; or the compositor (support/compositor.sh), in a private session
  // folder, and waits until it manages XWayland's screen. Throws
  // std::runtime_error when they do not come up in 20 s (30 s for a
  // compositor). A compositor's X authority file becomes this process's
  // XAUTHORITY while the display lasts, so that its own X clients reach it.
  explicit PrivateDisplay(const Options& options);
  PrivateDisplay() : PrivateDisplay(Options{}) {}
  // openbox is stopped, and Xvfb asked to end (so that it removes its lock
  // file and socket, which would trip the next server) and waited for.
  ~PrivateDisplay();
  PrivateDisplay(const PrivateDisplay&) = delete;
  PrivateDisplay& operator=(const PrivateDisplay&) = delete;

  const std::string& Name() const { return name_; }
  // DISPLAY (and HOME when given) for programs started on this display; on a
  // compositor's display also XAUTHORITY, WAYLAND_DISPLAY and XDG_RUNTIME_DIR,
  // as in a Wayland session.
  std::vector<std::string> Env() const;
  // Runs a tool on this display; its exit code and standard output.
  ToolResult Tool(const std::vector<std::string>& argv) const;

  // A visible window of process `pid` whose title is exactly `title`, or "".
  std::string FindWindow(pid_t pid, const std::string& title) const;
  // The window's _NET_WM_WINDOW_TYPE atoms, as xprop prints them.
  std::string WindowType(const std::string& window) const;
  // The window's _NET_WM_STATE and WM_STATE, as xprop prints them.
  std::string WindowState(const std::string& window) const;
  // Frame corner (from the client's position and the window manager's frame
  // extents) and client size; nothing when the window is gone.
  std::optional<Placement> Geometry(const std::string& window) const;
  // What the window shows now; nothing when it cannot be read.
  std::optional<Image> Screenshot(const std::string& window) const;
  // The whole screen, saved as a PNG file; false when it could not be.
  bool ScreenshotTo(const std::string& png) const;

 private:
  std::optional<bool> WindowManagerRuns() const;

  void StartCompositor(const Options& options);

  std::optional<Process> xvfb_;
  std::optional<Process> windowManager_;
  std::optional<Process> compositor_;
  std::string name_;
  std::string home_;
  std::string sessionDir_;  // a compositor's XDG_RUNTIME_DIR, removed at the end
  std::string xauthority_;
  std::optional<std::string> xauthorityBefore_;
  std::string wayland_;
  int keepAlive_ = -1;  // the write end of the compositor's descriptor 3
};

}  // namespace support
