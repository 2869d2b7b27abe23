// Every decision of a read and a save, reached by making system calls fail
// (faulty_calls.h), as any user on any file system: a full disk, a full
// quota, no permission, I/O errors, short transfers, signals, flushes that
// fail, renames refused, files replaced meanwhile, owners and attributes
// that cannot be given, links of other users. Each case says what the save
// answers and how the file ends; then every step of a clean save is failed
// in turn with each error it can give, and the file must always be one
// whole version, old or new.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "in_scratch_folder.h"
#include "rtl/inplace_record.h"
#include "rtl/save_plan.h"
#include "support/failing_saves.h"
#include "support/faulty_calls.h"

namespace rtl_test {
namespace {

using namespace support::posix;  // the POSIX call table's failing calls

using enum PosixCalls::Call;

const std::string kName = support::kSettingsFileName;
const std::string kOld = "[Previously]\r\nOpened At=12\r\n[Position and size]\r\nLeft=40\r\n";
const std::string kNew = "[Previously]\r\nOpened At=13\r\nWidth=500\r\n";
const std::string kSaved = support::kSavedOutcome;
const std::string kWriteErrorText = support::kWriteErrorOutcome;
const std::string kCreateErrorText = support::CreateErrorOutcome();
const std::string kOpenErrorText = support::OpenErrorOutcome();

// A file longer than one whole write, and a new version of it.
const std::string kLongOld = kOld + ";" + std::string(700, 'o') + "\r\n";
const std::string kLongNew = kNew + ";" + std::string(650, 'n') + "\r\n";

const std::string_view kTemp = ".tmp";  // the calls on the temporary file
const std::string_view kFile = kName;   // the calls on the file itself

using support::Result;
using support::SaveLeft;
using support::Start;
using enum support::Result;

struct SaveCase {
  const char* what;
  std::vector<Fault> faults;
  Result result;
  bool leavesTemporaryFile = false;
  // The way the save took and why, as the plan gave them last
  // ("in place, rename refused"); nullptr: not checked.
  const char* way = nullptr;
};

ino_t InodeOf(const std::string& name) {
  struct stat st {};
  return ::stat(name.c_str(), &st) == 0 ? st.st_ino : 0;
}

// Empties the folder and puts what `start` says under the name.
void Prepare(Start start, const std::string& old = kOld) {
  for (const auto& [name, what] : Snapshot()) fs::remove_all(name);
  if (start == Start::kNoFile) return;
  WriteBytes(kName, old);
  if (start == Start::kTwoNames) {
    ASSERT_EQ(::link(kName.c_str(), "second"), 0);
  }
  if (start == Start::kFileWithAttribute) {
    ASSERT_EQ(::setxattr(kName.c_str(), "user.zor514.note", "kept", 4, 0), 0)
        << "this file system takes no user attribute: " << std::strerror(errno);
  }
}

// The names other than the file's and its second name.
std::string StrayNames() {
  std::string stray;
  for (const auto& [name, what] : Snapshot()) {
    if (name != kName && name != "second") stray += name + " ";
  }
  return stray;
}

// What a save that answered `outcome` left; `before`: the inode that bore
// the name before it.
SaveLeft Left(std::string outcome, std::vector<std::string> missed, ino_t before) {
  const auto bytesOf = [](const std::string& name) {
    return fs::exists(name) ? std::optional(ReadBytes(name)) : std::nullopt;
  };
  return {std::move(outcome), std::move(missed), bytesOf(kName), InodeOf(kName) == before,
          bytesOf("second")};
}

// Saves the new bytes over `start` with each case's faults, and checks what
// the save answers, what the file holds, whether it is the same file, and
// that nothing else is left in the folder.
void SaveUnderFaults(Start start, const std::vector<SaveCase>& cases) {
  for (const SaveCase& c : cases) {
    SCOPED_TRACE(c.what);
    Prepare(start);
    const ino_t before = InodeOf(kName);
    std::string outcome;
    std::vector<std::string> missed;
    std::string way;
    {
      FaultyCalls faulty(c.faults);
      outcome = SaveOutcome(kName, kNew);
      missed = faulty.Missed();
      way = faulty.LastDecision();
    }
    ExpectResult(start, c.result, Left(outcome, missed, before), kOld, kNew);
    if (c.way != nullptr) {
      EXPECT_EQ(way, c.way);
    }
    if (c.leavesTemporaryFile) {
      const std::string stray = StrayNames();  // one temporary file's name and a blank
      EXPECT_TRUE(stray.ends_with(' ') &&
                  support::IsTemporaryName(std::string_view(stray).substr(0, stray.size() - 1)))
          << stray;
    } else {
      EXPECT_EQ(StrayNames(), "");
    }
  }
}

// What a status call reports instead.
std::function<void(struct stat&)> OwnedBy(uid_t uid) {
  return [uid](struct stat& st) { st.st_uid = uid; };
}
std::function<void(struct stat&)> AnotherFile() {
  return [](struct stat& st) { st.st_ino += 1; };
}
std::function<void(struct stat&)> AnotherUsersFile() {
  return [](struct stat& st) {
    st.st_ino += 1;
    st.st_uid += 1;
  };
}

using FailingCallsTest = InScratchFolder;

TEST_F(FailingCallsTest, WritingTheTemporaryFile) {
  const std::vector<SaveCase> cases = {
      {"no space left for its bytes", {Fails(kPwrite, ENOSPC, kTemp)}, kWriteError},
      {"the user's quota is full", {Fails(kPwrite, EDQUOT, kTemp)}, kWriteError},
      {"an I/O error", {Fails(kPwrite, EIO, kTemp)}, kWriteError},
      {"writes that take three bytes at a time", {Moves(kPwrite, 3, kTemp).Always()}, kReplaced},
      {"a write that takes nothing and reports nothing counts as a full disk",
       {Moves(kPwrite, 0, kTemp)},
       kWriteError},
      {"writes interrupted by signals", {Fails(kPwrite, EINTR, kTemp).Times(3)}, kReplaced},
      {"its flush fails", {Fails(kFsync, EIO, kTemp)}, kWriteError},
      {"a file system that cannot flush", {Fails(kFsync, EINVAL, kTemp)}, kReplaced},
      {"an interrupted flush", {Fails(kFsync, EINTR, kTemp).Times(2)}, kReplaced},
      {"its close reports a write error (as network file systems do)",
       {Fails(kClose, EIO, kTemp)},
       kWriteError},
      {"an interrupted close", {Fails(kClose, EINTR, kTemp)}, kReplaced},
      {"the file's permission bits cannot be given to it",
       {Fails(kFchmod, EPERM, kTemp)},
       kCreateError},
      {"it cannot be removed after a failed rename",
       {Fails(kRenameat, EIO, kFile), Fails(kUnlinkat, EIO, kTemp)},
       kCreateError,
       true},
  };
  SaveUnderFaults(Start::kFile, cases);
}

TEST_F(FailingCallsTest, CreatingTheTemporaryFile) {
  const std::vector<SaveCase> cases = {
      {"the folder allows no new file: rewritten in place",
       {Fails(kOpenat, EACCES, kTemp)},
       kInPlace,
       false,
       "in place, no temporary file"},
      {"an immutable folder: rewritten in place",
       {Fails(kOpenat, EPERM, kTemp)},
       kInPlace,
       false,
       "in place, no temporary file"},
      {"a read-only file system around a writable file: rewritten in place",
       {Fails(kOpenat, EROFS, kTemp)},
       kInPlace,
       false,
       "in place, no temporary file"},
      {"no room for a new file", {Fails(kOpenat, ENOSPC, kTemp)}, kWriteError},
      {"an I/O error", {Fails(kOpenat, EIO, kTemp)}, kCreateError},
      {"its name is taken when it is complete: another one",
       {Fails(kLinkat, EEXIST, kTemp)},
       kReplaced},
      {"every name taken", {Fails(kLinkat, EEXIST, kTemp).Always()}, kCreateError},
      {"the folder takes no new name for it: rewritten in place",
       {Fails(kLinkat, EACCES, kTemp).Always()},
       kInPlace,
       false,
       "in place, no temporary file"},
      {"no room for its name", {Fails(kLinkat, ENOSPC, kTemp).Always()}, kWriteError},
      {"an interrupted creation", {Fails(kOpenat, EINTR, kTemp)}, kReplaced},
  };
  SaveUnderFaults(Start::kFile, cases);
}

// On a file system without unnamed files (O_TMPFILE) the temporary file has
// a random name from its creation on.
TEST_F(FailingCallsTest, FileSystemWithoutUnnamedFiles) {
  const Fault noUnnamed = Fails(kOpenat, EOPNOTSUPP, kUnnamedTemporary).Always();
  const std::vector<SaveCase> cases = {
      {"saved by rename", {noUnnamed}, kReplaced},
      {"a name left over by a killed process: another one",
       {Fails(kOpenat, EEXIST, kTemp).Nth(2), noUnnamed},
       kReplaced},
      {"every name taken",
       {Fails(kOpenat, EEXIST, kTemp).Nth(2).Always(), noUnnamed},
       kCreateError},
      {"the folder allows no new file: rewritten in place",
       {Fails(kOpenat, EACCES, kTemp).Nth(2), noUnnamed},
       kInPlace},
      {"no room for its bytes", {Fails(kPwrite, ENOSPC, kTemp), noUnnamed}, kWriteError},
      {"it cannot be removed after a failed write",
       {Fails(kPwrite, EIO, kTemp), Fails(kUnlinkat, EIO, kTemp), noUnnamed},
       kWriteError,
       true},
  };
  SaveUnderFaults(Start::kFile, cases);
  SaveUnderFaults(Start::kNoFile, {{"a new file", {noUnnamed}, kReplaced}});
}

// Where a rename would lose the file's owner or an attribute, the file is
// rewritten in place.
TEST_F(FailingCallsTest, OwnerAndAttributes) {
  const uid_t someoneElse = ::geteuid() + 1;
  const std::vector<SaveCase> cases = {
      {"an owner this user cannot give back: rewritten in place",
       {Reports(kFstat, OwnedBy(someoneElse), kFile).Always(), Fails(kFchown, EPERM, kTemp)},
       kInPlace,
       false,
       "in place, owner not carried"},
      {"an owner root gives back: by rename",
       {Reports(kFstat, OwnedBy(someoneElse), kFile).Always(), Pretends(kFchown, kTemp)},
       kReplaced},
      {"attributes that cannot be listed: rewritten in place",
       {Fails(kFlistxattr, EIO, kFile)},
       kInPlace,
       false,
       "in place, attributes not carried"},
      {"a file system without attributes: by rename",
       {Fails(kFlistxattr, ENOTSUP, kFile)},
       kReplaced},
      {"an attribute that cannot be read: rewritten in place",
       {Fails(kFgetxattr, EIO, kFile)},
       kInPlace,
       false,
       "in place, attributes not carried"},
      {"an attribute the new file may not carry (an ACL, a label): rewritten in place",
       {Fails(kFsetxattr, EPERM, kTemp)},
       kInPlace,
       false,
       "in place, attributes not carried"},
  };
  SaveUnderFaults(Start::kFileWithAttribute, cases);
  // Without faults the attribute goes to the new file.
  Prepare(Start::kFileWithAttribute);
  ASSERT_EQ(SaveOutcome(kName, kNew), kSaved);
  char value[16] = {};
  EXPECT_EQ(::getxattr(kName.c_str(), "user.zor514.note", value, sizeof value), 4);
  EXPECT_STREQ(value, "kept");
}

TEST_F(FailingCallsTest, Renaming) {
  const std::vector<SaveCase> cases = {
      {"a shared (sticky) folder lets only the owner replace the file: in place",
       {Fails(kRenameat, EPERM, kFile)},
       kInPlace,
       false,
       "in place, rename refused"},
      {"the folder refuses the rename: in place",
       {Fails(kRenameat, EACCES, kFile)},
       kInPlace,
       false,
       "in place, rename refused"},
      {"a file mounted over the name: in place",
       {Fails(kRenameat, EBUSY, kFile)},
       kInPlace,
       false,
       "in place, rename refused"},
      {"a name on another file system: in place",
       {Fails(kRenameat, EXDEV, kFile)},
       kInPlace,
       false,
       "in place, rename refused"},
      {"no room for the folder's new entry", {Fails(kRenameat, ENOSPC, kFile)}, kWriteError},
      {"a read-only file system", {Fails(kRenameat, EROFS, kFile)}, kCreateError},
      {"an I/O error", {Fails(kRenameat, EIO, kFile)}, kCreateError},
  };
  SaveUnderFaults(Start::kFile, cases);
}

// The file is looked at again right after it is opened, and before the
// rename (the third status call on its name).
TEST_F(FailingCallsTest, FileReplacedMeanwhile) {
  const std::vector<SaveCase> cases = {
      {"replaced once between the look and the rename: the save starts again",
       {Reports(kFstatat, AnotherUsersFile(), kFile).Nth(3)},
       kReplaced},
      {"replaced between the look and the open: the save starts again",
       {Reports(kFstat, AnotherFile(), kFile)},
       kReplaced},
      {"replaced by another copy's save (a file of this user, of the same mode): saved over it",
       {Reports(kFstatat, AnotherFile(), kFile).Nth(3).Always()},
       kReplaced},
      {"replaced at every look by another user's file: refused after about a second",
       {Reports(kFstatat, AnotherUsersFile(), kFile).Nth(3).Always()},
       kCreateError},
  };
  SaveUnderFaults(Start::kFile, cases);
}

TEST_F(FailingCallsTest, LookingUpAndOpeningTheFile) {
  const std::vector<SaveCase> cases = {
      {"the working folder cannot be opened (no descriptor left)",
       {Fails(kOpenat, EMFILE, ".")},
       kCreateError},
      {"the folder cannot be searched", {Fails(kFstatat, EACCES, kFile)}, kCreateError},
      {"a file this user may not write (another user's)",
       {Fails(kOpenat, EACCES, kFile).Always()},
       kCreateError},
      {"a file this user may write but not read", {Fails(kOpenat, EACCES, kFile)}, kReplaced},
      {"an open file that cannot be looked at", {Fails(kFstat, EIO, kFile)}, kCreateError},
  };
  SaveUnderFaults(Start::kFile, cases);
}

// A file with a second name is rewritten in place.
TEST_F(FailingCallsTest, RewritingInPlace) {
  const std::vector<SaveCase> cases = {
      {"no room to reserve for the new bytes", {Fails(kFallocate, ENOSPC)}, kWriteError},
      {"a file system that cannot reserve space", {Fails(kFallocate, EOPNOTSUPP)}, kInPlace},
      {"an interrupted reservation", {Fails(kFallocate, EINTR)}, kInPlace},
      {"writes that take three bytes at a time",
       {Moves(kPwrite, 3).Always()},
       kInPlace,
       false,
       "in place, second name"},
      {"an I/O error part-way through: the old bytes are written back",
       {Moves(kPwrite, 5), Fails(kPwrite, EIO).Nth(2)},
       kWriteError},
      {"a full disk part-way, where no space could be reserved: the old bytes are written back",
       {Fails(kFallocate, EOPNOTSUPP), Moves(kPwrite, 5), Fails(kPwrite, ENOSPC).Nth(2)},
       kWriteError},
      {"the file cannot be cut to its new length: the old bytes are written back",
       {Fails(kFtruncate, EIO)},
       kWriteError},
      {"an interrupted cut", {Fails(kFtruncate, EINTR)}, kInPlace},
      {"its flush fails: the old bytes are written back", {Fails(kFsync, EIO)}, kWriteError},
      {"the old bytes cannot be read first: saved all the same", {Fails(kPread, EIO)}, kInPlace},
      {"a file that may be written but not read cannot get its old bytes back",
       {Fails(kOpenat, EACCES, kFile), Moves(kPwrite, 5), Fails(kPwrite, EIO).Nth(2)},
       kWriteErrorPartWritten},
      {"another program holds its lock for good: not waited for beyond a second",
       {Fails(kFlock, EWOULDBLOCK).Always()},
       kInPlace},
  };
  SaveUnderFaults(Start::kTwoNames, cases);
}

// A rewrite in place longer than one whole write writes its record beside
// the file first, flushed with its name, and removes it once the rewrite
// stands; where the folder takes no record, it goes as one padded write.
TEST_F(FailingCallsTest, RewritingALongFileInPlace) {
  const struct {
    const char* what;
    std::vector<Fault> faults;
    std::string outcome;
    bool record;
  } cases[] = {
      {"the record written, flushed, named and removed", {}, kSaved, true},
      {"no room for the record",
       {Fails(kPwrite, ENOSPC, kUnnamedTemporary)},
       kWriteErrorText,
       true},
      {"its flush fails", {Fails(kFsync, EIO, kUnnamedTemporary)}, kWriteErrorText, true},
      {"the folder's flush after its name fails",
       {Fails(kFsync, EIO, ".").Nth(1)},
       kWriteErrorText,
       true},
      {"the folder allows no record: one padded write",
       {Fails(kOpenat, EACCES, kUnnamedTemporary)},
       kSaved,
       false},
      {"its name taken by another's file: one padded write",
       {Fails(kLinkat, EEXIST, ".ZOR514ini.txt.inplace")},
       kSaved,
       false},
      {"the rewrite fails part-way: the old bytes back, the record gone",
       {Moves(kPwrite, 5, kFile), Fails(kPwrite, EIO, kFile).Nth(2)},
       kWriteErrorText,
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Prepare(Start::kTwoNames, kLongOld);
    std::string outcome;
    std::vector<std::string> missed;
    std::vector<rtl::plan::Decision> decisions;
    {
      FaultyCalls faulty(c.faults);
      outcome = SaveOutcome(kName, kLongNew, "\r\n");
      missed = faulty.Missed();
      decisions = faulty.Decisions();
    }
    EXPECT_EQ(missed, std::vector<std::string>{});
    EXPECT_EQ(outcome, c.outcome);
    const std::string expected = c.outcome == kSaved ? kLongNew : kLongOld;
    EXPECT_EQ(ReadBytes(kName), expected);
    EXPECT_EQ(ReadBytes("second"), expected);
    ASSERT_FALSE(decisions.empty());
    EXPECT_EQ(decisions.back().way, rtl::plan::Way::kInPlace);
    EXPECT_EQ(decisions.back().because, rtl::plan::Because::kSecondName);
    EXPECT_EQ(decisions.back().record, c.record);
    EXPECT_EQ(StrayNames(), "");
  }
}

// What an opening (and a save) does with a record beside the file: one of
// this user's, complete and for this file, is finished before the read and
// removed; one cut short, or one for a file that no longer bears the name,
// is removed unread; another user's is left alone and never applied; and
// a record that cannot be applied fails the opening rather than let it
// read half a rewrite.
TEST_F(FailingCallsTest, AnOpeningFinishesARewriteFromItsRecord) {
  const std::string recordName = ".ZOR514ini.txt.inplace";
  const std::string torn = kNew.substr(0, 10) + kOld.substr(10);
  const auto identityOf = [](const std::string& name) {
    struct stat st {};
    EXPECT_EQ(::stat(name.c_str(), &st), 0);
    std::string identity;
    for (const std::uint64_t part :
         {static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)}) {
      for (int i = 0; i < 8; ++i) identity.push_back(static_cast<char>((part >> (8 * i)) & 0xFF));
    }
    return identity;
  };
  const struct {
    const char* what;
    std::function<std::string()> record;  // the record's bytes, for the file as it is
    std::vector<Fault> faults;
    std::string read;
    bool recordStays;
  } cases[] = {
      {"a complete record of this file: finished",
       [&] { return rtl::record::Encode(identityOf(kName), kNew); },
       {},
       "bytes: " + kNew,
       false},
      {"a record cut short: its rewrite never began",
       [&] {
         const std::string r = rtl::record::Encode(identityOf(kName), kNew);
         return r.substr(0, r.size() - 3);
       },
       {},
       "bytes: " + torn,
       false},
      {"a record of another file",
       [] { return rtl::record::Encode("another file", kNew); },
       {},
       "bytes: " + torn,
       false},
      {"another user's record: never applied",
       [&] { return rtl::record::Encode(identityOf(kName), kNew); },
       {Reports(kFstatat, OwnedBy(::geteuid() + 1), recordName).Always()},
       "bytes: " + torn,
       true},
      {"a record that cannot be applied: no read of half a rewrite",
       [&] { return rtl::record::Encode(identityOf(kName), kNew); },
       {Fails(kOpenat, EACCES, kFile).Always()},
       kOpenErrorText,
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Prepare(Start::kFile, torn);
    WriteBytes(recordName, c.record());
    std::string read;
    std::vector<std::string> missed;
    {
      FaultyCalls faulty(c.faults);
      read = ReadOutcome(kName);
      missed = faulty.Missed();
    }
    EXPECT_EQ(missed, std::vector<std::string>{});
    EXPECT_EQ(read, c.read);
    EXPECT_EQ(fs::exists(recordName), c.recordStays);
  }
  // A save finds the record as an opening does, and finishes it before it
  // reads and decides.
  Prepare(Start::kFile, torn);
  WriteBytes(recordName, rtl::record::Encode(identityOf(kName), kNew));
  EXPECT_EQ(SaveOutcome(kName, kNew + "more\r\n"), kSaved);
  EXPECT_EQ(ReadBytes(kName), kNew + "more\r\n");
  EXPECT_FALSE(fs::exists(recordName));
}

TEST_F(FailingCallsTest, CreatingANewFile) {
  const std::vector<SaveCase> cases = {
      {"the folder allows no new file", {Fails(kOpenat, EACCES, kTemp)}, kCreateError},
      {"no room for a new file", {Fails(kOpenat, ENOSPC, kTemp)}, kWriteError},
      {"no room for its bytes", {Fails(kPwrite, ENOSPC, kTemp)}, kWriteError},
      {"its flush fails", {Fails(kFsync, EIO, kTemp)}, kWriteError},
      {"its close reports a write error", {Fails(kClose, EIO, kTemp)}, kWriteError},
      {"the rename into place is refused", {Fails(kRenameat, EACCES, kFile)}, kCreateError},
      {"no room for the folder's new entry", {Fails(kRenameat, EDQUOT, kFile)}, kWriteError},
      {"the folder cannot be searched", {Fails(kFstatat, EACCES, kFile)}, kCreateError},
  };
  SaveUnderFaults(Start::kNoFile, cases);
}

// The temporary file is private from the moment it exists: no wider than
// its owner's part of the file's own mode.
TEST_F(FailingCallsTest, TemporaryFileIsPrivateFromItsCreation) {
  for (const mode_t mode : {0600, 0640, 0644, 0604, 0666, 0200, 0700}) {
    SCOPED_TRACE(mode);
    Prepare(Start::kFile);
    ASSERT_EQ(::chmod(kName.c_str(), mode), 0);
    std::vector<mode_t> created;
    {
      FaultyCalls faulty;
      ASSERT_EQ(SaveOutcome(kName, kNew), kSaved);
      for (const Traced& t : faulty.Trace()) {
        if (t.call == kOpenat && t.name.ends_with(kTemp) && t.created != 0) {
          created.push_back(t.created);
        }
      }
    }
    EXPECT_EQ(created, std::vector<mode_t>{static_cast<mode_t>(mode & 0600)});
    EXPECT_EQ(ModeOf(kName), mode);
  }
}

// A link under the name in a shared folder (everybody may write it, sticky
// bit), with its owner and the folder's as the status calls report them. The
// link leads to "real", which holds the old bytes.
TEST_F(FailingCallsTest, LinkInASharedFolderIsFollowedOnlyWhenItsOwnerMayBeTrusted) {
  const uid_t me = ::geteuid();
  const uid_t other = me + 1;
  const uid_t third = me + 2;
  const struct {
    const char* what;
    uid_t linkOwner;
    uid_t folderOwner;
    bool followed;
  } cases[] = {
      {"the user's own link", me, me, true},
      {"another user's link", other, me, false},
      {"the folder owner's link", other, other, true},
      {"a third user's link in another user's folder", third, other, false},
  };
  const std::string refused = kOpenErrorText + " | no file | ";
  ASSERT_EQ(::chmod(".", 01777), 0);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Prepare(Start::kNoFile);
    WriteBytes("real", kOld);
    fs::create_symlink("real", kName);
    std::string outcome;
    {
      FaultyCalls faulty({Reports(kFstatat, OwnedBy(c.linkOwner), kFile).Always(),
                          Reports(kFstat, OwnedBy(c.folderOwner), ".").Always()});
      outcome = ReadOutcome(kName);
      outcome += rtl::FileExists(kName) ? " | exists | " : " | no file | ";
      outcome += SaveOutcome(kName, kNew);
    }
    if (c.followed) {
      EXPECT_EQ(outcome, "bytes: " + kOld + " | exists | saved");
      EXPECT_EQ(ReadBytes("real"), kNew);
    } else {
      EXPECT_EQ(outcome, refused + kCreateErrorText);
      EXPECT_EQ(ReadBytes("real"), kOld);
    }
    EXPECT_TRUE(fs::is_symlink(kName));
  }
}

// A shared folder is any that another user may write: group- or
// world-writable, sticky or not, or another user's. There a file with a
// second name is replaced by rename, never written in place (the other
// name may be a link to somebody else's file), and a file of neither this
// user nor the folder's owner is neither read nor written; the owners are
// those the status calls report. Each case runs in each kind of shared
// folder; in a private folder the same files are read and saved in place.
TEST_F(FailingCallsTest, SharedFolder) {
  const uid_t me = ::geteuid();
  const uid_t other = me + 1;
  const uid_t third = me + 2;
  const struct Folder {
    const char* what;
    mode_t mode;
    uid_t owner;
  } folders[] = {
      {"everybody's, sticky (1777)", 01777, me}, {"its group's, sticky (1775)", 01775, me},
      {"its group's (0775)", 0775, me},          {"everybody's, not sticky (0757)", 0757, me},
      {"another user's (0755)", 0755, other},
  };
  const Fault folderOwner = Reports(kFstat, OwnedBy(other), ".").Always();
  const auto fileOf = [&](uid_t owner) {
    return std::vector<Fault>{Reports(kFstatat, OwnedBy(owner), kFile).Always(),
                              Reports(kFstat, OwnedBy(owner), kFile).Always()};
  };
  const struct {
    const char* what;
    bool twoNames;
    std::vector<Fault> faults;
    std::string read;
    std::string outcome;
    std::string way;
  } cases[] = {
      {"a file with a second name: by rename, the other name untouched",
       true,
       {},
       "bytes: " + kOld,
       kSaved,
       "by rename, second name in a shared folder"},
      {"a second name, and the rename refused: not in place either",
       true,
       {Fails(kRenameat, EPERM, kFile)},
       "bytes: " + kOld,
       kCreateErrorText,
       "refused, second name only in place"},
      {"a second name, and no temporary file allowed: not in place either",
       true,
       {Fails(kOpenat, EACCES, kTemp).Always()},
       "bytes: " + kOld,
       kCreateErrorText,
       "refused, second name only in place"},
      {"a third user's file: refused before it is opened",
       false,
       {Reports(kFstatat, OwnedBy(third), kFile).Always()},
       kOpenErrorText,
       kCreateErrorText,
       "refused, another user's file in a shared folder"},
  };
  for (const Folder& folder : folders) {
    SCOPED_TRACE(folder.what);
    for (const auto& c : cases) {
      SCOPED_TRACE(c.what);
      ASSERT_EQ(::chmod(".", 0755), 0);
      Prepare(c.twoNames ? Start::kTwoNames : Start::kFile);
      ASSERT_EQ(::chmod(".", folder.mode), 0);
      std::vector<Fault> faults = c.faults;
      if (folder.owner != me) faults.push_back(folderOwner);
      std::string read;
      std::string outcome;
      std::string way;
      std::vector<std::string> missed;
      {
        FaultyCalls faulty(faults);
        read = ReadOutcome(kName);
        outcome = SaveOutcome(kName, kNew);
        way = faulty.LastDecision();
        missed = faulty.Missed();
      }
      EXPECT_EQ(missed, std::vector<std::string>{});
      EXPECT_EQ(read, c.read);
      EXPECT_EQ(outcome, c.outcome);
      EXPECT_EQ(way, c.way);
      EXPECT_EQ(ReadBytes(kName), c.outcome == kSaved ? kNew : kOld);
      if (c.twoNames) {
        EXPECT_EQ(ReadBytes("second"), kOld) << "the save wrote into the other name";
      }
      EXPECT_EQ(StrayNames(), "");
    }
  }
  // The folder owner's file, another user's, is theirs to share: read and
  // saved (in place, as this user cannot give it back its owner).
  for (const Folder& folder : folders) {
    SCOPED_TRACE(folder.what);
    ASSERT_EQ(::chmod(".", 0755), 0);
    Prepare(Start::kFile);
    ASSERT_EQ(::chmod(".", folder.mode), 0);
    std::vector<Fault> faults = fileOf(other);
    if (folder.owner == me) faults.push_back(folderOwner);
    faults.push_back(Fails(kFchown, EPERM, kTemp));
    FaultyCalls faulty(faults);
    EXPECT_EQ(ReadOutcome(kName), "bytes: " + kOld);
    EXPECT_EQ(SaveOutcome(kName, kNew), kSaved);
    EXPECT_EQ(faulty.LastDecision(), "in place, owner not carried");
    EXPECT_EQ(ReadBytes(kName), kNew);
  }
  // In a private folder, a second name is written through, and another
  // user's file (one this user may write) is read and saved.
  ASSERT_EQ(::chmod(".", 0755), 0);
  Prepare(Start::kTwoNames);
  {
    FaultyCalls faulty;
    EXPECT_EQ(SaveOutcome(kName, kNew), kSaved);
    EXPECT_EQ(faulty.LastDecision(), "in place, second name");
  }
  EXPECT_EQ(ReadBytes("second"), kNew);
  Prepare(Start::kFile);
  {
    FaultyCalls faulty(fileOf(third));
    EXPECT_EQ(ReadOutcome(kName), "bytes: " + kOld);
  }
  ASSERT_EQ(::chmod(".", 0755), 0);
}

TEST_F(FailingCallsTest, Reading) {
  const std::string kBytes = "bytes: " + kOld;
  const struct {
    const char* what;
    std::vector<Fault> faults;
    std::string outcome;
  } cases[] = {
      {"the folder cannot be searched", {Fails(kFstatat, EACCES, kFile)}, kOpenErrorText},
      {"removed just before the look", {Fails(kFstatat, ENOENT, kFile).Always()}, "none"},
      {"no permission to read", {Fails(kOpenat, EACCES, kFile)}, kOpenErrorText},
      {"removed between the look and the open", {Fails(kOpenat, ENOENT, kFile)}, "none"},
      {"an interrupted open", {Fails(kOpenat, EINTR, kFile)}, kBytes},
      {"the open file cannot be looked at", {Fails(kFstat, EIO, kFile)}, kOpenErrorText},
      {"turned into a FIFO between the look and the open",
       {Reports(
           kFstat, [](struct stat& st) { st.st_mode = S_IFIFO | 0644; }, kFile)},
       kOpenErrorText},
      {"larger than the machine's memory",
       {Reports(
            kFstat, [](struct stat& st) { st.st_size = off_t{1} << 60; }, kFile)
            .Always()},
       kOpenErrorText},
      {"an I/O error", {Fails(kPread, EIO, kFile)}, kOpenErrorText},
      {"reads interrupted by signals", {Fails(kPread, EINTR).Times(2)}, kBytes},
      {"reads that give three bytes at a time", {Moves(kPread, 3).Always()}, kBytes},
      {"cut to nothing meanwhile", {Moves(kPread, 0)}, "bytes: "},
      {"a lock held for good by another program: not waited for beyond a second",
       {Fails(kFlock, EWOULDBLOCK).Always()},
       kBytes},
      {"a close that fails", {Fails(kClose, EIO, kFile)}, kBytes},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Prepare(Start::kFile);
    FaultyCalls faulty(c.faults);
    EXPECT_EQ(ReadOutcome(kName), c.outcome);
    EXPECT_EQ(faulty.Missed(), std::vector<std::string>{});
  }
}

TEST_F(FailingCallsTest, LinkThatCannotBeRead) {
  WriteBytes("real", kOld);
  fs::create_symlink("real", kName);
  FaultyCalls faulty({Fails(kReadlinkat, EIO, kFile).Always()});
  EXPECT_EQ(ReadOutcome(kName), kOpenErrorText);
  EXPECT_EQ(SaveOutcome(kName, kNew), kCreateErrorText);
  EXPECT_EQ(faulty.Missed(), std::vector<std::string>{});
  EXPECT_EQ(ReadBytes("real"), kOld);
}

// The folder's flush reports nothing: the saves before it have succeeded.
TEST_F(FailingCallsTest, FolderFlushThatFailsIsNotAnError) {
  Prepare(Start::kFile);
  for (const Fault& fault : {Fails(kOpenat, EMFILE, "."), Fails(kFsync, EIO)}) {
    FaultyCalls faulty({fault});
    EXPECT_NO_THROW(rtl::FlushFolder(kName));
    EXPECT_EQ(faulty.Missed(), std::vector<std::string>{});
  }
}

TEST_F(FailingCallsTest, EveryStepOfAReadGivesTheBytesOrTheError) {
  Prepare(Start::kFile);
  std::vector<Traced> trace;
  {
    FaultyCalls faulty;
    ASSERT_EQ(ReadOutcome(kName), "bytes: " + kOld);
    trace = faulty.Trace();
  }
  for (const Fault& fault : EveryFaultOf(trace)) {
    SCOPED_TRACE(Describe(fault));
    FaultyCalls faulty({fault});
    const std::string outcome = ReadOutcome(kName);
    EXPECT_TRUE(outcome == "bytes: " + kOld || outcome == kOpenErrorText) << outcome;
  }
}

// A sweep: what bears the name before the save, and whether the file system
// has unnamed files.
struct Sweep {
  const char* name;
  Start start;
  bool unnamedFiles = true;
  bool longFile = false;  // over one whole write: in place, the record is written first
};

class FailingCallsSweep : public InScratchFolder, public ::testing::WithParamInterface<Sweep> {};

// Whatever step of a save of a series (as the settings-file object makes it)
// fails, and however, the save either succeeds with the new bytes or fails
// with one of its two messages and the file as it was; no temporary file is
// left, unless removing it was the step that failed.
TEST_P(FailingCallsSweep, EveryStepOfASaveLeavesOneWholeVersion) {
  const Start start = GetParam().start;
  const std::string& oldBytes = GetParam().longFile ? kLongOld : kOld;
  const std::string& newBytes = GetParam().longFile ? kLongNew : kNew;
  std::vector<Fault> always;
  if (!GetParam().unnamedFiles) {
    always.push_back(Fails(kOpenat, EOPNOTSUPP, kUnnamedTemporary).Always());
  }
  Prepare(start, oldBytes);
  std::vector<Traced> trace;
  {
    FaultyCalls faulty(always);
    ASSERT_EQ(SeriesOutcome(kName, newBytes), kSaved);
    trace = faulty.Trace();
    if (GetParam().longFile && start == Start::kTwoNames) {
      ASSERT_FALSE(faulty.Decisions().empty());
      ASSERT_TRUE(faulty.Decisions().back().record) << "no record written";
    }
  }
  support::SweepEveryStep(start, trace, oldBytes, newBytes, [&](const Fault& fault) {
    Prepare(start, oldBytes);
    std::string outcome;
    {
      std::vector<Fault> faults = {fault};
      faults.insert(faults.end(), always.begin(), always.end());
      FaultyCalls faulty(faults);
      outcome = SeriesOutcome(kName, newBytes);
    }
    if (fault.call != kUnlinkat) {
      EXPECT_EQ(StrayNames(), "");
    }
    // What the next opening reads: where a record was left, the rewrite it
    // finishes.
    const std::string opened = ReadOutcome(kName);
    EXPECT_TRUE(opened == "bytes: " + oldBytes || opened == "bytes: " + newBytes ||
                (start == Start::kNoFile && opened == "none"))
        << opened.substr(0, 80);
    return Left(outcome, {}, 0);
  });
}

INSTANTIATE_TEST_SUITE_P(
    Saves, FailingCallsSweep,
    ::testing::Values(Sweep{"ByRename", Start::kFile}, Sweep{"InPlace", Start::kTwoNames},
                      Sweep{"NewFile", Start::kNoFile},
                      Sweep{"ByRenameWithoutUnnamedFiles", Start::kFile, false},
                      Sweep{"NewFileWithoutUnnamedFiles", Start::kNoFile, false},
                      Sweep{"InPlaceWithItsRecord", Start::kTwoNames, true, true},
                      Sweep{"InPlaceWithItsRecordWithoutUnnamedFiles", Start::kTwoNames, false,
                            true}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace rtl_test
