// The real ZOR514.exe during its close, as a user's machine treats it, each
// round starting from a file written by hand (its own comments, a stray line,
// another section):
//   - killed (TerminateProcess) at a random moment of its close, then run
//     once more and closed: after the kill the settings name holds the file
//     as it was or as one of the close's writes left it, whole (never
//     nothing); after the next run the hand edits are there, in the form a
//     close gives them, and no temporary file is left. By rename (the file
//     alone) and in place (the file with a second name, a hard link); one
//     round in eight of the first starts without a file (the template first).
//   - two copies asked to close in the same moment: both record without an
//     error, and the file holds the hand edits with their values.
// Every wait has a deadline measured from what the step took before, with a
// wide margin, so that a busy machine slows the rounds without failing them.
// Needs a Wine desktop and the program: on_a_desktop.sh starts one and names
// the program in ZOR514_PROGRAM (without it the tests skip);
// ZOR514_KILL_ROUNDS and ZOR514_KILL_SEED set the number of rounds (200
// kills, 100 pairs of copies) and the seed of the kills' random moments.
#include <windows.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "resources/resource.h"
#include "settings/inifile.h"
#include "settings/template.h"
#include "support/example_files.h"
#include "win32_fixture.h"

namespace win32_test {
namespace {

using std::chrono::milliseconds;
using Clock = std::chrono::steady_clock;

// Deadlines for the steps of a round: ten times the longest the step has
// taken so far, and never less than `floor`, so that the rounds follow the
// machine's pace.
class Deadlines {
 public:
  explicit Deadlines(milliseconds floor) : floor_(floor) {}
  DWORD For(const std::string& step) const {
    const auto found = longest_.find(step);
    const milliseconds longest = found == longest_.end() ? milliseconds(0) : found->second;
    return static_cast<DWORD>(std::max(floor_, 10 * longest).count());
  }
  void Took(const std::string& step, Clock::duration took) {
    milliseconds& longest = longest_[step];
    longest = std::max(longest, std::chrono::duration_cast<milliseconds>(took));
  }

 private:
  milliseconds floor_;
  std::map<std::string, milliseconds> longest_;
};

struct Started {
  HANDLE process = nullptr;
  DWORD thread = 0;
};

Started StartProgram(const std::wstring& program) {
  PROCESS_INFORMATION info{};
  if (!StartProcess(L"\"" + program + L"\"", info)) return {};
  CloseHandle(info.hThread);
  return {info.hProcess, info.dwThreadId};
}

// The program's main window once it is shown and its thread is idle, within
// `deadline` ms; null otherwise.
HWND MainWindowOf(const Started& started, DWORD deadline) {
  const auto end = Clock::now() + milliseconds(deadline);
  while (Clock::now() < end) {
    HWND found = nullptr;
    EnumThreadWindows(
        started.thread,
        [](HWND window, LPARAM result) -> BOOL {
          wchar_t name[64];
          if (GetClassNameW(window, name, 64) > 0 &&
              std::wstring(name) == L"" ZOR514_MAIN_WINDOW_CLASS && IsWindowVisible(window)) {
            *reinterpret_cast<HWND*>(result) = window;
            return FALSE;
          }
          return TRUE;
        },
        reinterpret_cast<LPARAM>(&found));
    if (found != nullptr) {
      WaitForInputIdle(started.process, deadline);
      return found;
    }
    if (WaitForSingleObject(started.process, 5) == WAIT_OBJECT_0) return nullptr;
  }
  return nullptr;
}

// The exit code of a process that ends within `deadline` ms; nullopt (and
// the process killed) otherwise.
std::optional<DWORD> ExitOf(HANDLE process, DWORD deadline) {
  std::optional<DWORD> code;
  if (WaitForSingleObject(process, deadline) == WAIT_OBJECT_0) {
    DWORD c = 0;
    GetExitCodeProcess(process, &c);
    code = c;
  } else {
    TerminateProcess(process, 9);
    WaitForSingleObject(process, 30000);
  }
  CloseHandle(process);
  return code;
}

// ---- What a close writes ----

// The file written by hand that each round starts from, and the template a
// first close saves.
const std::string& Hand() { return examples::kHandWritten; }
std::string TemplateText() {
  std::string text;
  for (const char* line : settings::kTemplateLines) text += std::string(line) + "\r\n";
  return text;
}

// The files a close passes through when the program opened with `opened`
// (nullopt: no file, so that it reads its defaults and saves the template
// first) and recorded `minute` with its window where it opened: [0] the file
// it starts from, [k] the file after its k-th write. Made by the settings
// engine itself, in a folder of its own.
std::array<std::string, 6> CloseStates(const std::optional<std::string>& opened, int minute) {
  static std::map<std::pair<std::optional<std::string>, int>, std::array<std::string, 6>> made;
  const auto key = std::make_pair(opened, minute);
  if (const auto found = made.find(key); found != made.end()) return found->second;
  wchar_t temp[MAX_PATH];
  GetTempPathW(MAX_PATH, temp);
  const std::wstring dir =
      std::wstring(temp) + L"zor514-oracle-" + std::to_wstring(GetCurrentProcessId());
  CreateDirectoryW(dir.c_str(), nullptr);
  const std::wstring file = dir + L"\\settings.txt";
  const std::string name(file.begin(), file.end());
  WriteBytes(file, opened.value_or(""));
  std::array<std::string, 6> states{opened.value_or(TemplateText())};
  {
    TIniFile read(name);
    const int top = read.ReadInteger("Position and size", "Top of window- from top of screen", 10);
    const int left = read.ReadInteger("Position and size", "Left", 30);
    const int height = read.ReadInteger("Position and size", "Height", 100);
    const int width = read.ReadInteger("Position and size", "Width", 500);
    WriteBytes(file, states[0]);
    TIniFile ini(name);
    ini.WriteInteger("Previously", "Opened At", minute);
    states[1] = Bytes(file);
    ini.WriteInteger("Position and size", "Top of window- from top of screen", top);
    states[2] = Bytes(file);
    ini.WriteInteger("Position and size", "Left", left);
    states[3] = Bytes(file);
    ini.WriteInteger("Position and size", "Height", height);
    states[4] = Bytes(file);
    ini.WriteInteger("Position and size", "Width", width);
    states[5] = Bytes(file);
  }
  RemoveTree(dir);
  return made[key] = states;
}

// The minute a close wrote into `bytes` ("opened at=" in any letter case),
// or nullopt.
std::optional<int> MinuteIn(const std::string& bytes) {
  std::string lower = bytes;
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  const std::size_t at = lower.find("opened at=");
  if (at == std::string::npos) return std::nullopt;
  const int minute = std::atoi(bytes.c_str() + at + 10);
  return minute >= 0 && minute < 60 ? std::optional(minute) : std::nullopt;
}

// True when `bytes` is `whole`, or `whole` followed by line ends only (a
// rewrite in place not yet cut: its padding of empty lines, cut to the old
// length, may end with a lone CR).
bool ReadsAs(const std::string& bytes, const std::string& whole) {
  return bytes.starts_with(whole) &&
         bytes.find_first_not_of("\r\n", whole.size()) == std::string::npos;
}

// Which of the states of a close that opened with `opened` the bytes are: 0
// the file it starts from, 1 to 5 after that many writes; nullopt for none
// of them (a torn or a lost file).
std::optional<int> StateOf(const std::string& bytes, const std::optional<std::string>& opened) {
  if (bytes == opened.value_or(TemplateText())) return 0;
  const std::optional<int> minute = MinuteIn(bytes);
  if (!minute) return std::nullopt;
  const std::array<std::string, 6> states = CloseStates(opened, *minute);
  for (int k = 5; k >= 1; --k) {
    if (ReadsAs(bytes, states[k])) return k;
  }
  return std::nullopt;
}

int RoundsWanted(int fallback) {
  const char* wanted = std::getenv("ZOR514_KILL_ROUNDS");
  return wanted != nullptr ? std::atoi(wanted) : fallback;
}

unsigned SeedWanted() {
  const char* wanted = std::getenv("ZOR514_KILL_SEED");
  return wanted != nullptr ? static_cast<unsigned>(std::atoi(wanted)) : 4242U;
}

// By rename (the file alone), or in place (the file with a second name).
enum class Way { kByRename, kInPlace };

class ProgramTest : public ScratchFolder {
 protected:
  void SetUp() override {
    ScratchFolder::SetUp();
    const char* program = std::getenv("ZOR514_PROGRAM");
    if (program == nullptr) GTEST_SKIP() << "run by on_a_desktop.sh";
    program_.assign(program, program + std::char_traits<char>::length(program));
  }

  // Puts the hand-written file under the name (with a second name where
  // `way` is in place), or nothing.
  void Prepare(bool withFile, Way way) {
    EmptyFolder();
    if (!withFile) return;
    WriteBytes(kWideName, Hand());
    if (way == Way::kInPlace) {
      ASSERT_TRUE(CreateHardLinkW(L"second", kWideName.c_str(), nullptr)) << GetLastError();
    }
  }

  // Starts the program; its window, idle; the time the start took goes to
  // the deadlines.
  Started Start(HWND& window) {
    const auto began = Clock::now();
    const Started started = StartProgram(program_);
    window = started.process != nullptr ? MainWindowOf(started, deadlines_.For("start")) : nullptr;
    if (window != nullptr) deadlines_.Took("start", Clock::now() - began);
    return started;
  }

  // Closes the program by its window, as its close button does; its exit
  // code, or nullopt when it did not end in time (an error kept it open).
  std::optional<DWORD> Close(const Started& started, HWND window) {
    const auto began = Clock::now();
    PostMessageW(window, WM_CLOSE, 0, 0);
    const std::optional<DWORD> code = ExitOf(started.process, deadlines_.For("close"));
    if (code) deadlines_.Took("close", Clock::now() - began);
    return code;
  }

  std::wstring program_;
  Deadlines deadlines_{milliseconds(20000)};
};

class ProgramKillRoundsTest : public ProgramTest, public ::testing::WithParamInterface<Way> {};

TEST_P(ProgramKillRoundsTest, AKilledCloseLeavesAWholeFileAndTheNextRunKeepsTheHandEdits) {
  const Way way = GetParam();
  const int rounds = RoundsWanted(200);
  std::mt19937 random(SeedWanted());

  // How long a close takes here, from its request to the end of the
  // program (the median of five): the kills fall at random moments of that
  // span and a little after.
  std::vector<Clock::duration> closes;
  for (int i = 0; i < 5; ++i) {
    Prepare(true, way);
    HWND window = nullptr;
    const Started started = Start(window);
    ASSERT_NE(window, nullptr) << "no window";
    const auto began = Clock::now();
    ASSERT_EQ(Close(started, window), std::optional<DWORD>(0));
    closes.push_back(Clock::now() - began);
  }
  std::sort(closes.begin(), closes.end());
  const int span = static_cast<int>(std::chrono::duration_cast<milliseconds>(closes[2]).count());
  std::uniform_int_distribution<int> delay(0, span + span / 5 + 1);

  std::map<std::string, int> seen;
  for (int round = 0; round < rounds && !HasFailure(); ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    const bool withFile = way == Way::kInPlace || round % 8 != 7;
    Prepare(withFile, way);
    const std::optional<std::string> before =
        withFile ? std::optional<std::string>(Hand()) : std::nullopt;

    HWND window = nullptr;
    const Started killed = Start(window);
    ASSERT_NE(window, nullptr) << "no window";
    PostMessageW(window, WM_CLOSE, 0, 0);
    Sleep(static_cast<DWORD>(delay(random)));
    const bool ended = WaitForSingleObject(killed.process, 0) == WAIT_OBJECT_0;
    TerminateProcess(killed.process, 9);
    ASSERT_EQ(WaitForSingleObject(killed.process, 30000), WAIT_OBJECT_0);
    CloseHandle(killed.process);

    const std::optional<std::string> left = ReadBytes(kWideName);
    if (withFile) {
      ASSERT_TRUE(left.has_value()) << "the kill left no file under the name";
    }
    const std::optional<int> state = left ? StateOf(*left, before) : std::optional(0);
    EXPECT_TRUE(state.has_value()) << "what the kill left: " << left.value_or("<no file>");
    if (way == Way::kInPlace) {
      EXPECT_EQ(ReadBytes(L"second"), left) << "one file under both names";
    }
    const bool temporary = StrayNames() != "";
    ++seen[ended        ? "had ended before the kill"
           : !left      ? "left no file yet"
           : state == 0 ? "left the file as before"
                        : "left the close's write " + std::to_string(state.value_or(-1))];
    if (temporary) ++seen["left a temporary file"];

    // The next run reads what the kill left without an error, and its close
    // leaves the hand edits, whole, and nothing beside them.
    const Started next = Start(window);
    ASSERT_NE(window, nullptr) << "no window at the next run (an error at opening?)";
    EXPECT_EQ(Close(next, window), std::optional<DWORD>(0)) << "the next close failed";
    const std::string after = Bytes(kWideName);
    const std::optional<int> minute = MinuteIn(after);
    ASSERT_TRUE(minute.has_value()) << after;
    // With a file to start from, that is the hand-written file closed once.
    EXPECT_EQ(after, CloseStates(withFile ? before : left, *minute)[5])
        << "the next close lost the hand edits";
    if (way == Way::kInPlace) {
      EXPECT_EQ(Bytes(L"second"), after);
    }
    EXPECT_EQ(StrayNames(), "") << "left after the next close";
  }
  std::printf("%d kill rounds of the program (closes of %d ms):", rounds, span);
  for (const auto& [what, count] : seen) std::printf(" %d %s;", count, what.c_str());
  std::printf(" after the next close nothing was left beside the file\n");
}

INSTANTIATE_TEST_SUITE_P(Ways, ProgramKillRoundsTest,
                         ::testing::Values(Way::kByRename, Way::kInPlace), [](const auto& info) {
                           return info.param == Way::kByRename ? "ByRename" : "InPlace";
                         });

using ProgramTwoCopiesTest = ProgramTest;

TEST_F(ProgramTwoCopiesTest, BothCloseAtOnceAndTheHandEditsStay) {
  const int rounds = RoundsWanted(100);
  for (int round = 0; round < rounds && !HasFailure(); ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    Prepare(true, Way::kByRename);
    HWND first = nullptr;
    HWND second = nullptr;
    const Started a = Start(first);
    const Started b = Start(second);
    ASSERT_NE(first, nullptr) << "no window";
    ASSERT_NE(second, nullptr) << "no window";
    PostMessageW(first, WM_CLOSE, 0, 0);
    PostMessageW(second, WM_CLOSE, 0, 0);
    EXPECT_EQ(ExitOf(a.process, deadlines_.For("close")), std::optional<DWORD>(0))
        << "an error kept the first copy open";
    EXPECT_EQ(ExitOf(b.process, deadlines_.For("close")), std::optional<DWORD>(0))
        << "an error kept the second copy open";
    const std::string after = Bytes(kWideName);
    const std::optional<int> minute = MinuteIn(after);
    ASSERT_TRUE(minute.has_value()) << after;
    EXPECT_EQ(after, CloseStates(Hand(), *minute)[5]) << "a copy lost the hand edits";
    EXPECT_EQ(StrayNames(), "");
  }
  std::printf("%d rounds of two copies closing at once: every one recorded\n", rounds);
}

}  // namespace
}  // namespace win32_test
