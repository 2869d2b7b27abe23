#include "support/display.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <regex>
#include <sstream>
#include <stdexcept>

namespace support {
namespace {

// The number after `label` in xwininfo's output, such as "Width: 500".
std::optional<int> Field(const std::string& text, const std::string& label) {
  const std::size_t at = text.find(label);
  if (at == std::string::npos) return std::nullopt;
  return std::stoi(text.substr(at + label.size()));
}

}  // namespace

std::string ToString(const Placement& p) {
  std::ostringstream out;
  out << "frame at " << p.left << "," << p.top << ", client " << p.width << "x" << p.height;
  return out.str();
}

unsigned Image::Pixel(int x, int y) const {
  const std::size_t at = (static_cast<std::size_t>(y) * width + x) * 3;
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(rgb.at(at + i)); };
  return (static_cast<unsigned>(byte(0)) << 16U) | (static_cast<unsigned>(byte(1)) << 8U) | byte(2);
}

std::string ToString(Desktop desktop) {
  switch (desktop) {
    case Desktop::kXvfb:
      return "Openbox";
    case Desktop::kMutter:
      return "Mutter";
    case Desktop::kKwin:
      return "KWin";
    case Desktop::kMutterWithoutXWayland:
      return "MutterWithoutXWayland";
  }
  return "?";
}

PrivateDisplay::PrivateDisplay(const Options& options) : home_(options.home) {
  if (options.desktop != Desktop::kXvfb) {
    StartCompositor(options);
    return;
  }
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  xvfb_.emplace(std::vector<std::string>{"Xvfb", "-displayfd", "3", "-screen", "0",
                                         std::to_string(options.width) + "x" +
                                             std::to_string(options.height) + "x24",
                                         "-nolisten", "tcp"},
                ProcessOptions{.passFd = fds[1], .passFdAs = 3});
  close(fds[1]);
  const std::string number = ReadLine(fds[0], 20s);
  close(fds[0]);
  if (number.empty()) throw std::runtime_error("Xvfb did not start");
  name_ = ":" + number;
  if (!options.windowManager) return;

  // With many servers starting and stopping at once, a new server's display
  // can refuse clients for a moment, and openbox then gives up at once; on a
  // busy machine an openbox that starts now and then keeps the server
  // grabbed, so that no other client is served. Either way it is started
  // again until it manages the screen and the server answers.
  const bool managed = WaitFor(
      [&] {
        if (!windowManager_ || !windowManager_->Running()) {
          windowManager_.emplace(std::vector<std::string>{"openbox", "--sm-disable"},
                                 ProcessOptions{.env = Env(), .cwd = home_});
        }
        const std::optional<bool> runs = WindowManagerRuns();
        if (!runs) windowManager_->Stop();
        return runs.value_or(false);
      },
      60s);
  if (!managed) throw std::runtime_error("openbox did not start on " + name_);

  // The first key typed through XTEST on a new server makes the server
  // announce a new keyboard map; openbox then drops its key bindings and
  // grabs them again, and keys typed meanwhile (Alt+F4) go past them to the
  // focused window. One key is typed now, and openbox seen to have handled
  // it: it handles its events in order, so once it has carried out requests
  // sent after that key (show the desktop, then not), its bindings are back.
  const auto showsDesktop = [&](const char* request, const char* shown) {
    return WaitFor([&] {
      Tool({"wmctrl", "-k", request});
      return Tool({"xprop", "-root", "_NET_SHOWING_DESKTOP"}).out.find(shown) != std::string::npos;
    });
  };
  const bool typed = WaitFor([&] { return Tool({"xdotool", "key", "shift"}).exitCode == 0; });
  if (!typed || !showsDesktop("on", "= 1") || !showsDesktop("off", "= 0")) {
    throw std::runtime_error("openbox does not answer on " + name_);
  }
}

// The compositor runs in a session folder of its own; it prints its
// display once XWayland takes clients, and ends when the write end of the
// pipe it has as descriptor 3 closes (with this object, or with this process
// however it ends).
void PrivateDisplay::StartCompositor(const Options& options) {
  std::string dir = "/tmp/zor514-session.XXXXXX";
  if (mkdtemp(dir.data()) == nullptr) throw std::runtime_error("cannot make " + dir);
  sessionDir_ = dir;
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  const std::string kind = options.desktop == Desktop::kMutter ? "mutter"
                           : options.desktop == Desktop::kKwin ? "kwin"
                                                               : "mutter-no-x11";
  try {
    compositor_.emplace(std::vector<std::string>{"bash", ZOR514_COMPOSITOR_SCRIPT, kind,
                                                 std::to_string(options.width),
                                                 std::to_string(options.height), dir},
                        ProcessOptions{.env = {"HOME=" + (home_.empty() ? dir : home_)},
                                       .output = Output::kCapture,
                                       .passFd = fds[0],
                                       .passFdAs = 3,
                                       .ownGroup = true});
  } catch (...) {
    close(fds[0]);
    close(fds[1]);
    throw;
  }
  close(fds[0]);
  keepAlive_ = fds[1];
  std::istringstream line(compositor_->ReadLine(30s));
  std::string xauthority;
  if (!(line >> name_ >> xauthority >> wayland_)) {
    throw std::runtime_error(kind + " did not start: " + compositor_->Errors());
  }
  // By its full path, which also holds where a program's XDG_RUNTIME_DIR
  // is another (a private accessibility bus's).
  wayland_ = dir + "/" + wayland_;
  if (name_ == "-") {
    name_.clear();
    return;
  }
  if (xauthority != "-") {
    xauthority_ = xauthority;
    const char* before = getenv("XAUTHORITY");
    if (before != nullptr) xauthorityBefore_ = before;
    setenv("XAUTHORITY", xauthority_.c_str(), 1);
  }
  if (!WaitFor([&] { return WindowManagerRuns().value_or(false); }, 30s)) {
    throw std::runtime_error(kind + " does not manage " + name_);
  }
}

PrivateDisplay::~PrivateDisplay() {
  if (windowManager_) windowManager_->Stop();
  if (xvfb_) xvfb_->Stop();
  if (compositor_) {
    compositor_->Stop(10s);
    compositor_.reset();
    if (!xauthority_.empty()) {
      if (xauthorityBefore_) {
        setenv("XAUTHORITY", xauthorityBefore_->c_str(), 1);
      } else {
        unsetenv("XAUTHORITY");
      }
    }
  }
  if (keepAlive_ >= 0) close(keepAlive_);
  if (!sessionDir_.empty()) {
    std::error_code ignored;
    std::filesystem::remove_all(sessionDir_, ignored);
  }
}

// The window manager has claimed the screen: the root window names its
// check window. Nothing when the server does not answer within 5 s (a client
// keeps it grabbed).
std::optional<bool> PrivateDisplay::WindowManagerRuns() const {
  Process query({"xprop", "-root", "_NET_SUPPORTING_WM_CHECK"},
                {.env = Env(), .output = Output::kCapture});
  const std::optional<int> code = query.Wait(5s);
  if (!code) return std::nullopt;
  return *code == 0 && query.Out().find("window id #") != std::string::npos;
}

std::vector<std::string> PrivateDisplay::Env() const {
  // No GVfs: a session bus would start its daemons, which mount a folder in
  // the session's runtime folder.
  std::vector<std::string> env{"GIO_USE_VFS=local"};
  if (!name_.empty()) env.push_back("DISPLAY=" + name_);
  if (!home_.empty()) env.push_back("HOME=" + home_);
  if (compositor_) {
    if (!xauthority_.empty()) env.push_back("XAUTHORITY=" + xauthority_);
    env.push_back("WAYLAND_DISPLAY=" + wayland_);
    env.push_back("XDG_RUNTIME_DIR=" + sessionDir_);
  }
  return env;
}

ToolResult PrivateDisplay::Tool(const std::vector<std::string>& argv) const {
  return RunTool(argv, Env());
}

std::string PrivateDisplay::FindWindow(pid_t pid, const std::string& title) const {
  // xdotool walks the whole window tree, and a window that goes away during
  // the walk (a dialog just closed) stops it with an X error and no answer,
  // which would read as "no such window". Its errors are read with its
  // output, and a search stopped so is made again.
  for (int attempt = 1;; ++attempt) {
    const ToolResult found =
        Tool({"sh", "-c", "exec xdotool \"$@\" 2>&1", "xdotool", "search", "--all", "--onlyvisible",
              "--pid", std::to_string(pid), "--name", "^" + title + "$"});
    if (found.out.find("X Error") == std::string::npos) {
      return found.out.substr(0, found.out.find('\n'));
    }
    if (attempt == 5) return "";
  }
}

std::string PrivateDisplay::WindowType(const std::string& window) const {
  return Tool({"xprop", "-id", window, "_NET_WM_WINDOW_TYPE"}).out;
}

std::string PrivateDisplay::WindowState(const std::string& window) const {
  return Tool({"xprop", "-id", window, "_NET_WM_STATE", "WM_STATE"}).out;
}

std::optional<Placement> PrivateDisplay::Geometry(const std::string& window) const {
  const ToolResult info = Tool({"xwininfo", "-id", window});
  const ToolResult extents = Tool({"xprop", "-id", window, "_NET_FRAME_EXTENTS"});
  if (info.exitCode != 0 || extents.exitCode != 0) return std::nullopt;
  // "_NET_FRAME_EXTENTS(CARDINAL) = left, right, top, bottom"
  static const std::regex kExtents(R"(= (\d+), (\d+), (\d+), (\d+))");
  std::smatch frame;
  if (!std::regex_search(extents.out, frame, kExtents)) return std::nullopt;
  const auto x = Field(info.out, "Absolute upper-left X:");
  const auto y = Field(info.out, "Absolute upper-left Y:");
  const auto width = Field(info.out, "Width:");
  const auto height = Field(info.out, "Height:");
  if (!x || !y || !width || !height) return std::nullopt;
  return Placement{*x - std::stoi(frame[1]), *y - std::stoi(frame[3]), *width, *height};
}

std::optional<Image> PrivateDisplay::Screenshot(const std::string& window) const {
  // A binary PPM: "P6", width, height, maximum value 255, each followed by
  // one blank, then the pixels.
  const ToolResult shot = Tool({"import", "-window", window, "-depth", "8", "ppm:-"});
  std::istringstream in(shot.out);
  std::string magic;
  Image image;
  int maximum = 0;
  if (shot.exitCode != 0 || !(in >> magic >> image.width >> image.height >> maximum) ||
      magic != "P6" || maximum != 255) {
    return std::nullopt;
  }
  const std::size_t start = static_cast<std::size_t>(in.tellg()) + 1;
  image.rgb = shot.out.substr(std::min(start, shot.out.size()));
  if (image.rgb.size() != static_cast<std::size_t>(image.width) * image.height * 3) {
    return std::nullopt;
  }
  return image;
}

bool PrivateDisplay::ScreenshotTo(const std::string& png) const {
  return Tool({"import", "-window", "root", png}).exitCode == 0;
}

}  // namespace support
