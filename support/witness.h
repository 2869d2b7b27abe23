// What a test saw, told when a program under it did not do what the test
// waited for: each process's state (running, for how long, or how it ended),
// the windows on its display with their titles and owners (and, on a Wine
// desktop, what the desktop's own lister prints: a dialog's text), a picture
// of the display kept as a file, the stacks of every thread of each process
// still running (gdb; winedbg for Windows programs under Wine), the end of
// each one's standard error, and the scratch folder the test keeps.
//
// A test holds one Witness for its desktop and puts its Tell() into the
// failure message:
//
//   support::Witness witness({.display = display.Name(), .folder = dir});
//   if (!ended) ADD_FAILURE() << witness.Tell("the program did not end", {{"ZOR514", &c, log}});
//
// Every piece is taken within a deadline, so that a stuck display or
// debugger cannot stall the report; a piece that cannot be had says why.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "support/process.h"

namespace support {

// One process the test watches: what to call it, the process, and the file
// its output goes to (when it is not captured).
struct Seen {
  std::string name;
  Process* process = nullptr;
  std::filesystem::path log{};
  bool stacks = true;  // its stacks are wanted while it runs (not a desktop's own servers)
};

class Witness {
 public:
  struct Options {
    std::string display{};           // the X display the programs run on; empty: none
    std::filesystem::path folder{};  // the test's scratch folder: kept, and the pictures go there
    std::function<std::string()> windows{};  // lists what X cannot see (a Wine desktop's windows)
    std::vector<std::string> env{};          // the environment of the debuggers (WINEPREFIX...)
  };
  explicit Witness(Options options) : options_(std::move(options)) {}

  // Everything it sees now, headed by `what`, of `processes`. Names the
  // picture it took and the folder, which the caller keeps.
  std::string Tell(const std::string& what, const std::vector<Seen>& processes) const;

  const Options& options() const { return options_; }

 private:
  Options options_;
  mutable int pictures_ = 0;
};

// The viewable top-level windows of `display`, one a line: id, the process
// that owns it (_NET_WM_PID), its type, title and geometry. Inside a window
// manager's frames the client window is named.
std::string DescribeWindows(const std::string& display);

// The stacks of every thread of process `pid`: gdb's, or for a Windows
// program under Wine (its command ends in ".exe") winedbg's of every
// Windows process of the prefix in `env` but Wine's own.
std::string StacksOf(pid_t pid, const std::vector<std::string>& env = {});

// The wineserver of Wine prefix `prefix` (the process whose working folder
// is the prefix's server folder): its state and stacks, or that none runs.
std::string DescribeWineServer(const std::filesystem::path& prefix);

// The last `lines` lines of `text`, each indented by `indent`.
std::string LastLines(const std::string& text, int lines, const std::string& indent = "    ");

}  // namespace support
