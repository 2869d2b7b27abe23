// What another holder of the settings file costs a close on Linux: the
// close's file work (TIniFile: the read, then the five rewrites) while
// another process holds the folder's lock or the file's lock for good, or a
// read lease it never gives up, against the same close with nobody holding
// anything. A close waits for holders about a second in all, once, however
// many there are; the goal is at most 1.2 s.
//
// The file lives in a scratch folder under $TMPDIR (or /tmp).
// Run: build/bench/bench/holders/zor514_holders_bench
#include <benchmark/benchmark.h>

#include <filesystem>
#include <optional>
#include <string>

#include "settings/inifile.h"
#include "support/bytes.h"
#include "support/holder.h"
#include "support/scratch.h"
#include "support/settings_file.h"

namespace {

const std::string kSettings = support::RecordedFile({.opened = 7});

using Holds = support::Holder::Holds;

// The close's file work, with `what` held meanwhile; in place where the
// file has a second name.
void BM_CloseWithAHolder(benchmark::State& state, std::optional<Holds> what, bool inPlace) {
  const support::ScratchDir dir("holders");
  const std::filesystem::path file = dir / support::kSettingsFileName;
  support::WriteBytes(file, kSettings);
  if (inPlace) std::filesystem::create_hard_link(file, dir / "second");
  std::optional<support::Holder> holder;
  if (what) holder.emplace(*what, what == Holds::kFolderLock ? dir.Path() : file);
  if (holder && !holder->Ready()) {
    state.SkipWithError(("the holder could not take it: " + holder->Why()).c_str());
    return;
  }
  int minute = 0;
  for (auto _ : state) {
    minute = (minute + 1) % 60;
    try {
      TIniFile ini(file.string());
      for (const support::Key& key : support::kKeys) {
        const int value = key.name == support::kOpenedAt.name ? minute : key.fallback + minute;
        ini.WriteInteger(std::string(key.section), std::string(key.name), value);
      }
    } catch (const std::exception&) {
      // A lease never given up fails the close, after its wait.
    }
  }
}
BENCHMARK_CAPTURE(BM_CloseWithAHolder, nobody, std::nullopt, false)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_CloseWithAHolder, folder_lock_by_rename, Holds::kFolderLock, false)
    ->UseRealTime()
    ->Iterations(5)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_CloseWithAHolder, folder_lock_in_place, Holds::kFolderLock, true)
    ->UseRealTime()
    ->Iterations(5)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_CloseWithAHolder, file_lock_in_place, Holds::kFileLock, true)
    ->UseRealTime()
    ->Iterations(5)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_CloseWithAHolder, read_lease_never_given_up, Holds::kReadLease, false)
    ->UseRealTime()
    ->Iterations(5)
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
