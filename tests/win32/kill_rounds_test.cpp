// Saves killed at random moments, as a user's machine kills a program
// (TerminateProcess: under Wine the process gets SIGKILL), and then the next
// run's save. The test starts a copy of this program that saves the file
// over and over, in series of five as a close does; kills it a random moment
// after it began; and starts another copy that makes one series of saves.
// After each kill the file must read as one whole version; after the next
// save no temporary file may be left.
//
// The copies are this same program, started with "--saves-forever" or
// "--saves-once" (see SaveMode, called from main).
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "win32_fixture.h"

namespace win32_test {

// Version `i` of the file: whole files of different lengths, so that a torn
// one shows.
std::string Version(int i) {
  std::string text = "[Previously]\r\nOpened At=" + std::to_string(i) + "\r\n";
  for (int line = 0; line < i * 7; ++line)
    text += "Key" + std::to_string(line) + "=" + std::to_string(i) + "\r\n";
  return text;
}

// What a started copy does: saves for ever (after signalling `ready` the
// first time), or one series; false when `argv` asks for neither.
bool SaveMode(int argc, char** argv) {
  if (argc < 3) return false;
  const std::string mode = argv[1];
  if (mode != "--saves-forever" && mode != "--saves-once") return false;
  if (std::string(argv[2]) == "windows") rtl::win32::calls.RunsOnWine = [] { return false; };
  if (mode == "--saves-once") {
    rtl::FileSaves saves(kName);
    for (int i = 1; i <= 5; ++i) saves.Save(Version(i));
    return true;
  }
  const HANDLE ready = OpenEventW(EVENT_MODIFY_STATE, FALSE,
                                  std::wstring(argv[3], argv[3] + std::strlen(argv[3])).c_str());
  for (bool first = true;; first = false) {
    rtl::FileSaves saves(kName);
    for (int i = 1; i <= 5; ++i) {
      saves.Save(Version(i));
      if (first && i == 1 && ready != nullptr) SetEvent(ready);
    }
  }
}

namespace {

// Starts this program with `arguments` in the working folder; its process.
HANDLE StartCopy(const std::wstring& arguments) {
  wchar_t self[MAX_PATH];
  GetModuleFileNameW(nullptr, self, MAX_PATH);
  std::wstring line = L"\"" + std::wstring(self) + L"\" " + arguments;
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  if (!CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                      &process)) {
    return nullptr;
  }
  CloseHandle(process.hThread);
  return process.hProcess;
}

bool IsAVersion(const std::optional<std::string>& bytes) {
  if (!bytes) return false;
  for (int i = 1; i <= 5; ++i) {
    if (*bytes == Version(i)) return true;
  }
  return false;
}

int Leftovers() {
  int n = 0;
  for (const std::wstring& name : Names()) n += name.ends_with(L".tmp") ? 1 : 0;
  return n;
}

class KillRoundsTest : public ScratchFolder, public ::testing::WithParamInterface<Branch> {};

TEST_P(KillRoundsTest, KilledSavesLeaveAWholeFileAndTheNextSaveLeavesNoTemporaryFile) {
  const char* wanted = std::getenv("ZOR514_KILL_ROUNDS");
  const int rounds = wanted != nullptr ? std::atoi(wanted) : 40;
  const std::wstring branch = GetParam() == Branch::kWindows ? L"windows" : L"wine";
  const std::wstring eventName = L"zor514-kill-rounds-" + std::to_wstring(GetCurrentProcessId());
  const HANDLE ready = CreateEventW(nullptr, TRUE, FALSE, eventName.c_str());
  ASSERT_NE(ready, nullptr);
  std::mt19937 random(12345);
  std::uniform_int_distribution<int> delay(0, 40);
  int leftAfterKill = 0;
  int torn = 0;
  for (int round = 0; round < rounds && !HasFailure(); ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    ResetEvent(ready);
    std::wstring arguments = L"--saves-forever ";
    arguments += branch;
    arguments += L" ";
    arguments += eventName;
    const HANDLE saver = StartCopy(arguments);
    ASSERT_NE(saver, nullptr);
    const HANDLE both[] = {ready, saver};
    ASSERT_EQ(WaitForMultipleObjects(2, both, FALSE, 30000), WAIT_OBJECT_0) << "it never saved";
    Sleep(static_cast<DWORD>(delay(random)));
    TerminateProcess(saver, 9);
    ASSERT_EQ(WaitForSingleObject(saver, 30000), WAIT_OBJECT_0);
    CloseHandle(saver);
    const std::optional<std::string> killed = ReadBytes(kWideName);
    if (!IsAVersion(killed)) ++torn;
    EXPECT_TRUE(IsAVersion(killed)) << "what a kill left: " << killed.value_or("<no file>");
    leftAfterKill += Leftovers() > 0 ? 1 : 0;

    const HANDLE next = StartCopy(L"--saves-once " + branch);
    ASSERT_NE(next, nullptr);
    ASSERT_EQ(WaitForSingleObject(next, 30000), WAIT_OBJECT_0);
    DWORD code = 1;
    GetExitCodeProcess(next, &code);
    CloseHandle(next);
    EXPECT_EQ(code, 0U) << "the next run's save failed";
    EXPECT_EQ(Bytes(kWideName), Version(5));
    EXPECT_EQ(StrayNames(), "") << "left after the next save";
  }
  CloseHandle(ready);
  std::printf(
      "%d kill rounds: %d left a temporary file, %d a file that is no whole version; "
      "after the next save none was left\n",
      rounds, leftAfterKill, torn);
}

INSTANTIATE_TEST_SUITE_P(Ways, KillRoundsTest, ::testing::Values(Branch::kWine),
                         [](const auto& info) { return BranchName(info.param); });

}  // namespace
}  // namespace win32_test
