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

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "rtl/errors.h"
#include "win32_fixture.h"

namespace win32_test {

// Whether the versions are long ones: 16 MiB and more, which no one write
// rewrites whole in place.
bool gLong = false;

// Version `i` of the file: whole files of different lengths, so that a torn
// one shows.
std::string Version(int i) {
  std::string text = "[Previously]\r\nOpened At=" + std::to_string(i) + "\r\n";
  for (int line = 0; line < i * 7; ++line)
    text += "Key" + std::to_string(line) + "=" + std::to_string(i) + "\r\n";
  if (gLong)
    text += ";" +
            std::string((std::size_t{16} << 20) + std::size_t{4096} * static_cast<std::size_t>(i),
                        'x') +
            "\r\n";
  return text;
}

// What a started copy does: saves for ever (after signalling the event its
// second argument names the first time), one series, or as many series as
// its second argument says, 200 without it (exiting with the number that
// failed), with long versions where its last argument is "long"; false when
// `argv` asks for none of these.
bool SaveMode(int argc, char** argv) {
  if (argc < 2) return false;
  const std::string mode = argv[1];
  if (mode != "--saves-forever" && mode != "--saves-once" && mode != "--saves-many") return false;
  gLong = std::string(argv[argc - 1]) == "long";
  if (mode == "--saves-many") {
    const int count = argc > 2 ? std::atoi(argv[2]) : 200;
    int failed = 0;
    for (int series = 0; series < count; ++series) {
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
  const HANDLE ready =
      argc < 3 ? nullptr
               : OpenEventW(EVENT_MODIFY_STATE, FALSE,
                            std::wstring(argv[2], argv[2] + std::strlen(argv[2])).c_str());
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
  PROCESS_INFORMATION process{};
  if (!StartProcess(L"\"" + std::wstring(self) + L"\" " + arguments, process)) return nullptr;
  CloseHandle(process.hThread);
  return process.hProcess;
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

// By replace, in place (the file has a second name), or in place with a
// record (a file of 16 MiB with a second name).
enum class Way { kReplace, kInPlace, kInPlaceLong };

// The exit code of a copy that ends within 60 s (a copy that does not is
// killed); 259 (STILL_ACTIVE) then.
DWORD ExitOfCopy(HANDLE copy) {
  if (WaitForSingleObject(copy, 60000) != WAIT_OBJECT_0) TerminateProcess(copy, STILL_ACTIVE);
  WaitForSingleObject(copy, 30000);
  DWORD code = 1;
  GetExitCodeProcess(copy, &code);
  CloseHandle(copy);
  return code;
}

class KillRoundsTest : public ScratchFolder, public ::testing::WithParamInterface<Way> {
 protected:
  void TearDown() override {
    gLong = false;
    ScratchFolder::TearDown();
  }
};

TEST_P(KillRoundsTest, KilledSavesLeaveAWholeFileAndTheNextSaveLeavesNoTemporaryFile) {
  const char* wanted = std::getenv("ZOR514_KILL_ROUNDS");
  const Way way = GetParam();
  const int rounds = wanted != nullptr ? std::atoi(wanted) : way == Way::kInPlaceLong ? 20 : 40;
  gLong = way == Way::kInPlaceLong;
  const std::wstring versions = gLong ? L" long" : L"";
  if (way != Way::kReplace) {
    WriteBytes(kWideName, Version(5));
    ASSERT_TRUE(CreateHardLinkW(L"second", kWideName.c_str(), nullptr)) << GetLastError();
  }
  // The kills fall at random moments of the time a series of saves takes
  // here, at the least 40 ms.
  const auto began = std::chrono::steady_clock::now();
  ASSERT_EQ(ExitOfCopy(StartCopy(L"--saves-once" + versions)), 0U);
  const int series = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                          std::chrono::steady_clock::now() - began)
                                          .count());
  const std::wstring eventName = L"zor514-kill-rounds-" + std::to_wstring(GetCurrentProcessId());
  const HANDLE ready = CreateEventW(nullptr, TRUE, FALSE, eventName.c_str());
  ASSERT_NE(ready, nullptr);
  std::mt19937 random(12345);
  std::uniform_int_distribution<int> delay(0, std::max(40, series));
  int leftAfterKill = 0;
  int torn = 0;
  int tornUntilOpened = 0;  // a rewrite in place cut short, whole again once the file is opened
  int recordStood = 0;      // killed while the record of a rewrite in place stood
  int padded = 0;  // a version followed by the empty lines of a rewrite in place not yet cut
  for (int round = 0; round < rounds && !HasFailure(); ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    ResetEvent(ready);
    std::wstring arguments = L"--saves-forever ";
    arguments += eventName;
    arguments += versions;
    const HANDLE saver = StartCopy(arguments);
    ASSERT_NE(saver, nullptr) << "CreateProcessW: " << GetLastError();
    const HANDLE both[] = {ready, saver};
    ASSERT_EQ(WaitForMultipleObjects(2, both, FALSE, 30000), WAIT_OBJECT_0) << "it never saved";
    if (way == Way::kInPlaceLong) {
      // The moment that matters is the rewrite, which begins once its
      // record stands whole beside the file: the kill falls within 3 ms of
      // the first of its writes into the file.
      const ULONGLONG until = GetTickCount64() + 30000;
      WIN32_FILE_ATTRIBUTE_DATA record{};
      while ((!GetFileAttributesExW(L".ZOR514ini.txt.inplace", GetFileExInfoStandard, &record) ||
              record.nFileSizeLow < (16U << 20)) &&
             GetTickCount64() < until) {
      }
      WIN32_FILE_ATTRIBUTE_DATA before{};
      WIN32_FILE_ATTRIBUTE_DATA now{};
      GetFileAttributesExW(kWideName.c_str(), GetFileExInfoStandard, &before);
      while (GetFileAttributesExW(kWideName.c_str(), GetFileExInfoStandard, &now) &&
             CompareFileTime(&now.ftLastWriteTime, &before.ftLastWriteTime) == 0 &&
             GetTickCount64() < until) {
      }
      Sleep(static_cast<DWORD>(delay(random) % 4));
      recordStood += GetFileAttributesW(L".ZOR514ini.txt.inplace") != INVALID_FILE_ATTRIBUTES;
    } else {
      Sleep(static_cast<DWORD>(delay(random)));
    }
    TerminateProcess(saver, 9);
    ASSERT_EQ(WaitForSingleObject(saver, 30000), WAIT_OBJECT_0);
    CloseHandle(saver);
    std::optional<std::string> killed = ReadBytes(kWideName);
    if (way == Way::kInPlaceLong && !IsAVersion(killed)) {
      // Cut short part-way: the next opening finishes it from its record.
      ++tornUntilOpened;
      killed = rtl::ReadWholeFile(kName);
    }
    if (!IsAVersion(killed)) ++torn;
    if (IsAVersion(killed) && killed->size() >= 2 && killed->ends_with("\r\n\r\n")) ++padded;
    EXPECT_TRUE(IsAVersion(killed))
        << "what a kill left: " << killed.value_or("<no file>").substr(0, 200);
    if (way != Way::kReplace) {
      EXPECT_TRUE(ReadBytes(L"second") == killed) << "one file";
    }
    leftAfterKill += Leftovers() > 0 ? 1 : 0;

    const HANDLE next = StartCopy(L"--saves-once" + versions);
    ASSERT_NE(next, nullptr) << "CreateProcessW: " << GetLastError();
    EXPECT_EQ(ExitOfCopy(next), 0U) << "the next run's save failed";
    EXPECT_TRUE(Bytes(kWideName) == Version(5));
    EXPECT_EQ(StrayNames(), "") << "left after the next save";
  }
  CloseHandle(ready);
  std::printf(
      "%d kill rounds (series of %d ms): %d left a temporary file, %d a version followed by empty "
      "lines, %d a rewrite cut short that the next opening finished (%d fell while a record "
      "stood), %d a file that is no whole version; after the next save none was left\n",
      rounds, series, leftAfterKill, padded, tornUntilOpened, recordStood, torn);
}

// Two copies saving the same file at once, 200 series of five saves each:
// every save succeeds (the last one wins), the file is a whole version and
// nothing is left beside it.
using ConcurrentSavesTest = ScratchFolder;

TEST_F(ConcurrentSavesTest, TwoCopiesSavingAtOnceAllSave) {
  WriteBytes(kWideName, Version(1));
  const HANDLE copies[] = {StartCopy(L"--saves-many"), StartCopy(L"--saves-many")};
  ASSERT_NE(copies[0], nullptr);
  ASSERT_NE(copies[1], nullptr);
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

// Another copy's close reads the file while this one saves it, 100 series
// of five saves: every look finds the file and every read a whole version,
// never an empty name (which a close would take for no file, and seed the
// template over the user's lines).
TEST_F(ConcurrentSavesTest, AReaderNeverMeetsAnEmptyName) {
  WriteBytes(kWideName, Version(1));
  const HANDLE copy = StartCopy(L"--saves-many 100");
  ASSERT_NE(copy, nullptr) << "CreateProcessW: " << GetLastError();
  int reads = 0;
  int missing = 0;
  int refused = 0;
  int torn = 0;
  while (WaitForSingleObject(copy, 0) == WAIT_TIMEOUT) {
    ++reads;
    if (!FileExists(kName)) {
      ++missing;
      continue;
    }
    try {
      const std::optional<std::string> bytes = rtl::ReadWholeFile(kName);
      missing += bytes ? 0 : 1;
      torn += bytes && !IsAVersion(bytes) ? 1 : 0;
    } catch (const Exception&) {
      ++refused;
    }
    Sleep(1);  // a look every millisecond or so: the saves keep their pace
  }
  DWORD failed = 1;
  GetExitCodeProcess(copy, &failed);
  CloseHandle(copy);
  EXPECT_EQ(failed, 0U) << "series that failed";
  EXPECT_EQ(missing, 0) << "reads that found no file, of " << reads;
  EXPECT_EQ(torn, 0) << "reads of no whole version, of " << reads;
  EXPECT_EQ(refused, 0) << "reads that waited in vain for the saves, of " << reads;
  std::printf("%d reads during 500 saves: every one found a whole version\n", reads);
}

INSTANTIATE_TEST_SUITE_P(Ways, KillRoundsTest,
                         ::testing::Values(Way::kReplace, Way::kInPlace, Way::kInPlaceLong),
                         [](const auto& info) {
                           return info.param == Way::kReplace   ? "ByRename"
                                  : info.param == Way::kInPlace ? "InPlace"
                                                                : "InPlaceOf16MiB";
                         });

}  // namespace
}  // namespace win32_test
