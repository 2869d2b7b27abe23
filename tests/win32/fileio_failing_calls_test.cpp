// Every decision of a save by the Win32 file layer, reached by making its
// calls fail or answer as Windows documents they may (faulty_calls.h), run
// under Wine: a full disk, I/O errors, short writes, every outcome of
// ReplaceFileW with the files it moves, a folder where files may be created
// but not deleted, a file being deleted while another program has it open, a
// deep folder, the reservation of an in-place rewrite as NTFS makes it,
// names of temporary files that collide. Each case says what the save
// answers and how the file ends, on both ways of replacing a file (the
// ReplaceFileW that Windows runs, and the rename used under Wine); then every
// step of a clean save is failed in turn with each error it can give, and
// the file must always be one whole version, old or new.
#include <windows.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "settings/inifile.h"
#include "support/failing_saves.h"
#include "win32_fixture.h"

namespace win32_test {
namespace {

using enum Win32Calls::Call;

using support::Result;
using support::SaveLeft;
using support::Start;
using enum support::Result;

// Text longer than the old.
const std::string kLonger = kNew + ";" + std::string(100, 'x') + "\r\n";

struct SaveCase {
  const char* what;
  std::vector<Fault> faults;
  Result result;
};

// Empties the folder and puts what `start` says under the name (a second
// name is a hard link).
void Prepare(Start start) {
  EmptyFolder();
  if (start == Start::kNoFile) return;
  WriteBytes(kWideName, kOld);
  if (start == Start::kTwoNames) {
    ASSERT_TRUE(CreateHardLinkW(L"second", kWideName.c_str(), nullptr)) << GetLastError();
  }
}

// What a save that answered `outcome` left; `before`: the index of the file
// that bore the name before it.
SaveLeft Left(std::string outcome, std::vector<std::string> missed, std::uint64_t before) {
  return {std::move(outcome), std::move(missed), ReadBytes(kWideName), IndexOf(kWideName) == before,
          ReadBytes(L"second")};
}

// The table's calls answer as another system would; `standIn` puts such
// answers in Under() before each case.
using StandIn = void (*)(rtl::win32::SystemCalls&);

class FailingCallsTest : public ScratchFolder, public ::testing::WithParamInterface<Branch> {
 protected:
  // Saves the new bytes over `start` with each case's faults, and checks what
  // the save answers, what the file holds, whether it is the same file, and
  // that nothing else is left in the folder.
  void SaveUnderFaults(Start start, const std::vector<SaveCase>& cases, StandIn standIn = nullptr,
                       const std::string& bytes = kNew) {
    for (const SaveCase& c : cases) {
      SCOPED_TRACE(c.what);
      Prepare(start);
      const std::uint64_t before = IndexOf(kWideName);
      std::string outcome;
      std::vector<std::string> missed;
      {
        FaultyCalls faulty(c.faults);
        faulty.Replacing(GetParam());
        if (standIn != nullptr) standIn(faulty.Under());
        outcome = SaveOutcome(bytes);
        missed = faulty.Missed();
      }
      ExpectResult(start, c.result, Left(outcome, missed, before), kOld, bytes);
      EXPECT_EQ(StrayNames(), "");
    }
  }
};

TEST_P(FailingCallsTest, WritingTheTemporaryFile) {
  SaveUnderFaults(
      Start::kFile,
      {
          {"no space left for its bytes", {Fails(kWriteFile, ERROR_DISK_FULL, kTemp)}, kWriteError},
          {"the user's quota is full",
           {Fails(kWriteFile, ERROR_HANDLE_DISK_FULL, kTemp)},
           kWriteError},
          {"an I/O error", {Fails(kWriteFile, ERROR_IO_DEVICE, kTemp)}, kWriteError},
          {"writes that take three bytes at a time",
           {Moves(kWriteFile, 3, kTemp).Always()},
           kReplaced},
          {"a write that takes nothing and reports nothing counts as a full disk",
           {Moves(kWriteFile, 0, kTemp)},
           kWriteError},
          {"its flush fails", {Fails(kFlushFileBuffers, ERROR_IO_DEVICE, kTemp)}, kWriteError},
          {"it cannot be removed through its handle after a failed write: by name",
           {Fails(kWriteFile, ERROR_IO_DEVICE, kTemp),
            Fails(kSetFileInformationByHandle, ERROR_ACCESS_DENIED, kTemp)},
           kWriteError},
      });
}

TEST_P(FailingCallsTest, CreatingTheTemporaryFile) {
  SaveUnderFaults(
      Start::kFile,
      {
          {"the folder allows no new file: rewritten in place",
           {Fails(kCreateFileW, ERROR_ACCESS_DENIED, kTemp)},
           kInPlace},
          {"no room for a new file", {Fails(kCreateFileW, ERROR_DISK_FULL, kTemp)}, kWriteError},
          {"an I/O error", {Fails(kCreateFileW, ERROR_IO_DEVICE, kTemp)}, kCreateError},
          {"a name taken already: the next one",
           {Fails(kCreateFileW, ERROR_FILE_EXISTS, kTemp)},
           kReplaced},
          {"every name taken",
           {Fails(kCreateFileW, ERROR_FILE_EXISTS, kTemp).Always()},
           kCreateError},
      });
}

TEST_P(FailingCallsTest, OpeningTheFile) {
  SaveUnderFaults(
      Start::kFile,
      {
          {"a file this user may not write",
           {Fails(kCreateFileW, ERROR_ACCESS_DENIED, kFile).Always()},
           kCreateError},
          {"held by another program for a moment: waited for",
           {Fails(kCreateFileW, ERROR_SHARING_VIOLATION, kFile).Times(5)},
           kReplaced},
          {"held for good: refused after about a second",
           {Fails(kCreateFileW, ERROR_SHARING_VIOLATION, kFile).Always()},
           kCreateError},
          {"its index cannot be read", {Fails(kNtQueryInformationFile, 1, kFile)}, kCreateError},
          {"the system cannot tell its full name",
           {Fails(kGetFinalPathNameByHandleW, ERROR_NOT_ENOUGH_MEMORY)},
           kCreateError},
      });
  if (GetParam() == Branch::kWine) {
    // Wine is not asked for the right to delete (only the rename tells).
    SaveUnderFaults(Start::kFile, {
                                      {"a file this user may write but not read: replaced",
                                       {Fails(kCreateFileW, ERROR_ACCESS_DENIED, kFile).Times(2)},
                                       kReplaced},
                                  });
    return;
  }
  SaveUnderFaults(Start::kFile,
                  {
                      {"a file this user may write but not delete: rewritten in place",
                       {Fails(kCreateFileW, ERROR_ACCESS_DENIED, kFile)},
                       kInPlace},
                      {"a file this user may write but neither delete nor read: rewritten in place",
                       {Fails(kCreateFileW, ERROR_ACCESS_DENIED, kFile).Times(2)},
                       kInPlace},
                      {"replaced between the hold and ReplaceFileW: the save starts again",
                       {Fails(kNtQueryInformationFile, 1, kFile).Nth(2)},
                       kReplaced},
                  });
}

// A second name (a hard link) would keep the old bytes after a replace, so
// the file is rewritten in place; a rewrite that fails part-way writes the
// old bytes back.
TEST_P(FailingCallsTest, RewritingInPlace) {
  SaveUnderFaults(
      Start::kTwoNames,
      {
          {"writes that take three bytes at a time",
           {Moves(kWriteFile, 3, kFile).Always()},
           kInPlace},
          {"an I/O error part-way through: the old bytes are written back",
           {Moves(kWriteFile, 5, kFile), Fails(kWriteFile, ERROR_IO_DEVICE, kFile).Nth(2)},
           kWriteError},
          {"the file cannot be cut to its new length: the old bytes are written back",
           {Fails(kSetEndOfFile, ERROR_ACCESS_DENIED, kFile)},
           kWriteError},
          {"its flush fails: the old bytes are written back",
           {Fails(kFlushFileBuffers, ERROR_IO_DEVICE, kFile)},
           kWriteError},
          {"the old bytes cannot be read first: saved all the same",
           {Fails(kReadFile, ERROR_IO_DEVICE, kFile)},
           kInPlace},
      });
}

// Where the new bytes are more than the old, their room is reserved first.
TEST_P(FailingCallsTest, ReservingRoomForLongerText) {
  SaveUnderFaults(Start::kTwoNames,
                  {
                      {"no room to reserve for the new bytes: the file as it was",
                       {Fails(kSetFileInformationByHandle, ERROR_DISK_FULL, kFile)},
                       kWriteError},
                      {"a file system that cannot reserve space",
                       {Fails(kSetFileInformationByHandle, ERROR_NOT_SUPPORTED, kFile)},
                       kInPlace},
                  },
                  nullptr, kLonger);
}

TEST_P(FailingCallsTest, CreatingANewFile) {
  SaveUnderFaults(
      Start::kNoFile,
      {
          {"the folder allows no new file",
           {Fails(kCreateFileW, ERROR_ACCESS_DENIED, kTemp)},
           kCreateError},
          {"no room for a new file", {Fails(kCreateFileW, ERROR_DISK_FULL, kTemp)}, kWriteError},
          {"no room for its bytes", {Fails(kWriteFile, ERROR_DISK_FULL, kTemp)}, kWriteError},
          {"its flush fails", {Fails(kFlushFileBuffers, ERROR_IO_DEVICE, kTemp)}, kWriteError},
          {"the rename into place is refused",
           {Fails(kSetFileInformationByHandle, ERROR_ACCESS_DENIED, kTemp)},
           kCreateError},
          {"its full name cannot be had",
           {Fails(kGetFullPathNameW, ERROR_NOT_ENOUGH_MEMORY)},
           kCreateError},
      });
}

// Windows: a folder where the user may create files but not delete them (a
// share granted "Write" but not "Modify"). A new file is opened with any
// rights its creator asks for; an existing one cannot be opened to be
// deleted, nor removed, replaced or renamed over.
BOOL WINAPI RenameRefusingOverExisting(HANDLE h, FILE_INFO_BY_HANDLE_CLASS infoClass, LPVOID info,
                                       DWORD size) {
  if (infoClass == FileRenameInfo) {
    const auto* rename = static_cast<const FILE_RENAME_INFO*>(info);
    const std::wstring target(rename->FileName, rename->FileNameLength / sizeof(wchar_t));
    if (GetFileAttributesW(target.c_str()) != INVALID_FILE_ATTRIBUTES) {
      SetLastError(ERROR_ACCESS_DENIED);
      return FALSE;
    }
  }
  return rtl::win32::kSystemCalls.SetFileInformationByHandle(h, infoClass, info, size);
}

void FolderWithoutDeleteRights(rtl::win32::SystemCalls& under) {
  under.CreateFileW = [](LPCWSTR name, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES security,
                         DWORD disposition, DWORD flags, HANDLE templateFile) WINAPI -> HANDLE {
    if ((access & DELETE) != 0 && disposition != CREATE_NEW) {
      SetLastError(ERROR_ACCESS_DENIED);
      return INVALID_HANDLE_VALUE;
    }
    return rtl::win32::kSystemCalls.CreateFileW(name, access, share, security, disposition, flags,
                                                templateFile);
  };
  under.DeleteFileW = [](LPCWSTR) WINAPI -> BOOL {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  };
  under.MoveFileExW = [](LPCWSTR, LPCWSTR, DWORD) WINAPI -> BOOL {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  };
  under.ReplaceFileW = [](LPCWSTR, LPCWSTR, LPCWSTR, DWORD, LPVOID, LPVOID) WINAPI -> BOOL {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  };
  under.SetFileInformationByHandle = &RenameRefusingOverExisting;
}

TEST_P(FailingCallsTest, FolderWhereFilesMayBeCreatedButNotDeleted) {
  SaveUnderFaults(Start::kFile, {{"rewritten in place, nothing left behind", {}, kInPlace}},
                  &FolderWithoutDeleteRights);
  SaveUnderFaults(Start::kNoFile, {{"a new file is created", {}, kReplaced}},
                  &FolderWithoutDeleteRights);
}

// Windows: NTFS takes an allocation size below the end of the file as a new
// end of file, cutting it.
void AllocationCutsTheFile(rtl::win32::SystemCalls& under) {
  under.SetFileInformationByHandle = [](HANDLE h, FILE_INFO_BY_HANDLE_CLASS infoClass, LPVOID info,
                                        DWORD size) WINAPI -> BOOL {
    if (infoClass == FileAllocationInfo) {
      const auto* allocation = static_cast<const FILE_ALLOCATION_INFO*>(info);
      LARGE_INTEGER end{};
      GetFileSizeEx(h, &end);
      if (allocation->AllocationSize.QuadPart < end.QuadPart) {
        FILE_END_OF_FILE_INFO cut{};
        cut.EndOfFile = allocation->AllocationSize;
        return SetFileInformationByHandle(h, FileEndOfFileInfo, &cut, sizeof cut);
      }
      return TRUE;
    }
    return rtl::win32::kSystemCalls.SetFileInformationByHandle(h, infoClass, info, size);
  };
}

TEST_P(FailingCallsTest, InPlaceRewriteOfShorterTextNeverCutsTheFileFirst) {
  SaveUnderFaults(Start::kTwoNames,
                  {
                      {"the write fails at once: the file as it was",
                       {Fails(kWriteFile, ERROR_IO_DEVICE, kFile)},
                       kWriteError},
                      {"saved", {}, kInPlace},
                  },
                  &AllocationCutsTheFile);
}

// Windows: a file deleted while another program still has it open stays
// until that program lets go, and refuses every look and open meanwhile.
// Here it goes 300 ms (of the layer's clock) after the first call that meets
// it.
ULONGLONG gGoneAt = 0;
bool PendingDeletion(LPCWSTR name) {
  if (!std::wstring_view(name).ends_with(kFile) ||
      GetFileAttributesW(kWideName.c_str()) == INVALID_FILE_ATTRIBUTES) {
    return false;
  }
  if (gGoneAt == 0) gGoneAt = FaultyCalls::Now() + 300;
  if (FaultyCalls::Now() < gGoneAt) return true;
  DeleteFileW(kWideName.c_str());
  return false;
}

void FileBeingDeleted(rtl::win32::SystemCalls& under) {
  gGoneAt = 0;
  under.GetFileAttributesW = [](LPCWSTR name) WINAPI -> DWORD {
    if (PendingDeletion(name)) {
      SetLastError(ERROR_ACCESS_DENIED);
      return INVALID_FILE_ATTRIBUTES;
    }
    return GetFileAttributesW(name);
  };
  under.CreateFileW = [](LPCWSTR name, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES security,
                         DWORD disposition, DWORD flags, HANDLE templateFile) WINAPI -> HANDLE {
    if (PendingDeletion(name)) {
      SetLastError(ERROR_ACCESS_DENIED);
      return INVALID_HANDLE_VALUE;
    }
    return CreateFileW(name, access, share, security, disposition, flags, templateFile);
  };
}

TEST_P(FailingCallsTest, FileBeingDeletedIsWaitedFor) {
  Prepare(Start::kFile);
  {
    FaultyCalls faulty;
    faulty.StopClock();
    faulty.Replacing(GetParam());
    FileBeingDeleted(faulty.Under());
    EXPECT_EQ(rtl::ReadWholeFile(kName), std::nullopt) << "gone once it was let go";
  }
  Prepare(Start::kFile);
  {
    FaultyCalls faulty;
    faulty.StopClock();
    faulty.Replacing(GetParam());
    FileBeingDeleted(faulty.Under());
    EXPECT_EQ(SaveOutcome(kNew), kSaved);
  }
  EXPECT_EQ(Bytes(kWideName), kNew);
  EXPECT_EQ(StrayNames(), "");
}

// Windows: a path that is not an extended-length one ("\\?\") may not be
// longer than MAX_PATH.
bool TooLong(LPCWSTR name) {
  const std::wstring_view n(name);
  if (n.starts_with(LR"(\\?\)")) return false;
  wchar_t full[1024];
  return GetFullPathNameW(name, 1024, full, nullptr) >= MAX_PATH;
}

void PathsLimitedToMaxPath(rtl::win32::SystemCalls& under) {
  under.CreateFileW = [](LPCWSTR name, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES security,
                         DWORD disposition, DWORD flags, HANDLE templateFile) WINAPI -> HANDLE {
    if (TooLong(name)) {
      SetLastError(ERROR_PATH_NOT_FOUND);
      return INVALID_HANDLE_VALUE;
    }
    return CreateFileW(name, access, share, security, disposition, flags, templateFile);
  };
  under.FindFirstFileW = [](LPCWSTR name, LPWIN32_FIND_DATAW found) WINAPI -> HANDLE {
    if (TooLong(name)) {
      SetLastError(ERROR_PATH_NOT_FOUND);
      return INVALID_HANDLE_VALUE;
    }
    return FindFirstFileW(name, found);
  };
}

// A folder whose path leaves room for the file's name within MAX_PATH, but
// not for a temporary file's.
TEST_P(FailingCallsTest, DeepFolder) {
  std::wstring deep = dir_;
  while (deep.size() < 240) {
    deep += L"\\" + std::wstring(std::min<std::size_t>(20, 240 - deep.size()), L'd');
    ASSERT_TRUE(CreateDirectoryW(deep.c_str(), nullptr)) << deep.size();
  }
  ASSERT_TRUE(SetCurrentDirectoryW(deep.c_str()));
  SaveUnderFaults(Start::kNoFile, {{"a first save creates the file", {}, kReplaced}},
                  &PathsLimitedToMaxPath);
  SaveUnderFaults(Start::kFile, {{"a later one replaces it", {}, kReplaced}},
                  &PathsLimitedToMaxPath);
  SetCurrentDirectoryW(dir_.c_str());
}

// What a kill just before the cut of a rewrite in place leaves: the new
// text padded to the old length with empty lines, which reads as the new
// text (the reading rules drop empty lines), never the new text followed by
// the end of the old.
std::string gBeforeCut;
BOOL WINAPI SetEndOfFileSeeingTheFile(HANDLE h) {
  LARGE_INTEGER at{};
  LARGE_INTEGER start{};
  SetFilePointerEx(h, start, &at, FILE_CURRENT);
  LARGE_INTEGER size{};
  GetFileSizeEx(h, &size);
  gBeforeCut.assign(static_cast<std::size_t>(size.QuadPart), '\0');
  DWORD got = 0;
  SetFilePointerEx(h, start, nullptr, FILE_BEGIN);
  ReadFile(h, gBeforeCut.data(), static_cast<DWORD>(gBeforeCut.size()), &got, nullptr);
  gBeforeCut.resize(got);
  SetFilePointerEx(h, at, nullptr, FILE_BEGIN);
  return SetEndOfFile(h);
}

TEST_P(FailingCallsTest, InPlaceRewriteStoppedBeforeItsCutReadsAsTheNewText) {
  Prepare(Start::kTwoNames);
  gBeforeCut.clear();
  {
    FaultyCalls faulty;
    faulty.Replacing(GetParam());
    faulty.Under().SetEndOfFile = &SetEndOfFileSeeingTheFile;
    EXPECT_EQ(SaveOutcome(kNew), kSaved);
  }
  ASSERT_EQ(gBeforeCut.size(), kOld.size()) << "the new text, padded to the old length";
  EXPECT_EQ(gBeforeCut.substr(0, kNew.size()), kNew);
  EXPECT_EQ(gBeforeCut.find_first_not_of("\r\n", kNew.size()), std::string::npos)
      << "after the new text only empty lines: " << gBeforeCut.substr(kNew.size());
  EXPECT_EQ(Bytes(kWideName), kNew);
}

// A hard link, for real: both names end with the new bytes.
TEST_P(FailingCallsTest, FileWithASecondName) {
  SaveUnderFaults(Start::kTwoNames, {{"rewritten in place", {}, kInPlace}});
}

// The folder's entries are flushed once, when a series of saves ends; a
// flush that fails is no error.
TEST_P(FailingCallsTest, FolderIsFlushedOnceAtTheEndOfASeries) {
  Prepare(Start::kFile);
  for (const bool fails : {false, true}) {
    SCOPED_TRACE(fails ? "the folder's flush fails" : "the folder's flush works");
    std::vector<Fault> faults;
    if (fails) faults.push_back(Fails(kFlushFileBuffers, ERROR_ACCESS_DENIED).Nth(6));
    FaultyCalls faulty(faults);
    faulty.Replacing(GetParam());
    {
      rtl::FileSaves saves(kName, kFiller);
      for (int i = 0; i < 5; ++i) saves.Save(kNew + std::to_string(i));
    }
    int flushes = 0;
    for (const Traced& t : faulty.Trace()) flushes += t.call == kFlushFileBuffers ? 1 : 0;
    EXPECT_EQ(flushes, 6) << "each temporary file, then the folder";
    EXPECT_EQ(faulty.Trace().back().call, kCloseHandle);
    EXPECT_EQ(faulty.Missed(), std::vector<std::string>{});
  }
  EXPECT_EQ(Bytes(kWideName), kNew + "4");
}

INSTANTIATE_TEST_SUITE_P(Ways, FailingCallsTest, ::testing::Values(Branch::kWindows, Branch::kWine),
                         [](const auto& info) { return BranchName(info.param); });

// ---- ReplaceFileW's documented outcomes ----

// ReplaceFileW as Windows documents its failures, with what each leaves on
// disk; after `gFailures` such answers, Wine's own.
DWORD gAnswer = 0;
bool gRaced = false;  // another copy's save takes the name meanwhile
int gFailures = 0;
int gReplaceCalls = 0;
BOOL WINAPI ReplaceAnswering(LPCWSTR replaced, LPCWSTR replacement, LPCWSTR backup, DWORD flags,
                             LPVOID exclude, LPVOID reserved) {
  ++gReplaceCalls;
  if (gFailures-- <= 0) {
    return rtl::win32::kSystemCalls.ReplaceFileW(replaced, replacement, backup, flags, exclude,
                                                 reserved);
  }
  switch (gAnswer) {
    case ERROR_UNABLE_TO_MOVE_REPLACEMENT:
      // With a backup name both keep their names; without one the replaced
      // file is gone.
      if (backup == nullptr) DeleteFileW(replaced);
      break;
    case ERROR_UNABLE_TO_MOVE_REPLACEMENT_2: {
      // The replaced file stands under another name: the backup's, if given.
      const std::wstring elsewhere = backup != nullptr ? backup : std::wstring(replaced) + L".rf";
      MoveFileExW(replaced, elsewhere.c_str(), 0);
      if (gRaced) WriteBytes(replaced, "another copy's save");
      break;
    }
    default:  // ERROR_UNABLE_TO_REMOVE_REPLACED, ERROR_INVALID_FUNCTION, ...: nothing moved
      break;
  }
  SetLastError(gAnswer);
  return FALSE;
}

struct ReplaceCase {
  const char* what;
  DWORD answer;
  bool raced;
  int failures;  // 99: always
  std::vector<Fault> faults;
  std::string outcome;
  std::string bytes;  // what the settings name holds after it
  int stray;          // names left beside it
};

using ReplaceOutcomeTest = ScratchFolder;

TEST_F(ReplaceOutcomeTest, EachDocumentedOutcomeLeavesTheOldOrTheNewBytesWhole) {
  const std::vector<ReplaceCase> cases = {
      {"replaced", 0, false, 0, {}, kSaved, kNew, 0},
      {"1176, nothing moved: the new bytes go in with a move",
       ERROR_UNABLE_TO_MOVE_REPLACEMENT,
       false,
       1,
       {},
       kSaved,
       kNew,
       0},
      {"1176 and the move refused: the old bytes stay",
       ERROR_UNABLE_TO_MOVE_REPLACEMENT,
       false,
       1,
       {Fails(kMoveFileExW, ERROR_ACCESS_DENIED)},
       kCreateErrorText,
       kOld,
       0},
      {"1177, the old file under the backup name: the new bytes go in with a move",
       ERROR_UNABLE_TO_MOVE_REPLACEMENT_2,
       false,
       1,
       {},
       kSaved,
       kNew,
       0},
      {"1177 and the new bytes cannot be moved: the old ones go back",
       ERROR_UNABLE_TO_MOVE_REPLACEMENT_2,
       false,
       1,
       {Fails(kMoveFileExW, ERROR_ACCESS_DENIED)},
       kCreateErrorText,
       kOld,
       0},
      {"1177 and neither can be moved: both copies stay where they are",
       ERROR_UNABLE_TO_MOVE_REPLACEMENT_2,
       false,
       1,
       {Fails(kMoveFileExW, ERROR_ACCESS_DENIED).Times(2)},
       kCreateErrorText,
       "<no file>",
       2},
      {"1175, a scanner holds the file for a moment: waited for",
       ERROR_UNABLE_TO_REMOVE_REPLACED,
       false,
       3,
       {},
       kSaved,
       kNew,
       0},
      {"1175 for good: refused after about a second, the old bytes stay",
       ERROR_UNABLE_TO_REMOVE_REPLACED,
       false,
       99,
       {},
       kCreateErrorText,
       kOld,
       0},
      {"a file system without it: a move", ERROR_INVALID_FUNCTION, false, 1, {}, kSaved, kNew, 0},
      {"a file system without it, another answer: a move",
       ERROR_NOT_SUPPORTED,
       false,
       1,
       {},
       kSaved,
       kNew,
       0},
      {"the backup cannot be removed afterwards: saved; the next run's save removes it",
       0,
       false,
       0,
       {Fails(kDeleteFileW, ERROR_ACCESS_DENIED)},
       kSaved,
       kNew,
       1},
      {"1177 and another copy's save took the name meanwhile: the save starts again",
       ERROR_UNABLE_TO_MOVE_REPLACEMENT_2,
       true,
       1,
       {},
       kSaved,
       kNew,
       0},

  };
  for (const ReplaceCase& c : cases) {
    SCOPED_TRACE(c.what);
    Prepare(Start::kFile);
    gAnswer = c.answer;
    gRaced = c.raced;
    gFailures = c.failures;
    gReplaceCalls = 0;
    std::string outcome;
    std::vector<std::string> missed;
    ULONGLONG took = 0;  // on the layer's clock, in milliseconds
    {
      FaultyCalls faulty(c.faults);
      faulty.StopClock();
      faulty.Replacing(Branch::kWindows);
      faulty.Under().ReplaceFileW = &ReplaceAnswering;
      const ULONGLONG began = FaultyCalls::Now();
      outcome = SaveOutcome(kNew);
      took = FaultyCalls::Now() - began;
      missed = faulty.Missed();
    }
    EXPECT_GE(gReplaceCalls, 1) << "the stand-in was never called";
    EXPECT_EQ(missed, std::vector<std::string>{});
    EXPECT_EQ(outcome, c.outcome);
    EXPECT_EQ(Bytes(kWideName), c.bytes);
    const std::string stray = StrayNames();
    EXPECT_EQ(static_cast<int>(std::count(stray.begin(), stray.end(), ' ')), c.stray) << stray;
    EXPECT_LE(took, 1010U) << "waited more than about a second";
    if (c.stray == 2) {
      // The two copies are the old and the new bytes, under names of ours.
      std::vector<std::string> held;
      for (const std::wstring& name : Names()) held.push_back(Bytes(name));
      std::sort(held.begin(), held.end());
      std::vector<std::string> both{kOld, kNew};
      std::sort(both.begin(), both.end());
      EXPECT_EQ(held, both);
    }
  }
}

// ---- Temporary files ----

using TemporaryFileTest = ScratchFolder;

// The names come from the table's random source: where one is taken (by
// chance, or by another user who made it), the save takes the next, and
// leaves the other file as it was.
std::vector<std::uint64_t> gTokens;
std::size_t gNextToken = 0;

TEST_F(TemporaryFileTest, TakenNameIsLeftAloneAndAnotherTaken) {
  const std::wstring planted = L".ZOR514ini.txt.00000000000000aa.tmp";
  for (const Start start : {Start::kNoFile, Start::kFile}) {
    Prepare(start);
    WriteBytes(planted, "someone else's");
    gTokens = {0xaa, 0xaa, 0xbb};
    gNextToken = 0;
    {
      FaultyCalls faulty;
      faulty.Under().RandomToken = [] {
        return gTokens[std::min(gNextToken++, gTokens.size() - 1)];
      };
      EXPECT_EQ(SaveOutcome(kNew), kSaved);
      int created = 0;
      for (const Traced& t : faulty.Trace()) {
        created += t.call == kCreateFileW && t.name.ends_with(kTemp) ? 1 : 0;
      }
      EXPECT_EQ(created, 3) << "two tries on the taken name, then another";
    }
    EXPECT_EQ(Bytes(kWideName), kNew);
    EXPECT_EQ(Bytes(planted), "someone else's");
    EXPECT_EQ(StrayNames(planted), "");
  }
  // Every name taken: refused, the other file untouched.
  Prepare(Start::kFile);
  WriteBytes(planted, "someone else's");
  {
    FaultyCalls faulty;
    faulty.Under().RandomToken = [] { return std::uint64_t{0xaa}; };
    EXPECT_EQ(SaveOutcome(kNew), kCreateErrorText);
  }
  EXPECT_EQ(Bytes(kWideName), kOld);
  EXPECT_EQ(Bytes(planted), "someone else's");
}

// Temporary files of saves of the same file that a killed process left are
// removed by the next save that succeeds; nothing else is.
TEST_F(TemporaryFileTest, LeftoversOfKilledSavesAreRemovedByTheNextSave) {
  for (const Branch branch : {Branch::kWindows, Branch::kWine}) {
    SCOPED_TRACE(BranchName(branch));
    Prepare(Start::kFile);
    WriteOld(L".ZOR514ini.txt.0123456789abcdef.tmp", "killed while writing");
    WriteOld(L".ZOR514ini.txt.fedcba9876543210.tmp", "killed after writing");
    // Not leftovers of this file's saves, or not to be touched:
    WriteOld(L".ZOR514ini.txt.0123.tmp", "another name");
    WriteOld(L".other.txt.0123456789abcdef.tmp", "another file's");
    WriteBytes(L".ZOR514ini.txt.1111111111111111.tmp", "written since this process started");
    WriteOld(L".ZOR514ini.txt.2222222222222222.tmp", "held open by a live save");
    ASSERT_TRUE(CreateDirectoryW(L".ZOR514ini.txt.3333333333333333.tmp", nullptr));
    const HANDLE live = CreateFileW(L".ZOR514ini.txt.2222222222222222.tmp", GENERIC_WRITE | DELETE,
                                    0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(live, INVALID_HANDLE_VALUE);
    {
      FaultyCalls faulty;
      faulty.Replacing(branch);
      rtl::FileSaves saves(kName, kFiller);
      saves.Save(kNew);
    }
    CloseHandle(live);
    EXPECT_EQ(StrayNames(),
              ".ZOR514ini.txt.0123.tmp .ZOR514ini.txt.1111111111111111.tmp "
              ".ZOR514ini.txt.2222222222222222.tmp .ZOR514ini.txt.3333333333333333.tmp "
              ".other.txt.0123456789abcdef.tmp ");
    RemoveDirectoryW(L".ZOR514ini.txt.3333333333333333.tmp");
  }
}

// ---- Waiting for other programs ----

// Another program holds the file for 600 ms at each of the five saves of a
// close: the saves wait about a second in all, not at each save.
ULONGLONG gHeldUntil = 0;
TEST_F(TemporaryFileTest, HoldersAreWaitedForAboutASecondPerSeriesInAll) {
  Prepare(Start::kFile);
  std::string outcome;
  ULONGLONG took = 0;  // on the layer's clock, in milliseconds
  {
    FaultyCalls faulty;
    faulty.StopClock();
    faulty.Under().CreateFileW = [](LPCWSTR name, DWORD access, DWORD share,
                                    LPSECURITY_ATTRIBUTES security, DWORD disposition, DWORD flags,
                                    HANDLE templateFile) WINAPI -> HANDLE {
      if (std::wstring_view(name) == kFile && share == 0) {
        if (gHeldUntil == 0) gHeldUntil = FaultyCalls::Now() + 600;
        if (FaultyCalls::Now() < gHeldUntil) {
          SetLastError(ERROR_SHARING_VIOLATION);
          return INVALID_HANDLE_VALUE;
        }
        gHeldUntil = 0;  // let go; held again at the next save
      }
      return CreateFileW(name, access, share, security, disposition, flags, templateFile);
    };
    const ULONGLONG began = FaultyCalls::Now();
    outcome = support::Outcome([] {
      rtl::FileSaves saves(kName, kFiller);
      for (int i = 0; i < 5; ++i) saves.Save(kNew + std::to_string(i));
    });
    took = FaultyCalls::Now() - began;
  }
  EXPECT_EQ(outcome, kCreateErrorText) << "the second hold is not waited out";
  EXPECT_EQ(Bytes(kWideName), kNew + "0");
  EXPECT_GE(took, 1000U) << "the holds were not waited for";
  EXPECT_LE(took, 1010U) << "waited more than the series' second";
  EXPECT_EQ(StrayNames(), "");
}

// ---- Every step ----

class FailingCallsSweep : public ScratchFolder,
                          public ::testing::WithParamInterface<std::tuple<Branch, Start>> {};

// Whatever step fails, and however, the save either succeeds with the new
// bytes or fails with one of its two messages and the file as it was; no
// temporary file is left, unless removing it was the step that failed.
TEST_P(FailingCallsSweep, EveryStepOfASaveLeavesOneWholeVersion) {
  const Branch branch = std::get<0>(GetParam());
  const Start start = std::get<1>(GetParam());
  Prepare(start);
  std::vector<Traced> trace;
  {
    FaultyCalls faulty;
    faulty.Replacing(branch);
    ASSERT_EQ(SaveOutcome(kNew), kSaved);
    trace = faulty.Trace();
  }
  support::SweepEveryStep(start, trace, kOld, kNew, [&](const Fault& fault) {
    Prepare(start);
    std::string outcome;
    {
      FaultyCalls faulty({fault});
      faulty.Replacing(branch);
      outcome = SaveOutcome(kNew);
    }
    const bool removalFailed =
        fault.call == kDeleteFileW || fault.call == kSetFileInformationByHandle;
    if (!removalFailed) {
      EXPECT_EQ(StrayNames(), "");
    }
    return Left(outcome, {}, 0);
  });
}

std::string SweepName(const ::testing::TestParamInfo<std::tuple<Branch, Start>>& info) {
  const Start start = std::get<1>(info.param);
  return std::string(BranchName(std::get<0>(info.param))) + (start == Start::kNoFile ? "NewFile"
                                                             : start == Start::kFile ? "ByReplace"
                                                                                     : "InPlace");
}

INSTANTIATE_TEST_SUITE_P(Saves, FailingCallsSweep,
                         ::testing::Combine(::testing::Values(Branch::kWindows, Branch::kWine),
                                            ::testing::Values(Start::kFile, Start::kTwoNames,
                                                              Start::kNoFile)),
                         SweepName);

}  // namespace
}  // namespace win32_test
