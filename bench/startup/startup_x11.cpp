// Measures start-up under X11: for each program, the time from exec to its
// window being mapped, the whole cycle (exec, mapped, close requested at once,
// process ended), the close alone (close requested to process ended), its
// peak resident memory and its processor time. The programs alternate round
// by round (and the order rotates), so background load hits all alike.
//
//   zor514_startup_x11 [--runs N] [--warmup N] [--settings FILE] [--idle MS] [--kill]
//                      [--csv FILE] NAME=PATH...
//
// Every program starts in the same scratch working directory, into which
// FILE is copied as ZOR514ini.txt before each start. --kill ends each
// program with SIGKILL once mapped instead of asking it to close (for
// start-up alone, with the settings file left as it was). Runs on a private
// Xvfb with openbox. With --idle MS the close is requested MS after the
// window was mapped, so that it measures the close of an idle window (not
// its first painting). The first NAME is the one compared with the others.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "options.h"
#include "stats.h"
#include "support/display.h"
#include "support/process.h"
#include "support/scratch.h"
#include "support/settings_file.h"
#include "support/x11client.h"

namespace {

using support::Clock;

double MsBetween(Clock::time_point a, Clock::time_point b) {
  return std::chrono::duration<double, std::milli>(b - a).count();
}

struct Program {
  std::string name;
  std::string path;
};

void CopyFile(const std::string& from, const std::string& to) {
  std::filesystem::copy_file(from, to, std::filesystem::copy_options::overwrite_existing);
}

int Usage() {
  std::cerr << "usage: zor514_startup_x11 [--runs N] [--warmup N] [--settings FILE] [--idle MS]"
               " [--kill] [--csv FILE] NAME=PATH...\n";
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  const std::optional<zor514bench::Options> options = zor514bench::ParseOptions(argc, argv, true);
  if (!options) return Usage();
  const int runs = options->runs;
  const int warmup = options->warmup;
  const bool kill = options->kill;
  const std::string settings =
      options->settings.empty() ? "" : std::filesystem::absolute(options->settings).string();
  std::vector<Program> programs;
  for (const auto& [name, path] : options->programs) {
    programs.push_back({name, std::filesystem::absolute(path).string()});
  }

  const support::ScratchDir work("startup");
  const std::string iniPath = (work / support::kSettingsFileName).string();

  const support::PrivateDisplay display;
  support::XClient x(display.Name());
  // No accessibility bus on a private display: without this every GTK
  // program spends time looking for one, which measures the machine.
  std::vector<std::string> env = display.Env();
  env.insert(env.end(), {"NO_AT_BRIDGE=1", "GDK_BACKEND=x11"});

  std::ofstream csv;
  if (!options->csv.empty()) {
    csv.open(options->csv);
    csv << "round,program,mapped_ms,cycle_ms,close_ms,peak_rss_kb,cpu_ms\n";
  }
  std::vector<std::vector<zor514bench::Run>> results(programs.size());
  const std::size_t n = programs.size();
  for (int round = -warmup; round < runs; ++round) {
    for (std::size_t k = 0; k < n; ++k) {
      const std::size_t p = (k + static_cast<std::size_t>(round + warmup)) % n;
      if (!settings.empty()) CopyFile(settings, iniPath);
      support::Process child({programs[p].path}, {.env = env, .cwd = work.Path().string()});
      const auto mapped = x.WaitMapped(child, std::chrono::seconds(60));
      if (!mapped) {
        std::cerr << programs[p].name << ": no window within 60 s\n";
        return 1;
      }
      std::optional<support::Ended> ended;
      Clock::time_point closeRequested = Clock::now();
      if (kill) {
        ended = child.Kill();
      } else {
        if (options->idleMs > 0) {
          std::this_thread::sleep_for(std::chrono::milliseconds(options->idleMs));
        }
        closeRequested = Clock::now();
        x.RequestClose(mapped->client);
        x.Flush();
        ended = x.WaitEnded(child, std::chrono::seconds(60));
        if (!ended || !ended->Exited(0)) {
          std::cerr << programs[p].name << ": did not end with exit code 0 after the close\n";
          return 1;
        }
      }
      if (round < 0) continue;
      zor514bench::Run r;
      r.mappedMs = MsBetween(child.Started(), mapped->at);
      r.cycleMs = MsBetween(child.Started(), ended->at);
      r.closeMs = MsBetween(closeRequested, ended->at);
      r.peakKb = static_cast<double>(ended->peakRssKb);
      r.cpuMs = ended->cpuMs;
      results[p].push_back(r);
      if (csv.is_open()) {
        csv << round << ',' << programs[p].name << ',' << r.mappedMs << ',' << r.cycleMs << ','
            << r.closeMs << ',' << r.peakKb << ',' << r.cpuMs << '\n';
      }
    }
  }
  std::vector<std::string> names;
  names.reserve(programs.size());
  for (const Program& p : programs) names.push_back(p.name);
  zor514bench::PrintReport(names, results, stdout);
  return 0;
}
