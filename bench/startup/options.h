// The command line the start-up drivers share:
//   [--runs N] [--warmup N] [--settings FILE] [--idle MS] [--csv FILE] [--kill] NAME=PATH...
// --csv and --kill only where the driver takes them.
#pragma once

#include <cstdlib>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace zor514bench {

struct Options {
  int runs = 20;
  int warmup = 2;
  std::string settings;  // copied as the settings file before each start; "" for none
  std::string csv;       // every run's figures, one line each; "" for none
  bool kill = false;     // SIGKILL once mapped, instead of a close
  int idleMs = 0;        // the close is requested this long after the window showed (0: at once)
  std::vector<std::pair<std::string, std::string>> programs;  // NAME, PATH
};

// Nothing when the line is not understood, or names no program.
inline std::optional<Options> ParseOptions(int argc, char** argv, bool csvAndKill) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    const bool hasValue = i + 1 < argc;
    const std::size_t eq = a.find('=');
    if (a == "--runs" && hasValue) {
      o.runs = std::atoi(argv[++i]);
    } else if (a == "--warmup" && hasValue) {
      o.warmup = std::atoi(argv[++i]);
    } else if (a == "--idle" && hasValue) {
      o.idleMs = std::atoi(argv[++i]);
    } else if (a == "--settings" && hasValue) {
      o.settings = argv[++i];
    } else if (csvAndKill && a == "--csv" && hasValue) {
      o.csv = argv[++i];
    } else if (csvAndKill && a == "--kill") {
      o.kill = true;
    } else if (eq != std::string::npos && eq > 0 && a[0] != '-') {
      o.programs.emplace_back(a.substr(0, eq), a.substr(eq + 1));
    } else {
      return std::nullopt;
    }
  }
  if (o.programs.empty() || o.runs < 1 || o.warmup < 0 || o.idleMs < 0) return std::nullopt;
  return o;
}

}  // namespace zor514bench
