// Measures start-up on Windows (and under Wine): for each program, the time
// from CreateProcess to its window being visible, the whole cycle (start,
// visible, WM_CLOSE posted at once, process ended), the close alone (WM_CLOSE
// posted to process ended) and its peak working set. With --idle MS the close
// is posted only once the program waits for input and MS more have passed,
// so that it measures the close of an idle window (not its first painting);
// just before, the driver opens an event named "zor514-close-requested",
// which marks the moment in a wineserver's log.
// The programs alternate round by round (and the order rotates), so
// background load hits all alike.
//
//   zor514_startup_win32 [--runs N] [--warmup N] [--settings FILE] [--idle MS] NAME=PATH...
//
// Every program starts in the same scratch working directory, into which
// FILE is copied as ZOR514ini.txt before each start. The first NAME is the
// one compared with the others.
#include <windows.h>
//
#include <psapi.h>

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "options.h"
#include "stats.h"

namespace {

struct Program {
  std::string name;
  std::wstring path;
};

std::wstring Wide(const std::string& s) {
  const int n = MultiByteToWideChar(CP_UTF8, 0, s.c_str(), -1, nullptr, 0);
  std::wstring w(static_cast<std::size_t>(n > 0 ? n - 1 : 0), L'\0');
  if (n > 1) MultiByteToWideChar(CP_UTF8, 0, s.c_str(), -1, w.data(), n);
  return w;
}

double Now() {
  static const double ticksPerMs = [] {
    LARGE_INTEGER f;
    QueryPerformanceFrequency(&f);
    return static_cast<double>(f.QuadPart) / 1000.0;
  }();
  LARGE_INTEGER t;
  QueryPerformanceCounter(&t);
  return static_cast<double>(t.QuadPart) / ticksPerMs;
}

struct Search {
  DWORD pid;
  HWND found;
};

// A window counts as shown when it is a visible top-level window of the
// process with a real size (a zero-size owner window for the taskbar entry
// does not count).
bool IsShown(HWND hwnd, DWORD pid) {
  DWORD owner = 0;
  GetWindowThreadProcessId(hwnd, &owner);
  if (owner != pid || !IsWindowVisible(hwnd) ||
      GetAncestor(hwnd, GA_PARENT) != GetDesktopWindow()) {
    return false;
  }
  RECT r{};
  GetWindowRect(hwnd, &r);
  return r.right - r.left > 0 && r.bottom - r.top > 0;
}

BOOL CALLBACK FindShown(HWND hwnd, LPARAM param) {
  auto* s = reinterpret_cast<Search*>(param);
  if (!IsShown(hwnd, s->pid)) return TRUE;
  s->found = hwnd;
  return FALSE;
}

double PeakKb(HANDLE process) {
  PROCESS_MEMORY_COUNTERS pmc{};
  pmc.cb = sizeof(pmc);
  if (GetProcessMemoryInfo(process, &pmc, sizeof(pmc)) == 0) return 0;
  return static_cast<double>(pmc.PeakWorkingSetSize) / 1024.0;
}

// One start of `program` in `workDir`; false when it shows no window or does
// not end with exit code 0 after the close.
bool MeasureOne(const Program& program, const std::wstring& workDir, int idleMs,
                zor514bench::Run& run) {
  STARTUPINFOW si{};
  si.cb = sizeof(si);
  PROCESS_INFORMATION pi{};
  std::wstring cmd = L"\"" + program.path + L"\"";
  const double start = Now();
  if (CreateProcessW(program.path.c_str(), cmd.data(), nullptr, nullptr, FALSE, 0, nullptr,
                     workDir.c_str(), &si, &pi) == 0) {
    std::fprintf(stderr, "%s: cannot start (error %lu)\n", program.name.c_str(), GetLastError());
    return false;
  }
  // Looks for the window every millisecond among the windows of the
  // program's first thread, which every program measured here shows its
  // window from. (Wine 8 reports no EVENT_OBJECT_SHOW to an out-of-context
  // hook, so there is nothing to wait on.) Only that thread's windows: going
  // through every window of the desktop each millisecond keeps the
  // wineserver, which the starting program needs too, busy.
  Search s{pi.dwProcessId, nullptr};
  double shown = 0;
  while (shown == 0) {
    EnumThreadWindows(pi.dwThreadId, FindShown, reinterpret_cast<LPARAM>(&s));
    if (s.found != nullptr) {
      shown = Now();
    } else if (WaitForSingleObject(pi.hProcess, 1) == WAIT_OBJECT_0 || Now() - start > 60000) {
      std::fprintf(stderr, "%s: no window\n", program.name.c_str());
      TerminateProcess(pi.hProcess, 1);
      CloseHandle(pi.hThread);
      CloseHandle(pi.hProcess);
      return false;
    }
  }
  if (idleMs > 0) {
    WaitForInputIdle(pi.hProcess, 10000);
    Sleep(static_cast<DWORD>(idleMs));
    CloseHandle(CreateEventW(nullptr, FALSE, FALSE, L"zor514-close-requested"));
  }
  const double peakBefore = PeakKb(pi.hProcess);
  const double closeRequested = Now();
  PostMessageW(s.found, WM_CLOSE, 0, 0);
  const bool ended = WaitForSingleObject(pi.hProcess, 60000) == WAIT_OBJECT_0;
  const double end = Now();
  DWORD code = 1;
  GetExitCodeProcess(pi.hProcess, &code);
  const double peakAfter = PeakKb(pi.hProcess);
  if (!ended) TerminateProcess(pi.hProcess, 1);
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  if (!ended || code != 0) {
    std::fprintf(stderr, "%s: did not end with exit code 0 after WM_CLOSE\n", program.name.c_str());
    return false;
  }
  run.mappedMs = shown - start;
  run.cycleMs = end - start;
  run.closeMs = end - closeRequested;
  run.peakKb = peakAfter > peakBefore ? peakAfter : peakBefore;
  return true;
}

int Usage() {
  std::fprintf(stderr,
               "usage: zor514_startup_win32 [--runs N] [--warmup N] [--settings FILE] "
               "[--idle MS] NAME=PATH...\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  const std::optional<zor514bench::Options> options = zor514bench::ParseOptions(argc, argv, false);
  if (!options) return Usage();
  const int runs = options->runs;
  const int warmup = options->warmup;
  const std::wstring settings = Wide(options->settings);
  std::vector<Program> programs;
  for (const auto& [name, path] : options->programs) programs.push_back({name, Wide(path)});

  wchar_t temp[MAX_PATH];
  GetTempPathW(MAX_PATH, temp);
  const std::wstring workDir =
      std::wstring(temp) + L"zor514-startup-" + std::to_wstring(GetCurrentProcessId());
  CreateDirectoryW(workDir.c_str(), nullptr);
  const std::wstring iniPath = workDir + L"\\ZOR514ini.txt";

  std::vector<std::vector<zor514bench::Run>> results(programs.size());
  const std::size_t n = programs.size();
  for (int round = -warmup; round < runs; ++round) {
    for (std::size_t k = 0; k < n; ++k) {
      const std::size_t p = (k + static_cast<std::size_t>(round + warmup)) % n;
      if (!settings.empty()) CopyFileW(settings.c_str(), iniPath.c_str(), FALSE);
      zor514bench::Run r;
      if (!MeasureOne(programs[p], workDir, options->idleMs, r)) return 1;
      if (round >= 0) results[p].push_back(r);
    }
  }
  std::vector<std::string> names;
  names.reserve(programs.size());
  for (const Program& p : programs) names.push_back(p.name);
  zor514bench::PrintReport(names, results, stdout);
  DeleteFileW(iniPath.c_str());
  RemoveDirectoryW(workDir.c_str());
  return 0;
}
