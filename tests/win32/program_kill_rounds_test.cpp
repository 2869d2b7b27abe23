// The real ZOR514.exe killed during its close, as a user's machine kills it:
// each round starts the program in the scratch folder, asks its window to
// close, kills it (TerminateProcess) a random moment later, and then runs
// the program once more and closes it. After the kill the settings file must
// be whole (none yet, the file before, or a file of both sections ending
// with its line end); after the next run's close no temporary file may be
// left. Needs a Wine desktop and the program: on_a_desktop.sh starts one and
// names the program in ZOR514_PROGRAM; without it the test skips.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>

#include "resources/resource.h"
#include "win32_fixture.h"

namespace win32_test {
namespace {

struct Started {
  HANDLE process = nullptr;
  DWORD thread = 0;
};

Started StartProgram(const std::wstring& program) {
  std::wstring line = L"\"" + program + L"\"";
  PROCESS_INFORMATION info{};
  if (!StartProcess(program.c_str(), line, info)) return {};
  CloseHandle(info.hThread);
  return {info.hProcess, info.dwThreadId};
}

// The program's main window once it is shown, within 30 s; null otherwise.
HWND MainWindowOf(const Started& started) {
  for (int waited = 0; waited < 30000; waited += 5) {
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
    if (found != nullptr) return found;
    if (WaitForSingleObject(started.process, 5) == WAIT_OBJECT_0) return nullptr;
  }
  return nullptr;
}

// A settings file as a close leaves it, or as it was: both sections, every
// line ended.
bool IsWhole(const std::optional<std::string>& bytes, const std::string& before) {
  if (!bytes || *bytes == before) return true;
  return bytes->find("[Previously]\r\n") != std::string::npos &&
         bytes->find("[Position and size]\r\n") != std::string::npos && bytes->ends_with("\r\n");
}

int Leftovers() {
  int n = 0;
  for (const std::wstring& name : Names()) n += name.ends_with(L".tmp") ? 1 : 0;
  return n;
}

using ProgramKillRoundsTest = ScratchFolder;

TEST_F(ProgramKillRoundsTest, AKilledCloseLeavesAWholeFileAndTheNextCloseNoTemporaryFile) {
  const char* program = std::getenv("ZOR514_PROGRAM");
  if (program == nullptr) GTEST_SKIP() << "run by on_a_desktop.sh";
  const std::wstring path(program, program + std::char_traits<char>::length(program));
  const char* wanted = std::getenv("ZOR514_KILL_ROUNDS");
  const int rounds = wanted != nullptr ? std::atoi(wanted) : 30;
  std::mt19937 random(4242);
  std::uniform_int_distribution<int> delay(0, 20);
  int leftAfterKill = 0;
  int endedFirst = 0;
  int changed = 0;
  for (int round = 0; round < rounds && !HasFailure(); ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    // A quarter of the rounds start without a file: the template first.
    if (round % 4 == 0) DeleteFileW(kWideName.c_str());
    const std::string before = ReadBytes(kWideName).value_or("");

    const Started killed = StartProgram(path);
    ASSERT_NE(killed.process, nullptr) << "CreateProcessW failed with error " << GetLastError();
    const HWND window = MainWindowOf(killed);
    ASSERT_NE(window, nullptr) << "no window";
    // From an idle window, so that the kill falls among the close's saves
    // and not in its first painting.
    WaitForInputIdle(killed.process, 10000);
    Sleep(200);
    PostMessageW(window, WM_CLOSE, 0, 0);
    Sleep(static_cast<DWORD>(delay(random)));
    if (WaitForSingleObject(killed.process, 0) == WAIT_OBJECT_0) ++endedFirst;
    TerminateProcess(killed.process, 9);
    ASSERT_EQ(WaitForSingleObject(killed.process, 30000), WAIT_OBJECT_0);
    CloseHandle(killed.process);
    const std::optional<std::string> left = ReadBytes(kWideName);
    EXPECT_TRUE(IsWhole(left, before)) << left.value_or("<no file>");
    changed += left.value_or("") != before ? 1 : 0;
    leftAfterKill += Leftovers() > 0 ? 1 : 0;

    const Started next = StartProgram(path);
    ASSERT_NE(next.process, nullptr) << "CreateProcessW failed with error " << GetLastError();
    const HWND nextWindow = MainWindowOf(next);
    ASSERT_NE(nextWindow, nullptr) << "no window at the next run (an error at opening?)";
    PostMessageW(nextWindow, WM_CLOSE, 0, 0);
    ASSERT_EQ(WaitForSingleObject(next.process, 30000), WAIT_OBJECT_0) << "the next close failed";
    DWORD code = 1;
    GetExitCodeProcess(next.process, &code);
    CloseHandle(next.process);
    EXPECT_EQ(code, 0U);
    EXPECT_TRUE(IsWhole(ReadBytes(kWideName), ""));
    EXPECT_EQ(StrayNames(), "") << "left after the next close";
  }
  std::printf(
      "%d kill rounds of the program: %d had ended before the kill, %d left the file "
      "changed, %d left a temporary file; after the next close none was left\n",
      rounds, endedFirst, changed, leftAfterKill);
}

}  // namespace
}  // namespace win32_test
