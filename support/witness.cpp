/*
 * Builds the text of a failure report from what can be seen from outside the programs: /proc, the
 * X server and the output of debuggers run as child processes. Witness::Tell sets the order: the
 * state of each process, then the windows and a picture, then stacks of those still running, and
 * last the ends of their error output. External tools go through ToolText, which bounds the wait
 * and turns a failure into text, so that the next section still follows. The functions that
 * describe windows, stacks and the wineserver also work on their own and return indented text
 * ready to print.
 */
#include "support/witness.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <sstream>

namespace support {
namespace {

namespace fs = std::filesystem;

// A debugger attached to a loaded machine's process takes seconds; a stuck
// one is not waited for past this.
constexpr milliseconds kDebuggerDeadline = 30s;
// Frames asked of gdb for each thread; winedbg's output is bounded only by the line limit in
// StacksOf.
constexpr int kStackFrames = 40;
// With kDebuggerDeadline this bounds the waiting for stacks in one report: 3 debuggers of 30 s
// each, about 90 s.
constexpr int kMostDebugged = 3;

// A tool's standard output and error together, within `deadline`; what it
// printed by then, and a line saying so when it did not end.
std::string ToolText(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                     milliseconds deadline) {
  // An exception becomes the returned text, so a tool that fails costs its own section and not the
  // whole report.
  try {
    Process tool(argv, {.env = env, .output = Output::kCapture});
    const std::optional<int> code = tool.Wait(deadline);
    std::string text = tool.Out() + tool.Errors();
    if (!code) {
      // Whole seconds: a deadline of 30000 ms is printed as 30 s.
      text += "(" + argv[0] + " did not end within " + std::to_string(deadline.count() / 1000) +
              " s)\n";
    }
    return text;
  } catch (const std::exception& e) {
    return std::string(e.what()) + "\n";
  }
}

// Reads to the end of the stream instead of asking for the size first, since files in /proc report
// a size of 0. A file that cannot be opened gives an empty string, which the callers take as
// nothing to tell.
std::string ReadFile(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The command a process runs, from /proc ("" once it is gone).
std::string CommandOf(pid_t pid) {
  std::string cmdline = ReadFile("/proc/" + std::to_string(pid) + "/cmdline");
  // The kernel ends each argument with a NUL, so "sleep", "10" reads as "sleep 10" once the NULs
  // are spaces and the trailing one is dropped.
  for (char& c : cmdline) {
    if (c == '\0') c = ' ';
  }
  while (!cmdline.empty() && cmdline.back() == ' ') cmdline.pop_back();
  return cmdline;
}

// What the kernel says the process is doing: its state and, when it sleeps
// in the kernel, where.
std::string KernelStateOf(pid_t pid) {
  const std::string dir = "/proc/" + std::to_string(pid);
  std::istringstream status(ReadFile(dir + "/status"));
  std::string line;
  std::string state;
  while (std::getline(status, line)) {
    // Position 6 is just past "State:", so a line holding "State:", a tab and "S (sleeping)" gives
    // "S (sleeping)".
    if (line.rfind("State:", 0) == 0) state = line.substr(line.find_first_not_of(" \t", 6));
  }
  std::string wchan = ReadFile(dir + "/wchan");
  // The kernel writes "0" when it has no wait location to show.
  if (!wchan.empty() && wchan != "0") state += ", in the kernel at " + wchan;
  return state;
}

// Returns the property's bytes as they are, without converting their encoding; a property that is
// not set gives an empty string.
std::string TextProperty(Display* dpy, Window w, Atom property) {
  XTextProperty prop{};
  std::string text;
  if (XGetTextProperty(dpy, w, &prop, property) != 0 && prop.value != nullptr) {
    text.assign(reinterpret_cast<const char*>(prop.value), prop.nitems);
    XFree(prop.value);
  }
  return text;
}

// The first 32-bit item of a property, as a number.
std::optional<unsigned long> CardinalProperty(Display* dpy, Window w, Atom property, Atom type) {
  Atom got = 0;
  int format = 0;
  unsigned long count = 0;
  unsigned long after = 0;
  unsigned char* data = nullptr;
  std::optional<unsigned long> value;
  // Asks for one item from offset 0. A property of another type still returns Success but with a
  // count of 0, so the count has to be checked as well.
  if (XGetWindowProperty(dpy, w, property, 0, 1, False, type, &got, &format, &count, &after,
                         &data) == Success &&
      data != nullptr && count >= 1 && format == 32) {
    // Xlib hands out 32-bit items as an array of long, 8 bytes each on 64-bit Linux, hence the
    // read through unsigned long.
    value = *reinterpret_cast<unsigned long*>(data);
  }
  if (data != nullptr) XFree(data);
  return value;
}

// Xlib's default handler ends the whole process on an error, and a window may vanish between being
// listed and being queried.
int IgnoreXErrors(Display* /*dpy*/, XErrorEvent* /*ev*/) { return 0; }

// Describes `w` when it is a client window (it has a title or a process);
// otherwise looks for one among its children, as inside a frame.
void DescribeClient(Display* dpy, Window w, int depth, std::ostringstream& out) {
  const Atom netName = XInternAtom(dpy, "_NET_WM_NAME", False);
  const Atom netPid = XInternAtom(dpy, "_NET_WM_PID", False);
  const Atom netType = XInternAtom(dpy, "_NET_WM_WINDOW_TYPE", False);
  std::string title = TextProperty(dpy, w, netName);
  if (title.empty()) title = TextProperty(dpy, w, XA_WM_NAME);
  const std::optional<unsigned long> pid = CardinalProperty(dpy, w, netPid, XA_CARDINAL);
  if (!title.empty() || pid) {
    XWindowAttributes a{};
    // If the window has gone by now, the zeroed attributes stay and its size prints as 0x0.
    XGetWindowAttributes(dpy, w, &a);
    Window child = 0;
    int x = 0;
    int y = 0;
    // The position in the attributes is relative to the parent, which may be a frame; translating
    // the window's own corner gives its place on the screen.
    XTranslateCoordinates(dpy, w, DefaultRootWindow(dpy), 0, 0, &x, &y, &child);
    std::string type = "normal";
    if (const auto atom = CardinalProperty(dpy, w, netType, XA_ATOM)) {
      char* name = XGetAtomName(dpy, static_cast<Atom>(*atom));
      if (name != nullptr) {
        type = name;
        XFree(name);
        // The prefix is 20 characters long: _NET_WM_WINDOW_TYPE_DIALOG becomes DIALOG. The
        // lowercase "normal" thus marks a window whose type could not be read.
        if (type.rfind("_NET_WM_WINDOW_TYPE_", 0) == 0) type = type.substr(20);
      }
    }
    char id[32];
    std::snprintf(id, sizeof id, "0x%08lx", w);
    out << "    " << id << " pid " << (pid ? std::to_string(*pid) : "?") << " " << type << " \""
        << title << "\" at " << x << "," << y << " " << a.width << "x" << a.height << "\n";
    return;
  }
  // Limits the descent: called with depth 3, it looks at the window itself and at most three
  // levels below it.
  if (depth == 0) return;
  Window root = 0;
  Window parent = 0;
  Window* children = nullptr;
  unsigned int n = 0;
  if (XQueryTree(dpy, w, &root, &parent, &children, &n) != 0) {
    for (unsigned int i = 0; i < n; ++i) DescribeClient(dpy, children[i], depth - 1, out);
  }
  if (children != nullptr) XFree(children);
}

// winedbg's stacks of every process of the prefix, less Wine's own (its
// services and the desktop, under C:\windows).
std::string WineStacks(const std::vector<std::string>& env) {
  // Each "Backtracing for thread" header decides for the lines up to the next one. Lines before
  // the first header are kept, so when winedbg fails its message reaches the report.
  const std::string all = ToolText({"winedbg", "--command", "bt all"}, env, kDebuggerDeadline);
  std::istringstream lines(all);
  std::string line;
  std::string kept;
  bool keep = true;
  while (std::getline(lines, line)) {
    if (line.rfind("Backtracing for thread", 0) == 0) {
      keep = line.find("(C:\\windows\\") == std::string::npos;
    }
    if (keep) kept += line + "\n";
  }
  return kept.empty() ? "(winedbg found no process of the program)\n" : kept;
}

}  // namespace

// Walks back over newlines until it has passed one more than `lines`, since the newline that ends
// the text counts too. For "a\nb\nc\n" and 2 lines it stops at the newline after "a" and returns
// "b" and "c". Text with fewer lines is returned whole.
std::string LastLines(const std::string& text, int lines, const std::string& indent) {
  std::size_t from = text.size();
  int seen = 0;
  while (from > 0 && seen <= lines) {
    from = text.rfind('\n', from - 1);
    if (from == std::string::npos) {
      from = 0;
      break;
    }
    ++seen;
    if (from == 0) break;
  }
  std::istringstream in(text.substr(from == 0 ? 0 : from + 1));
  std::string line;
  std::string out;
  while (std::getline(in, line)) out += indent + line + "\n";
  return out.empty() ? indent + "(nothing)\n" : out;
}

std::string DescribeWindows(const std::string& display) {
  // The handler is shared by the whole process, so both ways out put the earlier one back, and
  // only after the connection is closed, which can still bring in late errors.
  XErrorHandler previous = XSetErrorHandler(IgnoreXErrors);
  Display* dpy = XOpenDisplay(display.c_str());
  if (dpy == nullptr) {
    XSetErrorHandler(previous);
    return "    (cannot open display " + display + ")\n";
  }
  std::ostringstream out;
  Window root = 0;
  Window parent = 0;
  Window* children = nullptr;
  unsigned int n = 0;
  if (XQueryTree(dpy, DefaultRootWindow(dpy), &root, &parent, &children, &n) != 0) {
    for (unsigned int i = 0; i < n; ++i) {
      XWindowAttributes a{};
      // Leaves out unmapped windows, such as minimised ones or helpers that are never shown.
      if (XGetWindowAttributes(dpy, children[i], &a) != 0 && a.map_state == IsViewable) {
        DescribeClient(dpy, children[i], 3, out);
      }
    }
  }
  if (children != nullptr) XFree(children);
  XCloseDisplay(dpy);
  XSetErrorHandler(previous);
  const std::string listed = out.str();
  return listed.empty() ? "    (no window is shown)\n" : listed;
}

std::string StacksOf(pid_t pid, const std::vector<std::string>& env) {
  const std::string command = CommandOf(pid);
  // A zombie's command line is empty too, so a process that has ended but is not yet reaped is
  // also reported as gone.
  if (command.empty()) return "    (the process is gone)\n";
  // winedbg is not given the pid: the result covers the programs of the whole prefix that `env`
  // selects.
  if (command.find(".exe") != std::string::npos) return LastLines(WineStacks(env), 400);
  return LastLines(
      ToolText({"gdb", "-nx", "-batch", "-p", std::to_string(pid), "-ex", "set pagination off",
                "-ex", "thread apply all bt " + std::to_string(kStackFrames)},
               env, kDebuggerDeadline),
      400);
}

std::string DescribeWineServer(const fs::path& prefix) {
  struct stat st {};
  // Follows links, so a prefix reached through one gives the device and inode of the folder
  // itself.
  if (::stat(prefix.c_str(), &st) != 0) return "    (no prefix " + prefix.string() + ")\n";
  // The server works in a folder named after the prefix's device and inode
  // (under /tmp/wine-XXXXXX/ as Debian builds Wine).
  char dir[64];
  // Both numbers are in hexadecimal: device 2049 and inode 255 give "server-801-ff".
  std::snprintf(dir, sizeof dir, "server-%llx-%llx", static_cast<unsigned long long>(st.st_dev),
                static_cast<unsigned long long>(st.st_ino));
  std::error_code ignored;
  for (const auto& entry : fs::directory_iterator("/proc", ignored)) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    // When the link cannot be read, as for another user's process, the path is empty, does not
    // match and the process is passed over.
    if (fs::read_symlink(entry.path() / "cwd", ignored).filename() != dir) continue;
    const auto pid = static_cast<pid_t>(std::stoi(name));
    if (CommandOf(pid).find("wineserver") == std::string::npos) continue;
    return "    pid " + name + ", " + KernelStateOf(pid) + "\n" +
           LastLines(ToolText({"gdb", "-nx", "-batch", "-p", name, "-ex", "bt 20"}, {}, 30s), 30);
  }
  return std::string("    (none runs: no process works in a folder ") + dir + ")\n";
}

std::string Witness::Tell(const std::string& what, const std::vector<Seen>& processes) const {
  std::ostringstream out;
  out << what << "\n";
  out << "  what the test saw:\n";
  std::vector<Seen> running;
  for (const Seen& seen : processes) {
    if (seen.process == nullptr) continue;
    Process& p = *seen.process;
    // A zero timeout only asks whether it has ended, so a running process does not hold up the
    // report.
    const std::optional<Ended>& ended = p.WaitEnded(0ms);
    const auto age =
        std::chrono::duration_cast<milliseconds>((ended ? ended->at : Clock::now()) - p.Started());
    out << "  " << seen.name << " (pid " << p.Pid() << "): ";
    if (ended) {
      if (WIFEXITED(ended->status)) {
        out << "exited with code " << WEXITSTATUS(ended->status);
      } else {
        out << "ended by signal " << WTERMSIG(ended->status);
      }
      // When it was reaped: its end came then or before.
      out << " (seen " << age.count() << " ms after its start)\n";
    } else {
      out << "still running " << age.count() << " ms after its start (" << KernelStateOf(p.Pid())
          << ")\n";
      // Fixed at this moment: one that ends before its turn with the debugger is reported by
      // StacksOf as gone.
      running.push_back(seen);
    }
  }
  // Without a display there is no desktop list and no picture either, even when those options are
  // set.
  if (!options_.display.empty()) {
    out << "  windows on display " << options_.display << ":\n"
        << DescribeWindows(options_.display);
    if (options_.windows)
      out << "  the desktop's own list:\n" << LastLines(options_.windows(), 200);
    if (!options_.folder.empty()) {
      // The counter goes on across calls, so a second report from the same Witness writes
      // failure-2.png and leaves failure-1.png in place.
      const fs::path picture =
          options_.folder / ("failure-" + std::to_string(++pictures_) + ".png");
      const std::string taken = ToolText({"import", "-window", "root", picture.string()},
                                         {"DISPLAY=" + options_.display}, 20s);
      // The file itself is the proof of success; whatever the tool printed is shown only when
      // there is none.
      if (fs::exists(picture)) {
        out << "  picture of the display: " << picture.string() << "\n";
      } else {
        out << "  no picture of the display: " << taken << "\n";
      }
    }
  }
  bool windowsStacks = false;  // winedbg gives every Windows program's at once
  int debugged = 0;
  for (const Seen& seen : running) {
    if (!seen.stacks) continue;
    // A debugger takes seconds a process: enough of them to see the pattern.
    if (++debugged > kMostDebugged) {
      out << "  (stacks of " << seen.name << " not taken: " << kMostDebugged
          << " processes' are enough)\n";
      continue;
    }
    const bool windows = CommandOf(seen.process->Pid()).find(".exe") != std::string::npos;
    // The first Windows program's stacks already cover the others in the prefix.
    if (windows && windowsStacks) continue;
    windowsStacks = windowsStacks || windows;
    out << "  stacks of " << (windows ? "the Windows programs" : seen.name) << " (pid "
        << seen.process->Pid() << "):\n"
        << StacksOf(seen.process->Pid(), options_.env);
  }
  for (const Seen& seen : processes) {
    if (seen.process == nullptr) continue;
    // Output sent to a log file is read from there; without one, the text captured by the process
    // is used. Ended processes are included, since their last lines often tell why they ended.
    const std::string errors = seen.log.empty() ? seen.process->Errors() : ReadFile(seen.log);
    out << "  standard error of " << seen.name << " (pid " << seen.process->Pid() << ")"
        << (seen.log.empty() ? "" : ", " + seen.log.string()) << ", its end:\n"
        << LastLines(errors, 30);
  }
  if (!options_.folder.empty())
    out << "  scratch folder, kept: " << options_.folder.string() << "\n";
  return out.str();
}

}  // namespace support
