// What the close costs in file work: the close handler's five rewrites of
// the 248-byte settings file through the real engine (TIniFile, each write a
// crash-safe rtl::SaveFile: temporary file, flush to disk, rename; the folder
// flushed once when the object is released), against one such save of the
// same bytes (without the folder's flush) and against one plain write of them
// (open, write, close; no flush, no rename).
//
// The file lives in a scratch folder under $TMPDIR (or /tmp), on whatever
// disk that is; the flushes cost what that disk makes them cost.
// Run: build/<release build>/bench/closepath/zor514_closepath_bench
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>

#include "rtl/fileio.h"
#include "settings/inifile.h"

namespace {

namespace fs = std::filesystem;

// The file after a first close at minute 7 with the default geometry.
const std::string kSettings =
    ";ini file for ZOR514\r\n;\r\n[Previously]\r\n"
    ";Records minutes past hour application last opened.\r\nOpened At=7\r\n\r\n"
    "[Position and size]\r\n;Records position and size of application's form\r\n"
    "Top of window- from top of screen=10\r\nLeft=30\r\nHeight=100\r\nWidth=500\r\n";

// A scratch folder holding the settings file, removed with the object.
class Scratch {
 public:
  Scratch() {
    std::string dir = (fs::temp_directory_path() / "zor514-closepath.XXXXXX").string();
    if (::mkdtemp(dir.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    dir_ = dir;
    file_ = (dir_ / "ZOR514ini.txt").string();
    std::ofstream(file_, std::ios::binary) << kSettings;
  }
  ~Scratch() { fs::remove_all(dir_); }
  Scratch(const Scratch&) = delete;
  Scratch& operator=(const Scratch&) = delete;
  const std::string& File() const { return file_; }

 private:
  fs::path dir_;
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
    ini.WriteInteger("Previously", "Opened At", minute);
    ini.WriteInteger("Position and size", "Top of window- from top of screen", 10 + minute);
    ini.WriteInteger("Position and size", "Left", 30 + minute);
    ini.WriteInteger("Position and size", "Height", 100 + minute);
    ini.WriteInteger("Position and size", "Width", 500 + minute);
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
