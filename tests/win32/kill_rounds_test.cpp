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

#include "rtl/errors.h"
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
// first time), one series, or 200 series (exiting with the number that
// failed); false when `argv` asks for none of these.
bool SaveMode(int argc, char** argv) {
  if (argc < 3) return false;
  const std::string mode = argv[1];
  if (mode != "--saves-forever" && mode != "--saves-once" && mode != "--saves-many") return false;
  if (std::string(argv[2]) == "windows") rtl::win32::calls.RunsOnWine = [] { return false; };
  if (mode == "--saves-many") {
    int failed = 0;
    for (int series = 0; series < 200; ++series) {
      try {
        rtl::FileSaves saves(kName, kFiller);
        for (int i = 1; i <= 5; ++i) saves.Save(Version(i));
      } catch (const Exception&) {
        ++failed;
      }
    }
    std::exit(failed);
  }
  if (mode == "--saves-once") {
    rtl::FileSaves saves(kName, kFiller);
    for (int i = 1; i <= 5; ++i) saves.Save(Version(i));
    return true;
  }
  const HANDLE ready = OpenEventW(EVENT_MODIFY_STATE, FALSE,
                                  std::wstring(argv[3], argv[3] + std::strlen(argv[3])).c_str());
  for (bool first = true;; first = false) {
    rtl::FileSaves saves(kName, kFiller);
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
  PROCESS_INFORMATION process{};
  if (!StartProcess(nullptr, line, process)) return nullptr;
  CloseHandle(process.hThread);
  return process.hProcess;
}

// Why a copy did not start, said at once after StartCopy failed: the error
// of CreateProcessW, and what the folder held.
std::string StartFailure() {
  const DWORD error = GetLastError();
  return "the copy did not start: CreateProcessW failed with error " + std::to_string(error) +
         "; the folder holds: " + StrayNames(L"") + "and the settings file";
}

// True when the bytes are one version, as saved or as a rewrite in place
// leaves it before its cut: followed by empty lines only, which the reading
// rules drop.
bool IsAVersion(const std::optional<std::string>& bytes) {
  if (!bytes) return false;
  for (int i = 1; i <= 5; ++i) {
    const std::string version = Version(i);
    if (bytes->starts_with(version) &&
        bytes->find_first_not_of("\r\n", version.size()) == std::string::npos) {
      return true;
    }
  }
  return false;
}

int Leftovers() {
  int n = 0;
  for (const std::wstring& name : Names()) n += name.ends_with(L".tmp") ? 1 : 0;
  return n;
}

// By replace, or in place (the file has a second name).
enum class Way { kReplace, kInPlace };

class KillRoundsTest : public ScratchFolder, public ::testing::WithParamInterface<Way> {};

TEST_P(KillRoundsTest, KilledSavesLeaveAWholeFileAndTheNextSaveLeavesNoTemporaryFile) {
  const char* wanted = std::getenv("ZOR514_KILL_ROUNDS");
  const int rounds = wanted != nullptr ? std::atoi(wanted) : 40;
  const std::wstring branch = L"wine";
  if (GetParam() == Way::kInPlace) {
    WriteBytes(kWideName, Version(5));
    ASSERT_TRUE(CreateHardLinkW(L"second", kWideName.c_str(), nullptr)) << GetLastError();
  }
  const std::wstring eventName = L"zor514-kill-rounds-" + std::to_wstring(GetCurrentProcessId());
  const HANDLE ready = CreateEventW(nullptr, TRUE, FALSE, eventName.c_str());
  ASSERT_NE(ready, nullptr);
  std::mt19937 random(12345);
  std::uniform_int_distribution<int> delay(0, 40);
  int leftAfterKill = 0;
  int torn = 0;
  int padded = 0;  // a version followed by the empty lines of a rewrite in place not yet cut
  for (int round = 0; round < rounds && !HasFailure(); ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    ResetEvent(ready);
    std::wstring arguments = L"--saves-forever ";
    arguments += branch;
    arguments += L" ";
    arguments += eventName;
    const HANDLE saver = StartCopy(arguments);
    ASSERT_NE(saver, nullptr) << StartFailure();
    const HANDLE both[] = {ready, saver};
    ASSERT_EQ(WaitForMultipleObjects(2, both, FALSE, 30000), WAIT_OBJECT_0) << "it never saved";
    Sleep(static_cast<DWORD>(delay(random)));
    TerminateProcess(saver, 9);
    ASSERT_EQ(WaitForSingleObject(saver, 30000), WAIT_OBJECT_0);
    CloseHandle(saver);
    const std::optional<std::string> killed = ReadBytes(kWideName);
    if (!IsAVersion(killed)) ++torn;
    if (IsAVersion(killed) && killed->size() >= 2 && killed->ends_with("\r\n\r\n")) ++padded;
    EXPECT_TRUE(IsAVersion(killed)) << "what a kill left: " << killed.value_or("<no file>");
    if (GetParam() == Way::kInPlace) {
      EXPECT_EQ(ReadBytes(L"second"), killed) << "one file";
    }
    leftAfterKill += Leftovers() > 0 ? 1 : 0;

    const HANDLE next = StartCopy(L"--saves-once " + branch);
    ASSERT_NE(next, nullptr) << StartFailure();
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
      "%d kill rounds: %d left a temporary file, %d a version followed by empty lines, "
      "%d a file that is no whole version; after the next save none was left\n",
      rounds, leftAfterKill, padded, torn);
}

// Two copies saving the same file at once, 200 series of five saves each:
// every save succeeds (the last one wins), the file is a whole version and
// nothing is left beside it, on both ways of replacing the file (the second
// through Wine's own ReplaceFileW, which Windows' stands for).
class ConcurrentSavesTest : public ScratchFolder, public ::testing::WithParamInterface<Branch> {};

TEST_P(ConcurrentSavesTest, TwoCopiesSavingAtOnceAllSave) {
  const std::wstring branch = GetParam() == Branch::kWindows ? L"windows" : L"wine";
  WriteBytes(kWideName, Version(1));
  const HANDLE copies[] = {StartCopy(L"--saves-many " + branch),
                           StartCopy(L"--saves-many " + branch)};
  ASSERT_NE(copies[0], nullptr) << StartFailure();
  ASSERT_NE(copies[1], nullptr) << StartFailure();
  ASSERT_EQ(WaitForMultipleObjects(2, copies, TRUE, 300000), WAIT_OBJECT_0);
  for (const HANDLE copy : copies) {
    DWORD failed = 1;
    GetExitCodeProcess(copy, &failed);
    CloseHandle(copy);
    EXPECT_EQ(failed, 0U) << "series that failed";
  }
  EXPECT_TRUE(IsAVersion(ReadBytes(kWideName)));
  EXPECT_EQ(StrayNames(), "");
}

INSTANTIATE_TEST_SUITE_P(Ways, ConcurrentSavesTest,
                         ::testing::Values(Branch::kWindows, Branch::kWine),
                         [](const auto& info) { return BranchName(info.param); });

INSTANTIATE_TEST_SUITE_P(Ways, KillRoundsTest, ::testing::Values(Way::kReplace, Way::kInPlace),
                         [](const auto& info) {
                           return info.param == Way::kReplace ? "ByRename" : "InPlace";
                         });

}  // namespace
}  // namespace win32_test
