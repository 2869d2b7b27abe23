// Every decision of a save by the Win32 file layer, reached by making its
// calls fail or answer as Windows documents they may (faulty_calls.h), run
// under Wine: a full disk, I/O errors, short writes, every answer of the
// rename, holders of the file and of the temporary file, a folder where
// files may be created but not deleted, a file being deleted while another
// program has it open, owners and DACLs a new file does not get, a deep
// folder, paths the volume cannot tell, the reservation of an in-place
// rewrite as NTFS makes it, names of temporary files that collide. Each case
// says what the save answers and how the file ends, with Wine's own answers
// and with Windows' where the two differ (win32_fixture.h); then every step
// of a clean save is failed in turn with each error it can give, and the
// file must always be one whole version, old or new.
#include <windows.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "rtl/inplace_record.h"
#include "settings/inifile.h"
#include "support/failing_saves.h"
#include "win32_fixture.h"

extern "C" NTSTATUS NTAPI NtSetSecurityObject(HANDLE h, SECURITY_INFORMATION info,
                                              PSECURITY_DESCRIPTOR descriptor);

namespace win32_test {
namespace {

using enum Win32Calls::Call;

using support::Result;
using support::SaveLeft;
using support::Start;
using enum support::Result;

// Text longer than the old.
const std::string kLonger = kNew + ";" + std::string(100, 'x') + "\r\n";

using rtl::plan::Because;

struct SaveCase {
  const char* what;
  std::vector<Fault> faults;
  Result result;
  // Why the save went the way it went (the last decision of its plan);
  // unset: not checked.
  std::optional<Because> because = std::nullopt;
};

// The reason of the last decision `faulty` was told, as its name.
std::string LastReason(const FaultyCalls& faulty) {
  return faulty.Decisions().empty() ? "no decision"
                                    : rtl::plan::NameOf(faulty.Decisions().back().because);
}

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

class FailingCallsTest : public ScratchFolder, public ::testing::WithParamInterface<Answers> {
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
      std::string reason;
      {
        FaultyCalls faulty(c.faults);
        AnswerAs(GetParam(), faulty.Under());
        if (standIn != nullptr) standIn(faulty.Under());
        outcome = SaveOutcome(bytes);
        missed = faulty.Missed();
        reason = LastReason(faulty);
      }
      ExpectResult(start, c.result, Left(outcome, missed, before), kOld, bytes);
      if (c.because) {
        EXPECT_EQ(reason, rtl::plan::NameOf(*c.because));
      }
      EXPECT_EQ(StrayNames(), "");
    }
  }

  // Saves five versions in one series, as a close does, over `start` with
  // `faults`: every save succeeds, the same way (`result`: every one renames
  // a new file over the file, or none does), and nothing is left beside the
  // file.
  void SaveUnderSeries(Start start, const std::vector<Fault>& faults, Result result = kReplaced,
                       StandIn standIn = nullptr, std::optional<Because> because = std::nullopt) {
    Prepare(start);
    const std::uint64_t before = IndexOf(kWideName);
    std::string outcome;
    std::vector<std::string> missed;
    {
      FaultyCalls faulty(faults);
      AnswerAs(GetParam(), faulty.Under());
      if (standIn != nullptr) standIn(faulty.Under());
      gRenamesOver = 0;
      gRenameUnder = faulty.Under().SetFileInformationByHandle;
      faulty.Under().SetFileInformationByHandle = &RenameCounted;
      outcome = support::Outcome([start] {
        rtl::FileSaves saves(kName, kFiller);
        EXPECT_EQ(saves.Read(), start == Start::kNoFile ? std::nullopt : std::optional(kOld));
        for (int i = 0; i < 5; ++i) saves.Save(kNew + std::to_string(i));
      });
      missed = faulty.Missed();
      if (because) {
        EXPECT_EQ(LastReason(faulty), rtl::plan::NameOf(*because));
      }
    }
    // Renames over a series may give the file the index of the first again;
    // they are counted instead.
    ExpectResult(start, result, Left(outcome, missed, result == kInPlace ? before : ~0ULL), kOld,
                 kNew + "4");
    EXPECT_EQ(gRenamesOver, result == kInPlace        ? 0
                            : start == Start::kNoFile ? 4
                                                      : 5)
        << "renames over the file";
    EXPECT_EQ(StrayNames(), "");
  }

 private:
  // Counts the renames over a file that SetFileInformationByHandle makes
  // (a file's index may come back for a later file once it is free, so the
  // index alone cannot tell a series of renames from none).
  inline static int gRenamesOver = 0;
  inline static decltype(rtl::win32::SystemCalls::SetFileInformationByHandle) gRenameUnder =
      nullptr;
  static BOOL WINAPI RenameCounted(HANDLE h, FILE_INFO_BY_HANDLE_CLASS infoClass, LPVOID info,
                                   DWORD size) {
    const BOOL ok = gRenameUnder(h, infoClass, info, size);
    if (ok && infoClass == FileRenameInfo &&
        static_cast<const FILE_RENAME_INFO*>(info)->ReplaceIfExists) {
      ++gRenamesOver;
    }
    return ok;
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
            Fails(kSetFileInformationByHandle, ERROR_ACCESS_DENIED, kTemp).Nth(2)},
           kWriteError},
      });
}

TEST_P(FailingCallsTest, CreatingTheTemporaryFile) {
  SaveUnderFaults(
      Start::kFile,
      {
          {"the folder allows no new file: rewritten in place",
           {Fails(kCreateFileW, ERROR_ACCESS_DENIED, kTemp)},
           kInPlace,
           Because::kNoTemporaryFile},
          {"no room for a new file", {Fails(kCreateFileW, ERROR_DISK_FULL, kTemp)}, kWriteError},
          {"an I/O error", {Fails(kCreateFileW, ERROR_IO_DEVICE, kTemp)}, kCreateError},
          {"an error no documentation names: rewritten in place",
           {Fails(kCreateFileW, ERROR_INVALID_PARAMETER, kTemp)},
           kInPlace,
           Because::kNoTemporaryFile},
          {"a name taken already: the next one",
           {Fails(kCreateFileW, ERROR_FILE_EXISTS, kTemp)},
           kReplaced,
           Because::kUsual},
          {"every name taken",
           {Fails(kCreateFileW, ERROR_FILE_EXISTS, kTemp).Always()},
           kCreateError},
      });
}

TEST_P(FailingCallsTest, OpeningTheFile) {
  SaveUnderFaults(Start::kFile,
                  {
                      {"a file this user may not write",
                       {Fails(kCreateFileW, ERROR_ACCESS_DENIED, kFile).Always()},
                       kCreateError},
                      {"held by another program for a moment: waited for",
                       {Fails(kCreateFileW, ERROR_SHARING_VIOLATION, kFile).Times(5)},
                       kReplaced,
                       Because::kUsual},
                      {"held for good: refused after about a second",
                       {Fails(kCreateFileW, ERROR_SHARING_VIOLATION, kFile).Always()},
                       kCreateError},
                      {"a file this user may write but not delete: rewritten in place",
                       {Fails(kCreateFileW, ERROR_ACCESS_DENIED, kFile)},
                       kInPlace,
                       Because::kNoRightToDelete},
                      {"a file this user may write but neither delete nor read: rewritten in place",
                       {Fails(kCreateFileW, ERROR_ACCESS_DENIED, kFile).Times(2)},
                       kInPlace,
                       Because::kNoRightToDelete},
                  });
}

// A volume that cannot tell a file's path or its index (RAM disks, image
// mounts, drive letters made with DefineDosDevice, volumes without a DOS
// name): every save of a series, of a new file and of an existing one,
// takes the name it was given.
TEST_P(FailingCallsTest, PathsAndIndexesTheVolumeCannotTell) {
  for (const DWORD err : {DWORD{ERROR_INVALID_FUNCTION}, DWORD{ERROR_PATH_NOT_FOUND}}) {
    SCOPED_TRACE(err);
    for (const Start start : {Start::kNoFile, Start::kFile}) {
      SaveUnderSeries(start, {Fails(kGetFinalPathNameByHandleW, err).Always(),
                              Fails(kNtQueryInformationFile, err).Always()});
    }
  }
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
           kInPlace,
           Because::kSecondName},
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

// A new file gets its owner and its DACL from the folder it is made in (and
// from the user who makes it): a file whose owner or DACL is another would
// lose it by a rename, so it is rewritten in place. Wine makes a file's DACL
// of its Unix mode; NTFS's, in a user's folder, are the folder's entries.
void OtherOwner(rtl::win32::SystemCalls& under) {
  AnswerAsWindows(under);
  gOtherOwnerOn = kFile;
}
void OwnEntry(rtl::win32::SystemCalls& under) {
  AnswerAsWindows(under);
  gOwnEntryOn = kFile;
}

// Takes the last entry (under Wine: everybody may read it) out of the file's
// DACL.
void MakePrivate(const std::wstring& name) {
  const HANDLE h = CreateFileW(name.c_str(), READ_CONTROL | WRITE_DAC, FILE_SHARE_READ, nullptr,
                               OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE) << GetLastError();
  alignas(8) unsigned char sd[4096];
  ULONG needed = 0;
  ASSERT_EQ(NtQuerySecurityObject(h, DACL_SECURITY_INFORMATION, sd, sizeof sd, &needed), 0);
  SECURITY_DESCRIPTOR_RELATIVE header{};
  std::memcpy(&header, sd, sizeof header);
  auto* acl = reinterpret_cast<ACL*>(sd + header.Dacl);
  ASSERT_GT(acl->AceCount, 1);
  unsigned char* ace = reinterpret_cast<unsigned char*>(acl + 1);
  for (int i = 0; i + 1 < acl->AceCount; ++i) ace += reinterpret_cast<ACE_HEADER*>(ace)->AceSize;
  acl->AclSize = static_cast<WORD>(acl->AclSize - reinterpret_cast<ACE_HEADER*>(ace)->AceSize);
  --acl->AceCount;
  ASSERT_EQ(NtSetSecurityObject(h, DACL_SECURITY_INFORMATION, sd), 0);
  CloseHandle(h);
}

TEST_P(FailingCallsTest, OwnersAndDaclsANewFileWouldNotGet) {
  {
    SCOPED_TRACE("another user's file, every save of a close");
    SaveUnderSeries(Start::kFile, {}, kInPlace, &OtherOwner, Because::kOwnerNotCarried);
  }
  {
    SCOPED_TRACE("an entry of its own, every save of a close");
    SaveUnderSeries(Start::kFile, {}, kInPlace, &OwnEntry, Because::kAttributesNotCarried);
  }
  // A descriptor that cannot be read tells neither its owner nor its DACL.
  SaveUnderFaults(Start::kFile, {{"its descriptor cannot be read",
                                  {Fails(kNtQuerySecurityObject, ERROR_ACCESS_DENIED, kFile)},
                                  kInPlace,
                                  Because::kOwnerNotCarried},
                                 {"a new file's descriptor cannot be read",
                                  {Fails(kNtQuerySecurityObject, ERROR_ACCESS_DENIED, kTemp)},
                                  kInPlace,
                                  Because::kOwnerNotCarried},
                                 {"neither can (a file system without them): replaced",
                                  {Fails(kNtQuerySecurityObject, ERROR_ACCESS_DENIED).Times(2)},
                                  kReplaced,
                                  Because::kUsual}});
  if (GetParam() != Answers::kWine) return;
  // For real under Wine: a file only its owner (and the system) may read.
  SCOPED_TRACE("a private file, every save of a close");
  SaveUnderSeries(
      Start::kFile, {}, kInPlace, [](rtl::win32::SystemCalls&) { MakePrivate(kWideName); },
      Because::kAttributesNotCarried);
}

// What a rename would lose and a new file does not get from its folder: the
// archive and not-indexed attributes and the creation time, given to the
// temporary file through its handle before its bytes (Wine keeps neither,
// so the file's are stood in, and what the temporary file is given is
// seen); a file system that refuses them sends the save in place.
constexpr LONGLONG kCreated = 130'000'000'000'000'000;  // 2012
std::optional<FILE_BASIC_INFO> gGiven;
BOOL WINAPI OldFileWithBasics(HANDLE h, FILE_INFO_BY_HANDLE_CLASS infoClass, LPVOID info,
                              DWORD size) {
  const BOOL ok = GetFileInformationByHandleEx(h, infoClass, info, size);
  wchar_t path[2048];
  const DWORD n = GetFinalPathNameByHandleW(h, path, 2048, FILE_NAME_NORMALIZED);
  if (ok && infoClass == FileBasicInfo && n < 2048 && std::wstring_view(path, n).ends_with(kFile)) {
    auto* basic = static_cast<FILE_BASIC_INFO*>(info);
    basic->CreationTime.QuadPart = kCreated;
    basic->FileAttributes = FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;
  }
  return ok;
}
BOOL WINAPI BasicsSeen(HANDLE h, FILE_INFO_BY_HANDLE_CLASS infoClass, LPVOID info, DWORD size) {
  if (infoClass == FileBasicInfo) gGiven = *static_cast<const FILE_BASIC_INFO*>(info);
  return SetFileInformationByHandle(h, infoClass, info, size);
}

TEST_P(FailingCallsTest, AttributesAndCreationTimeGoToTheNewFile) {
  Prepare(Start::kFile);
  gGiven.reset();
  std::vector<Traced> trace;
  {
    FaultyCalls faulty;
    AnswerAs(GetParam(), faulty.Under());
    faulty.Under().GetFileInformationByHandleEx = &OldFileWithBasics;
    faulty.Under().SetFileInformationByHandle = &BasicsSeen;
    EXPECT_EQ(SaveOutcome(kNew), kSaved);
    EXPECT_EQ(LastReason(faulty), "usual");
    trace = faulty.Trace();
  }
  ASSERT_TRUE(gGiven.has_value()) << "the temporary file was given no attributes";
  EXPECT_EQ(gGiven->CreationTime.QuadPart, kCreated);
  EXPECT_EQ(gGiven->FileAttributes,
            DWORD{FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED});
  EXPECT_EQ(gGiven->LastWriteTime.QuadPart, 0) << "its other times as they are";
  std::size_t given = trace.size();
  std::size_t written = trace.size();
  for (std::size_t i = 0; i < trace.size(); ++i) {
    if (!trace[i].name.ends_with(kTemp)) continue;
    if (trace[i].call == kSetFileInformationByHandle) given = std::min(given, i);
    if (trace[i].call == kWriteFile) written = std::min(written, i);
  }
  EXPECT_LT(given, written) << "given before its bytes";
  SaveUnderFaults(Start::kFile,
                  {{"refused by the file system: in place",
                    {Fails(kSetFileInformationByHandle, ERROR_INVALID_PARAMETER, kTemp)},
                    kInPlace,
                    Because::kAttributesNotCarried}});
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
          {"its full name cannot be had: the name as given",
           {Fails(kGetFullPathNameW, ERROR_NOT_ENOUGH_MEMORY)},
           kReplaced},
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
  under.SetFileInformationByHandle = &RenameRefusingOverExisting;
}

TEST_P(FailingCallsTest, FolderWhereFilesMayBeCreatedButNotDeleted) {
  SaveUnderFaults(
      Start::kFile,
      {{"rewritten in place, nothing left behind", {}, kInPlace, Because::kNoRightToDelete}},
      &FolderWithoutDeleteRights);
  SaveUnderFaults(Start::kNoFile, {{"a new file is created", {}, kReplaced, Because::kNewFile}},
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
// Here it goes 300 ms after the first call that meets it.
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
    AnswerAs(GetParam(), faulty.Under());
    FileBeingDeleted(faulty.Under());
    EXPECT_EQ(rtl::ReadWholeFile(kName), std::nullopt) << "gone once it was let go";
  }
  Prepare(Start::kFile);
  {
    FaultyCalls faulty;
    AnswerAs(GetParam(), faulty.Under());
    FileBeingDeleted(faulty.Under());
    EXPECT_EQ(SaveOutcome(kNew), kSaved);
  }
  EXPECT_EQ(Bytes(kWideName), kNew);
  EXPECT_EQ(StrayNames(), "");
}

// Working folders whose paths leave room for the file's name within
// MAX_PATH but not for a temporary file's (240), and whose paths are as long
// as a working folder may be, so that the settings name itself is over
// MAX_PATH (247 to 258): the opening reads the file and every save of a
// close succeeds, since every path the layer builds is an extended-length
// one (with Windows' answers, a path that is not one may not be longer).
TEST_P(FailingCallsTest, DeepFolder) {
  for (const std::size_t length : {240, 247, 250, 258}) {
    SCOPED_TRACE(length);
    std::wstring deep = dir_;
    while (deep.size() < length) {
      deep += L"\\" + std::wstring(std::min<std::size_t>(20, length - deep.size() - 1), L'd');
      ASSERT_TRUE(CreateDirectoryW(deep.c_str(), nullptr) || GetLastError() == ERROR_ALREADY_EXISTS)
          << deep.size();
    }
    ASSERT_EQ(deep.size(), length);
    ASSERT_TRUE(SetCurrentDirectoryW(deep.c_str()));
    for (const Start start : {Start::kNoFile, Start::kFile}) {
      SaveUnderSeries(start, {});
      FaultyCalls faulty;
      AnswerAs(GetParam(), faulty.Under());
      EXPECT_TRUE(FileExists(kName));
      EXPECT_EQ(rtl::ReadWholeFile(kName), kNew + "4");
    }
    ASSERT_TRUE(SetCurrentDirectoryW(dir_.c_str()));
  }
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
    AnswerAs(GetParam(), faulty.Under());
    faulty.Under().SetEndOfFile = &SetEndOfFileSeeingTheFile;
    EXPECT_EQ(SaveOutcome(kNew), kSaved);
  }
  ASSERT_EQ(gBeforeCut.size(), kOld.size()) << "the new text, padded to the old length";
  EXPECT_EQ(gBeforeCut.substr(0, kNew.size()), kNew);
  EXPECT_EQ(gBeforeCut.find_first_not_of("\r\n", kNew.size()), std::string::npos)
      << "after the new text only empty lines: " << gBeforeCut.substr(kNew.size());
  EXPECT_EQ(Bytes(kWideName), kNew);
}

// ---- Rewrites in place longer than one whole write ----

// Files longer than one disk sector, which one write does not make whole:
// an old one and a new one of another length.
const std::string kLongOld = kOld + ";" + std::string(900, 'o') + "\r\n";
const std::string kLongNew = kNew + ";" + std::string(700, 'n') + "\r\n";
const std::wstring kRecord = L".ZOR514ini.txt.inplace";

// The long old bytes under the name and a second name.
void PrepareLong() {
  EmptyFolder();
  WriteBytes(kWideName, kLongOld);
  ASSERT_TRUE(CreateHardLinkW(L"second", kWideName.c_str(), nullptr)) << GetLastError();
}

// The record of a rewrite of the file of `index` to `bytes`, as a save
// writes it.
std::string RecordOf(std::uint64_t index, const std::string& bytes) {
  std::string identity;
  for (int i = 0; i < 8; ++i) identity.push_back(static_cast<char>((index >> (8 * i)) & 0xFF));
  return rtl::record::Encode(identity, bytes);
}

// The record is written and flushed beside the file before the file is
// touched, and goes once the rewrite stands; where the folder takes no
// record, the rewrite goes without one, as one padded write.
TEST_P(FailingCallsTest, LongRewriteInPlaceWritesItsRecordFirst) {
  for (const bool refused : {false, true}) {
    SCOPED_TRACE(refused ? "the folder takes no record" : "with its record");
    PrepareLong();
    std::string outcome;
    std::vector<Traced> trace;
    std::vector<rtl::plan::Decision> decisions;
    {
      std::vector<Fault> faults;
      // The first open of the record's name is the look for a dead save's.
      if (refused) faults.push_back(Fails(kCreateFileW, ERROR_ACCESS_DENIED, L".inplace").Nth(2));
      FaultyCalls faulty(faults);
      AnswerAs(GetParam(), faulty.Under());
      outcome = SaveOutcome(kLongNew);
      trace = faulty.Trace();
      decisions = faulty.Decisions();
      EXPECT_EQ(faulty.Missed(), std::vector<std::string>{});
    }
    EXPECT_EQ(outcome, kSaved);
    EXPECT_EQ(Bytes(kWideName), kLongNew);
    EXPECT_EQ(Bytes(L"second"), kLongNew);
    EXPECT_EQ(StrayNames(), "") << "the record is gone";
    ASSERT_FALSE(decisions.empty());
    EXPECT_EQ(decisions.back().because, Because::kSecondName);
    EXPECT_EQ(decisions.back().record, !refused);
    if (refused) continue;
    std::size_t recordFlushed = trace.size();
    std::size_t fileWritten = trace.size();
    for (std::size_t i = 0; i < trace.size(); ++i) {
      if (trace[i].call == kFlushFileBuffers && trace[i].name.ends_with(L".inplace")) {
        recordFlushed = std::min(recordFlushed, i);
      }
      if (trace[i].call == kWriteFile && trace[i].name.ends_with(kFile)) {
        fileWritten = std::min(fileWritten, i);
      }
    }
    EXPECT_LT(recordFlushed, fileWritten) << "the record is flushed before the file is written";
  }
}

// A rewrite stopped part-way whose old bytes cannot be put back (as a kill
// leaves it, or an I/O error): the record stays, and the next opening
// finishes the rewrite from it before it reads the file.
TEST_P(FailingCallsTest, RewriteStoppedPartWayIsFinishedByTheNextOpening) {
  PrepareLong();
  std::string outcome;
  {
    FaultyCalls faulty(
        {Moves(kWriteFile, 5, kFile), Fails(kWriteFile, ERROR_IO_DEVICE, kFile).Nth(2).Always()});
    AnswerAs(GetParam(), faulty.Under());
    outcome = SaveOutcome(kLongNew);
  }
  EXPECT_EQ(outcome, kWriteErrorText);
  EXPECT_EQ(Bytes(kWideName), kLongNew.substr(0, 5) + kLongOld.substr(5)) << "torn";
  EXPECT_EQ(StrayNames(), ".ZOR514ini.txt.inplace ") << "the record stays";
  {
    FaultyCalls faulty;
    AnswerAs(GetParam(), faulty.Under());
    EXPECT_EQ(rtl::ReadWholeFile(kName), kLongNew);
  }
  EXPECT_EQ(Bytes(L"second"), kLongNew);
  EXPECT_EQ(StrayNames(), "") << "the record is gone";
}

// Records that the next opening must not apply: cut short (its rewrite
// never began), for another file (the name was replaced since), another
// user's, or one a living save holds; and one kept while no file bears the
// name, as it may be all that is left of the settings.
void OtherOwnersRecord(rtl::win32::SystemCalls& under) {
  AnswerAsWindows(under);
  gOtherOwnerOn = kRecord;
}

TEST_P(FailingCallsTest, RecordsTheOpeningMustNotApply) {
  struct RecordCase {
    const char* what;
    int cut;          // bytes cut off the record's end
    bool otherFile;   // the record is for another file
    StandIn standIn;  // answers as another system would
    bool held;        // a living save holds the record
    bool noFile;      // no file bears the name
    bool recordStays;
  };
  const std::vector<RecordCase> cases = {
      {"cut short: removed", 3, false, nullptr, false, false, false},
      {"for another file: removed", 0, true, nullptr, false, false, false},
      {"another user's: left alone", 0, false, &OtherOwnersRecord, false, false, true},
      {"a living save's: waited for, then left to it", 0, false, nullptr, true, false, true},
      {"no file under the name: kept", 0, false, nullptr, false, true, true},
  };
  for (const RecordCase& c : cases) {
    SCOPED_TRACE(c.what);
    PrepareLong();
    const std::uint64_t index = IndexOf(kWideName) + (c.otherFile ? 1 : 0);
    const std::string record = RecordOf(index, kLongNew);
    WriteBytes(kRecord, record.substr(0, record.size() - c.cut));
    if (c.noFile) {
      DeleteFileW(kWideName.c_str());
      DeleteFileW(L"second");
    }
    const HANDLE holder =
        c.held ? CreateFileW(kRecord.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr)
               : INVALID_HANDLE_VALUE;
    std::optional<std::string> read;
    ULONGLONG waited = 0;
    {
      FaultyCalls faulty;
      AnswerAs(GetParam(), faulty.Under());
      if (c.standIn != nullptr) c.standIn(faulty.Under());
      read = rtl::ReadWholeFile(kName);
      waited = faulty.Waited();
    }
    if (holder != INVALID_HANDLE_VALUE) CloseHandle(holder);
    EXPECT_EQ(read, c.noFile ? std::nullopt : std::optional(kLongOld));
    EXPECT_EQ(ReadBytes(kRecord).has_value(), c.recordStays);
    if (c.held) {
      EXPECT_GE(waited, 990U) << "the living save was waited for";
    }
  }
}

// A hard link, for real: both names end with the new bytes.
TEST_P(FailingCallsTest, FileWithASecondName) {
  SaveUnderFaults(Start::kTwoNames, {{"rewritten in place", {}, kInPlace, Because::kSecondName}});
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
    AnswerAs(GetParam(), faulty.Under());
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

INSTANTIATE_TEST_SUITE_P(Answers, FailingCallsTest,
                         ::testing::Values(Answers::kWine, Answers::kWindows),
                         [](const auto& info) { return AnswersName(info.param); });

// ---- What the rename answers ----

// The temporary file's rename over the file (SetFileInformationByHandle with
// FileRenameInfo) fails with gRenameError for gRenameHeldMs of the table's
// clock after its first try (0: always); every other call as the system
// makes it.
DWORD gRenameError = 0;
ULONGLONG gRenameHeldMs = 0;
ULONGLONG gRenameFirstTry = 0;
BOOL WINAPI RenameAnswering(HANDLE h, FILE_INFO_BY_HANDLE_CLASS infoClass, LPVOID info,
                            DWORD size) {
  if (infoClass == FileRenameInfo) {
    if (gRenameFirstTry == 0) gRenameFirstTry = FaultyCalls::Now();
    if (gRenameHeldMs == 0 || FaultyCalls::Now() < gRenameFirstTry + gRenameHeldMs) {
      SetLastError(gRenameError);
      return FALSE;
    }
  }
  return rtl::win32::kSystemCalls.SetFileInformationByHandle(h, infoClass, info, size);
}

struct RenameCase {
  const char* what;
  DWORD error;
  ULONGLONG heldMs;  // 0: for good
  Result result;
};

using RenameOutcomeTest = FailingCallsTest;

// Every answer the rename over the file can give: a holder is waited for
// within the series' second, a refusal or an error that no holder explains
// sends the save in place, a full disk fails it; the name holds the old or
// the new bytes, whole, and nothing is left beside it.
TEST_P(RenameOutcomeTest, EachAnswerLeavesTheOldOrTheNewBytesWhole) {
  const std::vector<RenameCase> cases = {
      {"the temporary file held for 150 ms (a scanner): waited for", ERROR_SHARING_VIOLATION, 150,
       kReplaced},
      {"the file locked for 150 ms: waited for", ERROR_LOCK_VIOLATION, 150, kReplaced},
      {"held for good: refused after about a second", ERROR_SHARING_VIOLATION, 0, kCreateError},
      {"refused, nobody holding the file (a folder that lets only its owner replace it): in place",
       ERROR_ACCESS_DENIED, 0, kInPlace},
      {"another volume: in place", ERROR_NOT_SAME_DEVICE, 0, kInPlace},
      {"a file system without renames over a file: in place", ERROR_NOT_SUPPORTED, 0, kInPlace},
      {"a file system without it, another answer: in place", ERROR_INVALID_FUNCTION, 0, kInPlace},
      {"an error no documentation names: in place", ERROR_INVALID_PARAMETER, 0, kInPlace},
      {"a full disk", ERROR_DISK_FULL, 0, kWriteError},
  };
  for (const RenameCase& c : cases) {
    SCOPED_TRACE(c.what);
    Prepare(Start::kFile);
    const std::uint64_t before = IndexOf(kWideName);
    gRenameError = c.error;
    gRenameHeldMs = c.heldMs;
    gRenameFirstTry = 0;
    std::string outcome;
    ULONGLONG waited = 0;
    std::string reason;
    {
      FaultyCalls faulty;
      AnswerAs(GetParam(), faulty.Under());
      faulty.Under().SetFileInformationByHandle = &RenameAnswering;
      outcome = SaveOutcome(kNew);
      waited = faulty.Waited();
      reason = LastReason(faulty);
    }
    if (c.result == kInPlace) {
      EXPECT_EQ(reason, "rename refused");
    }
    EXPECT_NE(gRenameFirstTry, 0U) << "the rename was never tried";
    ExpectResult(Start::kFile, c.result, Left(outcome, {}, before), kOld, kNew);
    EXPECT_EQ(StrayNames(), "");
    if (c.heldMs != 0) {
      EXPECT_GE(waited, c.heldMs) << "the holder was waited for";
    }
    EXPECT_LE(waited, 1020U) << "waited more than the series' second";
  }
}

// Another program opens the file just as the save is to rename over it and
// holds it for 150 ms: the rename is refused while it is open, and the save
// waits for it rather than go in place or fail.
HANDLE gReader = INVALID_HANDLE_VALUE;
ULONGLONG gReaderUntil = 0;
bool gReaderCame = false;
TEST_P(RenameOutcomeTest, AReaderOfTheFileIsWaitedFor) {
  Prepare(Start::kFile);
  const std::uint64_t before = IndexOf(kWideName);
  std::string outcome;
  ULONGLONG waited = 0;
  {
    FaultyCalls faulty;
    AnswerAs(GetParam(), faulty.Under());
    gReader = INVALID_HANDLE_VALUE;
    gReaderUntil = 0;
    gReaderCame = false;
    // The reader comes just before the rename, once the save has let the
    // file go, and goes 150 ms later.
    faulty.Under().SetFileInformationByHandle = [](HANDLE h, FILE_INFO_BY_HANDLE_CLASS infoClass,
                                                   LPVOID info, DWORD size) WINAPI -> BOOL {
      if (infoClass == FileRenameInfo && gReaderUntil == 0) {
        gReaderUntil = FaultyCalls::Now() + 150;
        gReader = CreateFileW(kWideName.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                              OPEN_EXISTING, 0, nullptr);
        gReaderCame = gReader != INVALID_HANDLE_VALUE;
      }
      return SetFileInformationByHandle(h, infoClass, info, size);
    };
    faulty.Under().SleepEx = [](DWORD, BOOL) WINAPI -> DWORD {
      if (gReader != INVALID_HANDLE_VALUE && FaultyCalls::Now() >= gReaderUntil) {
        CloseHandle(gReader);
        gReader = INVALID_HANDLE_VALUE;
      }
      return 0;
    };
    outcome = SaveOutcome(kNew);
    waited = faulty.Waited();
  }
  ASSERT_TRUE(gReaderCame);
  ASSERT_EQ(gReader, INVALID_HANDLE_VALUE) << "the reader never went";
  ExpectResult(Start::kFile, kReplaced, Left(outcome, {}, before), kOld, kNew);
  EXPECT_GE(waited, 150U) << "the reader was waited for";
  EXPECT_EQ(StrayNames(), "");
}

INSTANTIATE_TEST_SUITE_P(Answers, RenameOutcomeTest,
                         ::testing::Values(Answers::kWine, Answers::kWindows),
                         [](const auto& info) { return AnswersName(info.param); });

// ---- What a read takes ----

// A settings file over 64 MiB, more than any made by hand, is not read: the
// opening and the close's read give "Unable to open file" and the file
// stays as it is.
using ReadBoundsTest = ScratchFolder;

TEST_F(ReadBoundsTest, FileOverSixtyFourMiBIsNotReadAtOpeningNorAtClose) {
  const HANDLE h = CreateFileW(kWideName.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                               FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  LARGE_INTEGER end{};
  end.QuadPart = (LONGLONG{64} << 20) + 1;
  ASSERT_TRUE(SetFilePointerEx(h, end, nullptr, FILE_BEGIN));
  ASSERT_TRUE(SetEndOfFile(h));
  CloseHandle(h);
  EXPECT_THROW(rtl::ReadWholeFile(kName), EFOpenError);
  EXPECT_THROW(rtl::FileSaves(kName, kFiller).Read(), EFOpenError);
  WIN32_FILE_ATTRIBUTE_DATA data{};
  ASSERT_TRUE(GetFileAttributesExW(kWideName.c_str(), GetFileExInfoStandard, &data));
  EXPECT_EQ((std::uint64_t{data.nFileSizeHigh} << 32) | data.nFileSizeLow,
            (std::uint64_t{64} << 20) + 1);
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
  for (const Answers answers : {Answers::kWine, Answers::kWindows}) {
    SCOPED_TRACE(AnswersName(answers));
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
      AnswerAs(answers, faulty.Under());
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
  ULONGLONG waited = 0;
  {
    FaultyCalls faulty;
    faulty.Under().CreateFileW = [](LPCWSTR name, DWORD access, DWORD share,
                                    LPSECURITY_ATTRIBUTES security, DWORD disposition, DWORD flags,
                                    HANDLE templateFile) WINAPI -> HANDLE {
      if (std::wstring_view(name).ends_with(kFile) && share == 0) {
        if (gHeldUntil == 0) gHeldUntil = FaultyCalls::Now() + 600;
        if (FaultyCalls::Now() < gHeldUntil) {
          SetLastError(ERROR_SHARING_VIOLATION);
          return INVALID_HANDLE_VALUE;
        }
        gHeldUntil = 0;  // let go; held again at the next save
      }
      return CreateFileW(name, access, share, security, disposition, flags, templateFile);
    };
    outcome = support::Outcome([] {
      rtl::FileSaves saves(kName, kFiller);
      for (int i = 0; i < 5; ++i) saves.Save(kNew + std::to_string(i));
    });
    waited = faulty.Waited();
  }
  EXPECT_EQ(outcome, kCreateErrorText) << "the second hold is not waited out";
  EXPECT_EQ(Bytes(kWideName), kNew + "0");
  EXPECT_GE(waited, 990U);
  EXPECT_LE(waited, 1010U);
  EXPECT_EQ(StrayNames(), "");
}

// ---- Every step ----

class FailingCallsSweep : public ScratchFolder,
                          public ::testing::WithParamInterface<std::tuple<Answers, Start>> {};

// Whatever step fails, and however, the save either succeeds with the new
// bytes or fails with one of its two messages and the file as it was; no
// temporary file is left, unless removing it was the step that failed.
TEST_P(FailingCallsSweep, EveryStepOfASaveLeavesOneWholeVersion) {
  const Answers answers = std::get<0>(GetParam());
  const Start start = std::get<1>(GetParam());
  Prepare(start);
  std::vector<Traced> trace;
  {
    FaultyCalls faulty;
    AnswerAs(answers, faulty.Under());
    ASSERT_EQ(SaveOutcome(kNew), kSaved);
    trace = faulty.Trace();
  }
  support::SweepEveryStep(start, trace, kOld, kNew, [&](const Fault& fault) {
    Prepare(start);
    std::string outcome;
    {
      FaultyCalls faulty({fault});
      AnswerAs(answers, faulty.Under());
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

std::string SweepName(const ::testing::TestParamInfo<std::tuple<Answers, Start>>& info) {
  const Start start = std::get<1>(info.param);
  return std::string(AnswersName(std::get<0>(info.param))) + (start == Start::kNoFile ? "NewFile"
                                                              : start == Start::kFile ? "ByReplace"
                                                                                      : "InPlace");
}

INSTANTIATE_TEST_SUITE_P(Saves, FailingCallsSweep,
                         ::testing::Combine(::testing::Values(Answers::kWine, Answers::kWindows),
                                            ::testing::Values(Start::kFile, Start::kTwoNames,
                                                              Start::kNoFile)),
                         SweepName);

}  // namespace
}  // namespace win32_test
