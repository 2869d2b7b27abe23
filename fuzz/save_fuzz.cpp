// Fuzzes the settings-file object through failing system calls. A settings
// file (none; one name, so that saves go by rename; or two names, so that
// they go in place) is opened, written a few times and released, and at each
// of these steps one system call, picked by the input, fails with an error
// it can really give; the input may also cut every read and write short and
// interrupt calls by signals. After every step:
// - a failure is one of the program's own errors, and only a failing call
//   fails a step (short transfers and signals never do);
// - the file is one whole version, byte for byte: what it held before the
//   step, or, after a write that succeeded, what the settings engine writes
//   for the object's model with that value set;
// - the object and the file agree: every value the object reads is what the
//   file gives, and its next save starts from the file it last saved;
// - no temporary file is left, unless removing it was the call that failed.
// The files live in a scratch folder (in /dev/shm where there is one, so
// that flushes cost nothing), made the working folder.
#include <fuzzer/FuzzedDataProvider.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "rtl/errors.h"
#include "rtl/numtext.h"
#include "settings/inifile.h"
#include "settings/inimodel.h"
#include "support/bytes.h"
#include "support/faulty_calls.h"
#include "support/settings_file.h"

namespace {

namespace fs = std::filesystem;
using support::ReadIfExists;
using support::posix::Call;
using support::posix::Fault;
using support::posix::FaultyCalls;
using support::posix::StepFault;

const std::string kName = support::kSettingsFileName;

// The names written and read back: the program's own five, and some that do
// not read back as written.
const std::vector<std::pair<std::string, std::string>> kNames = [] {
  std::vector<std::pair<std::string, std::string>> names;
  names.reserve(support::kKeys.size() + 6);
  for (const support::Key& key : support::kKeys) names.emplace_back(key.section, key.name);
  names.insert(names.end(),
               {{"S", "k"}, {"s", "NEW"}, {"S", "a=b"}, {"x\r\ny", "k"}, {"S", " k2"}, {"", "k"}});
  return names;
}();

void Check(bool condition, const char* what) {
  if (!condition) {
    std::fprintf(stderr, "check failed: %s\n", what);
    std::abort();
  }
}

void EnterScratchFolder() {
  const fs::path base =
      fs::is_directory("/dev/shm") ? fs::path("/dev/shm") : fs::temp_directory_path();
  std::string dir = (base / "zor514-save-fuzz-XXXXXX").string();
  Check(::mkdtemp(dir.data()) != nullptr, "a scratch folder");
  static const fs::path made = dir;
  fs::current_path(made);
  std::atexit([] {
    std::error_code ignored;
    fs::remove_all(made, ignored);
  });
}

// Removes what a step left beside the file and its second name, which may
// only be temporary files of a save; how many there were.
int RemoveLeftovers() {
  int left = 0;
  for (const fs::directory_entry& e : fs::directory_iterator(".")) {
    const std::string name = e.path().filename().string();
    if (name == kName || name == "second") continue;
    Check(support::IsTemporaryName(name), "nothing but temporary files is left behind");
    fs::remove_all(e.path());
    ++left;
  }
  return left;
}

// What the input asks of every step besides its one failing call.
struct Noise {
  std::optional<std::size_t> moves;  // reads and writes move at most this many bytes
  int interruptEvery = 0;            // every so many calls that may be interrupted are (0: none)

  std::vector<Fault> Faults() const {
    std::vector<Fault> faults;
    if (moves) {
      faults.push_back(support::posix::Moves(Call::kPread, *moves).Always());
      faults.push_back(support::posix::Moves(Call::kPwrite, *moves).Always());
    }
    if (interruptEvery > 0) {
      for (const Call call : {Call::kOpenat, Call::kPread, Call::kPwrite, Call::kFsync,
                              Call::kFallocate, Call::kFtruncate}) {
        for (int nth = interruptEvery; nth <= 64; nth += interruptEvery) {
          faults.push_back(support::posix::Fails(call, EINTR).Nth(nth));
        }
      }
    }
    return faults;
  }
};

// One step: `act` with the noise and the input's failing call, if any.
// Answers whether it failed with one of the program's errors, and which
// fault the failing call became.
template <class Act>
std::pair<bool, std::optional<Fault>> Step(FuzzedDataProvider& in, const Noise& noise, Act act) {
  std::optional<StepFault> step;
  if (in.ConsumeBool()) {
    step = StepFault{in.ConsumeIntegralInRange<std::size_t>(1, 48), in.ConsumeIntegral<unsigned>()};
  }
  FaultyCalls faulty(noise.Faults(), step);
  bool failed = false;
  try {
    act();
  } catch (const EFOpenError&) {
    failed = true;
  } catch (const EFCreateError&) {
    failed = true;
  } catch (const EWriteError&) {
    failed = true;
  }
  return {failed, faulty.StepHit()};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const bool entered = (EnterScratchFolder(), true);
  (void)entered;
  RemoveLeftovers();
  fs::remove(kName);
  fs::remove("second");

  FuzzedDataProvider in(data, size);
  const int start = in.ConsumeIntegralInRange(0, 2);  // no file, one name, two names
  Noise noise;
  if (in.ConsumeBool()) noise.moves = in.ConsumeIntegralInRange<std::size_t>(1, 16);
  noise.interruptEvery = in.ConsumeIntegralInRange(0, 3);
  if (start > 0) {
    support::WriteBytes(kName, in.ConsumeRandomLengthString(512));
    if (start == 2) Check(::link(kName.c_str(), "second") == 0, "a second name");
  }

  // The opening reads the file and changes nothing.
  const std::optional<std::string> before = ReadIfExists(kName);
  std::unique_ptr<TIniFile> ini;
  const auto [openFailed, openFault] =
      Step(in, noise, [&] { ini = std::make_unique<TIniFile>(kName); });
  Check(ReadIfExists(kName) == before, "an opening changes nothing");
  Check(RemoveLeftovers() == 0, "an opening leaves nothing behind");
  if (openFailed) {
    Check(openFault.has_value(), "only a failing call fails an opening");
    return 0;
  }
  settings::IniModel model = settings::ParseIni(before.value_or(""));

  const int writes = in.ConsumeIntegralInRange(1, 6);
  for (int i = 0; i < writes; ++i) {
    const auto& names = kNames[in.ConsumeIntegralInRange<std::size_t>(0, kNames.size() - 1)];
    const std::string section = names.first;
    const std::string key = names.second;
    const auto value = in.ConsumeIntegral<std::int32_t>();
    const std::optional<std::string> previous = ReadIfExists(kName);
    const auto [failed, fault] = Step(in, noise, [&] { ini->WriteInteger(section, key, value); });
    const std::optional<std::string> now = ReadIfExists(kName);
    if (failed) {
      Check(fault.has_value(), "only a failing call fails a save");
      Check(now == previous, "a failed save leaves the file as it was");
    } else {
      const std::string expected = settings::WriteValue(model, section, key, rtl::IntToStr(value));
      Check(now == expected, "a save writes what the engine writes for the object's model");
    }
    if (start == 2) Check(ReadIfExists("second") == now, "both names hold the same bytes");
    const bool unlinkFailed = fault && fault->call == Call::kUnlinkat;
    Check(RemoveLeftovers() == 0 || unlinkFailed,
          "a temporary file is left only when removing it failed");
    const settings::IniModel read = settings::ParseIni(now.value_or(""));
    for (const auto& [s, k] : kNames) {
      Check(ini->ReadInteger(s, k, -1) == settings::ReadIntegerFrom(read, s, k, -1),
            "the object reads what the file gives");
    }
  }

  // The release flushes the folder and reports nothing.
  const std::optional<std::string> last = ReadIfExists(kName);
  Step(in, noise, [&] { ini.reset(); });
  Check(ReadIfExists(kName) == last, "the release changes nothing");
  return 0;
}
