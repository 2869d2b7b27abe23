// What the close costs in file work: the close handler's five rewrites of
// the 248-byte settings file through the real engine (TIniFile, each write a
// crash-safe rtl::SaveFile: temporary file, flush to disk, rename; the folder
// flushed once when the object is released), against one such save of the
// same bytes (without the folder's flush) and against one plain write of them
// (open, write, close; no flush, no rename).
//
// The file lives in a scratch folder under $TMPDIR (or /tmp), on whatever
// disk that is; the flushes cost what that disk makes them cost.
// Run: build/bench/bench/closepath/zor514_closepath_bench
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <string>

#include "rtl/fileio.h"
#include "settings/inifile.h"
#include "support/bytes.h"
#include "support/scratch.h"
#include "support/settings_file.h"

namespace {

// The file after a first close at minute 7 with the default geometry.
const std::string kSettings = support::RecordedFile({.opened = 7});

// A scratch folder holding the settings file, removed with the object.
class Scratch {
 public:
  Scratch() : dir_("closepath"), file_((dir_ / support::kSettingsFileName).string()) {
    support::WriteBytes(file_, kSettings);
  }
  const std::string& File() const { return file_; }

 private:
  support::ScratchDir dir_;
  std::string file_;
};

// The close handler's file work on an existing file: open (read whole), then
// the five writes, in its order and with values that change every time.
void BM_CloseFiveRewrites(benchmark::State& state) {
  const Scratch scratch;
  int minute = 0;
  for (auto _ : state) {
    minute = (minute + 1) % 60;
    TIniFile ini(scratch.File());
    const support::Recorded close{.opened = minute,
                                  .left = support::kLeft.fallback + minute,
                                  .top = support::kTop.fallback + minute,
                                  .width = support::kWidth.fallback + minute,
                                  .height = support::kHeight.fallback + minute};
    for (const support::Write& write : support::CloseWrites(close)) {
      ini.WriteInteger(std::string(write.key.section), std::string(write.key.name), write.value);
    }
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(kSettings.size()));
}
BENCHMARK(BM_CloseFiveRewrites)->UseRealTime()->Unit(benchmark::kMicrosecond);

// One crash-safe save of the same bytes.
void BM_OneSave(benchmark::State& state) {
  const Scratch scratch;
  for (auto _ : state) rtl::SaveFile(scratch.File(), kSettings);
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(kSettings.size()));
}
BENCHMARK(BM_OneSave)->UseRealTime()->Unit(benchmark::kMicrosecond);

// One plain write of the same bytes into the file: no flush, no rename.
void BM_OnePlainWrite(benchmark::State& state) {
  const Scratch scratch;
  for (auto _ : state) {
    const int fd = ::open(scratch.File().c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
    if (fd < 0 ||
        ::write(fd, kSettings.data(), kSettings.size()) != static_cast<ssize_t>(kSettings.size())) {
      state.SkipWithError("plain write failed");
    }
    if (fd >= 0) ::close(fd);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(kSettings.size()));
}
BENCHMARK(BM_OnePlainWrite)->UseRealTime()->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
