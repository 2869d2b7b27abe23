#include "desktop.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace e2e {
namespace {

// This process's environment with `extra` ("NAME=value") put in.
std::vector<std::string> MergedEnvironment(const std::vector<std::string>& extra) {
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

std::vector<char*> CStrings(std::vector<std::string>& strings) {
  std::vector<char*> pointers;
  pointers.reserve(strings.size() + 1);
  for (std::string& s : strings) pointers.push_back(s.data());
  pointers.push_back(nullptr);
  return pointers;
}

// Reads `fd` until its end, or until `timeout` has passed.
std::string ReadAll(int fd, std::chrono::milliseconds timeout) {
  const auto end = std::chrono::steady_clock::now() + timeout;
  std::string text;
  char buffer[4096];
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        end - std::chrono::steady_clock::now());
    pollfd ready{fd, POLLIN, 0};
    if (left.count() <= 0 || poll(&ready, 1, static_cast<int>(left.count())) <= 0) return text;
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n > 0) {
      text.append(buffer, static_cast<std::size_t>(n));
    } else if (n == 0 || errno != EINTR) {
      return text;
    }
  }
}

// The number after `label` in xwininfo's output, such as "Width: 500".
std::optional<int> Field(const std::string& text, const std::string& label) {
  const std::size_t at = text.find(label);
  if (at == std::string::npos) return std::nullopt;
  return std::stoi(text.substr(at + label.size()));
}

}  // namespace

Child::Child(const std::vector<std::string>& argv, const std::vector<std::string>& env,
             const std::string& cwd, bool quiet, int fd, int fdInChild, bool ownGroup)
    : ownGroup_(ownGroup) {
  std::vector<std::string> args = argv;
  std::vector<std::string> vars = MergedEnvironment(env);
  std::vector<char*> cArgs = CStrings(args);
  std::vector<char*> cVars = CStrings(vars);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  if (quiet) {
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  }
  if (fd >= 0) posix_spawn_file_actions_adddup2(&actions, fd, fdInChild);
  if (!cwd.empty()) posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  if (ownGroup) {
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attributes, 0);
  }
  const int error =
      posix_spawnp(&pid_, cArgs[0], &actions, &attributes, cArgs.data(), cVars.data());
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  if (error != 0) {
    throw std::runtime_error("cannot start " + argv[0] + ": " + std::strerror(error));
  }
}

Child::~Child() {
  // The group outlives its leader while anything it started still runs.
  if (ownGroup_) kill(-pid_, SIGKILL);
  if (Running()) {
    kill(pid_, SIGKILL);
    WaitExit(5s);
  }
}

std::optional<int> Child::WaitExit(std::chrono::milliseconds timeout) {
  const auto end = std::chrono::steady_clock::now() + timeout;
  while (!status_) {
    int status = 0;
    const pid_t done = waitpid(pid_, &status, WNOHANG);
    if (done == pid_) {
      status_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    } else if (done < 0 || std::chrono::steady_clock::now() >= end) {
      break;
    } else {
      std::this_thread::sleep_for(20ms);
    }
  }
  return status_;
}

bool Child::Running() { return !WaitExit(0ms).has_value(); }

std::string ToString(const Placement& p) {
  std::ostringstream out;
  out << "frame at " << p.left << "," << p.top << ", client " << p.width << "x" << p.height;
  return out.str();
}

bool WaitFor(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
  const auto end = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    if (done()) return true;
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(50ms);
  }
}

Desktop::Desktop(const std::string& home) : home_(home) {
  // Xvfb picks a free display number and writes it to the pipe.
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  xvfb_.emplace(std::vector<std::string>{"Xvfb", "-displayfd", "3", "-screen", "0", "1280x1024x24",
                                         "-nolisten", "tcp"},
                std::vector<std::string>{}, "", true, fds[1], 3);
  close(fds[1]);
  // Xvfb writes the number and a line feed.
  std::string number;
  WaitFor([&] {
    number += ReadAll(fds[0], 50ms);
    return number.find('\n') != std::string::npos;
  });
  close(fds[0]);
  while (!number.empty() && (number.back() == '\n' || number.back() == ' ')) number.pop_back();
  if (number.empty()) throw std::runtime_error("Xvfb did not start");
  display_ = ":" + number;

  // With many servers starting and stopping at once, a new server's display
  // can refuse clients for a moment, and openbox then gives up at once; it is
  // started again until it stays.
  const auto managed = [&] { return Tool({"wmctrl", "-m"}).exitCode == 0; };
  const bool started = WaitFor([&] {
    if (!openbox_ || !openbox_->Running()) {
      openbox_.emplace(std::vector<std::string>{"openbox", "--sm-disable"}, Env(), home_, true);
    }
    return managed();
  });
  if (!started) throw std::runtime_error("openbox did not start on " + display_);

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
    throw std::runtime_error("openbox does not answer on " + display_);
  }
}

Desktop::~Desktop() {
  openbox_.reset();
  // Asked to end, the server removes its lock file and sockets, so that no
  // stale ones are left for the next server to trip over.
  if (xvfb_ && xvfb_->Running()) {
    kill(xvfb_->Pid(), SIGTERM);
    xvfb_->WaitExit(5s);
  }
  xvfb_.reset();
}

std::vector<std::string> Desktop::Env() const { return {"DISPLAY=" + display_, "HOME=" + home_}; }

ToolResult RunTool(const std::vector<std::string>& argv, const std::vector<std::string>& env) {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  ToolResult result;
  {
    Child tool(argv, env, "", true, fds[1], 1);
    close(fds[1]);
    result.out = ReadAll(fds[0], 20s);
    close(fds[0]);
    result.exitCode = tool.WaitExit(20s).value_or(-1);
  }
  return result;
}

unsigned Image::Pixel(int x, int y) const {
  const std::size_t at = (static_cast<std::size_t>(y) * width + x) * 3;
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(rgb.at(at + i)); };
  return (byte(0) << 16U) | (byte(1) << 8U) | byte(2);
}

Desktop::Result Desktop::Tool(const std::vector<std::string>& argv) const {
  return RunTool(argv, Env());
}

std::string Desktop::FindWindow(pid_t pid, const std::string& title) const {
  // xdotool walks the whole window tree, and a window that goes away during
  // the walk (a dialog just closed) stops it with an X error and no answer,
  // which would read as "no such window". Its errors are read with its
  // output, and a search stopped so is made again.
  for (int attempt = 1;; ++attempt) {
    const Result found =
        Tool({"sh", "-c", "exec xdotool \"$@\" 2>&1", "xdotool", "search", "--all", "--onlyvisible",
              "--pid", std::to_string(pid), "--name", "^" + title + "$"});
    if (found.out.find("X Error") == std::string::npos || attempt == 5) {
      return found.out.substr(0, found.out.find('\n'));
    }
  }
}

std::string Desktop::WindowType(const std::string& window) const {
  return Tool({"xprop", "-id", window, "_NET_WM_WINDOW_TYPE"}).out;
}

std::string Desktop::WindowState(const std::string& window) const {
  return Tool({"xprop", "-id", window, "_NET_WM_STATE", "WM_STATE"}).out;
}

std::optional<Placement> Desktop::Geometry(const std::string& window) const {
  const Result info = Tool({"xwininfo", "-id", window});
  const Result extents = Tool({"xprop", "-id", window, "_NET_FRAME_EXTENTS"});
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

std::optional<Image> Desktop::Screenshot(const std::string& window) const {
  // A binary PPM: "P6", width, height, maximum value 255, each followed by
  // one blank, then the pixels.
  const Result shot = Tool({"import", "-window", window, "-depth", "8", "ppm:-"});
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

AccessibilityBus::AccessibilityBus(const Desktop& desktop, const std::string& dir)
    : desktop_(desktop), dir_(dir), address_("unix:path=" + dir + "/bus") {
  // The daemon writes its address to the pipe once it listens.
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  daemon_.emplace(std::vector<std::string>{"dbus-daemon", "--session", "--nofork",
                                           "--address=" + address_, "--print-address=3"},
                  Env(), "", true, fds[1], 3, true);
  close(fds[1]);
  std::string printed;
  WaitFor([&] {
    printed += ReadAll(fds[0], 50ms);
    return printed.find('\n') != std::string::npos;
  });
  close(fds[0]);
  if (printed.find('\n') == std::string::npos) {
    throw std::runtime_error("dbus-daemon did not start in " + dir);
  }
}

std::vector<std::string> AccessibilityBus::Env() const {
  std::vector<std::string> env = desktop_.Env();
  env.push_back("DBUS_SESSION_BUS_ADDRESS=" + address_);
  env.push_back("XDG_RUNTIME_DIR=" + dir_);
  return env;
}

std::vector<AccessibleLabel> AccessibilityBus::Labels(pid_t pid) const {
  const ToolResult query =
      RunTool({"/usr/bin/python3", ZOR514_ATSPI_LABELS, std::to_string(pid)}, Env());
  std::vector<AccessibleLabel> labels;
  std::istringstream lines(query.out);
  std::string line;
  while (std::getline(lines, line)) {
    std::vector<std::string> fields;
    std::istringstream split(line);
    for (std::string field; std::getline(split, field, '\t');) fields.push_back(field);
    // A line ending in empty relations loses its last tab-separated fields.
    fields.resize(8);
    if (fields[0] != "label") continue;
    labels.push_back({std::stoi(fields[1]), std::stoi(fields[2]), std::stoi(fields[3]),
                      std::stoi(fields[4]), fields[5], fields[6], fields[7]});
  }
  return labels;
}

}  // namespace e2e
