// How the settings engine's cost grows with the file: Open + the five reads
// of an opening, and Open + the five writes of a close (each a crash-safe
// save), on the template-sized file and on synthetic files of 100 KB, 1 MB and
// 10 MB; the five writes on the model alone and the in-memory parse alone;
// and inih's parse of the same files, as a reference. Every benchmark reports
// bytes/s of the file, so a cost that grows linearly shows as a flat rate.
//
// The files live in a scratch directory under $TMPDIR (or /tmp), removed at
// the end. Run: build/bench/bench/settings/zor514_settings_bench
#include <benchmark/benchmark.h>
#include <ini.h>
#include <stdlib.h>

#include <cstdint>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <map>
#include <stdexcept>
#include <string>
#include <string_view>

#include "settings/inifile.h"
#include "settings/inimodel.h"
#include "settings/template.h"
#include "support/scratch.h"
#include "support/settings_file.h"

namespace {

namespace fs = std::filesystem;

// The sizes benchmarked; 0 stands for the template-sized file.
constexpr std::int64_t kSizes[] = {0, 100 << 10, 1 << 20, 10 << 20};

// A settings file a user might have grown: the template's comment lines, then
// many sections of commented entries of several kinds, then the program's own
// two sections last, so that every lookup walks the whole file.
std::string SyntheticFile(std::int64_t size) {
  const std::string recorded = support::RecordedFile({.opened = 7});
  const std::size_t sections = recorded.find('[');
  std::string text = recorded.substr(0, sections);
  text.reserve(static_cast<std::size_t>(size) + recorded.size());
  for (int n = 0; static_cast<std::int64_t>(text.size() + recorded.size()) < size; ++n) {
    const std::string id = std::to_string(n);
    for (const std::string_view piece : std::initializer_list<std::string_view>{
             "[Part ", id, "]\r\n;Settings of part ", id, "\r\nName=Part ", id,
             "\r\nEnabled = 1\r\nCount=", id, "\r\nPath=\"C:\\Data\\", id,
             "\\file.dat\"\r\nRatio=0.75\r\nColour=$00FF80\r\n\r\n"}) {
      text.append(piece);
    }
  }
  text += recorded.substr(sections);
  return text;
}

class ScratchFiles {
 public:
  ScratchFiles() = default;
  ScratchFiles(const ScratchFiles&) = delete;
  ScratchFiles& operator=(const ScratchFiles&) = delete;

  // The file of that size (made on first use) and its bytes.
  const std::string& Path(std::int64_t size) {
    auto found = paths_.find(size);
    if (found == paths_.end()) {
      const std::string path = (dir_ / ("size-" + std::to_string(size) + ".txt")).string();
      const std::string bytes = size == 0 ? settings::TemplateText() : SyntheticFile(size);
      std::ofstream(path, std::ios::binary) << bytes;
      contents_[size] = bytes;
      found = paths_.emplace(size, path).first;
    }
    return found->second;
  }
  const std::string& Bytes(std::int64_t size) {
    Path(size);
    return contents_[size];
  }

 private:
  support::ScratchDir dir_{"bench"};
  std::map<std::int64_t, std::string> paths_;
  std::map<std::int64_t, std::string> contents_;
};

ScratchFiles* scratch = nullptr;

void CountBytes(benchmark::State& state, std::int64_t size) {
  const auto bytes = static_cast<std::int64_t>(scratch->Bytes(size).size());
  state.SetBytesProcessed(state.iterations() * bytes);
  state.counters["file_bytes"] = static_cast<double>(bytes);
}

void OpenAndFiveReads(benchmark::State& state) {
  const std::string& path = scratch->Path(state.range(0));
  for (auto _ : state) {
    const TIniFile ini(path);
    benchmark::DoNotOptimize(support::OpeningReads([&](const support::Key& key) {
      return ini.ReadInteger(std::string(key.section), std::string(key.name), key.fallback);
    }));
  }
  CountBytes(state, state.range(0));
}

// After the first close the file is in its normalised form, as every file
// that a close wrote before is.
void OpenAndFiveWrites(benchmark::State& state) {
  const std::string& path = scratch->Path(state.range(0));
  for (auto _ : state) {
    TIniFile ini(path);
    for (const support::Write& write : support::CloseWrites({.opened = 7})) {
      ini.WriteInteger(std::string(write.key.section), std::string(write.key.name), write.value);
    }
  }
  CountBytes(state, state.range(0));
}

// The five writes of a close on the model alone, one close after another:
// each write's change and the bytes it gives, without the saves.
void FiveWritesInMemory(benchmark::State& state) {
  settings::IniModel model = settings::ParseIni(scratch->Bytes(state.range(0)));
  int minute = 0;
  for (auto _ : state) {
    minute = (minute + 1) % 60;
    for (const support::Write& write : support::CloseWrites({.opened = minute})) {
      benchmark::DoNotOptimize(settings::WriteValue(model, write.key.section, write.key.name,
                                                    std::to_string(write.value)));
    }
  }
  CountBytes(state, state.range(0));
}

void ParseInMemory(benchmark::State& state) {
  const std::string& bytes = scratch->Bytes(state.range(0));
  for (auto _ : state) {
    benchmark::DoNotOptimize(settings::ParseIni(bytes));
  }
  CountBytes(state, state.range(0));
}

int CountEntry(void* user, const char* /*section*/, const char* /*name*/, const char* /*value*/) {
  ++*static_cast<std::int64_t*>(user);
  return 1;
}

void InihParseFile(benchmark::State& state) {
  const std::string& path = scratch->Path(state.range(0));
  for (auto _ : state) {
    std::int64_t entries = 0;
    benchmark::DoNotOptimize(ini_parse(path.c_str(), CountEntry, &entries));
    benchmark::DoNotOptimize(entries);
  }
  CountBytes(state, state.range(0));
}

void InihParseInMemory(benchmark::State& state) {
  const std::string& bytes = scratch->Bytes(state.range(0));
  for (auto _ : state) {
    std::int64_t entries = 0;
    benchmark::DoNotOptimize(ini_parse_string(bytes.c_str(), CountEntry, &entries));
    benchmark::DoNotOptimize(entries);
  }
  CountBytes(state, state.range(0));
}

void Sizes(benchmark::internal::Benchmark* b) {
  for (const std::int64_t size : kSizes) {
    b->Arg(size);
  }
  b->Unit(benchmark::kMicrosecond)->UseRealTime();  // a save waits for the disk
}

BENCHMARK(OpenAndFiveReads)->Apply(Sizes);
BENCHMARK(InihParseFile)->Apply(Sizes);
BENCHMARK(OpenAndFiveWrites)->Apply(Sizes);
BENCHMARK(FiveWritesInMemory)->Apply(Sizes);
BENCHMARK(ParseInMemory)->Apply(Sizes);
BENCHMARK(InihParseInMemory)->Apply(Sizes);

}  // namespace

int main(int argc, char** argv) try {
  ScratchFiles files;
  scratch = &files;
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
    return 1;
  }
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
} catch (const std::exception& e) {
  std::fprintf(stderr, "%s\n", e.what());
  return 1;
}
