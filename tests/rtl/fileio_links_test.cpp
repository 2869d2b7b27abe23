// Links under the settings name in a shared folder (mode 1777, as /tmp): one
// planted by another user must never send a read or a save outside the
// folder, whoever runs the program and whether or not the kernel's own
// protection (fs.protected_symlinks) is switched on; a link of the user's
// own, or of the folder's owner, is followed as before.
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>

#include "in_scratch_folder.h"
#include "support/kernel_setting.h"

namespace rtl_test {
namespace {

const std::string kName = support::kSettingsFileName;

using support::KernelSetting;

// Who made the link, relative to the user who saves.
enum class LinkOwner { kAnotherUser, kSaver, kFolderOwner };

struct LinkCase {
  const char* what;
  LinkOwner owner;
  bool saverIsRoot;
  bool targetExists;
  bool followed;
};

using PlantedLinkTest = InScratchFolder;

// The layout: shared/ (root's, 1777) holds the link; mine/ (the saver's)
// holds the file the link leads to, or nothing where it dangles. Each case
// runs with the kernel's protection off and on.
TEST_F(PlantedLinkTest, IsFollowedOnlyWhenItsOwnerMayBeTrusted) {
  if (::geteuid() != 0) {
    GTEST_SKIP() << "needs root to act as other users and plant links (without root, the same "
                    "decision: rtl.FailingCallsTest.LinkInASharedFolderIsFollowedOnlyWhenItsOwner"
                    "MayBeTrusted)";
  }
  // The kernel's rule refuses the same links as the program's, so only with
  // it off is the program's own seen to hold; the fixture and the signals
  // put the machine's value back (support/kernel_setting.h).
  KernelSetting protection("protected_symlinks");
  const LinkCase cases[] = {
      {"another user's link, root saves", LinkOwner::kAnotherUser, true, true, false},
      {"another user's dangling link, root saves", LinkOwner::kAnotherUser, true, false, false},
      {"another user's link, a user saves", LinkOwner::kAnotherUser, false, true, false},
      {"another user's dangling link, a user saves", LinkOwner::kAnotherUser, false, false, false},
      {"the saver's own link", LinkOwner::kSaver, false, true, true},
      {"the saver's own dangling link", LinkOwner::kSaver, false, false, true},
      {"the folder owner's link", LinkOwner::kFolderOwner, false, true, true},
  };
  int i = 0;
  for (const char* setting : {"0", "1"}) {
    SCOPED_TRACE(std::string("fs.protected_symlinks = ") + setting);
    if (!protection.Set(setting)) {
      GTEST_SKIP() << "cannot set " << protection.Path() << " to " << setting << ": "
                   << std::strerror(errno);
    }
    for (const LinkCase& c : cases) {
      SCOPED_TRACE(c.what);
      const std::string base = Dir() + "/case" + std::to_string(i++);
      const std::string shared = base + "/shared";
      const std::string mine = base + "/mine";
      const uid_t saver = c.saverIsRoot ? 0 : kOtherUser;
      fs::create_directories(shared);
      fs::create_directories(mine);
      ASSERT_EQ(::chmod(shared.c_str(), 01777), 0);
      ASSERT_EQ(::chown(mine.c_str(), saver, saver), 0);
      const std::string target = mine + (c.targetExists ? "/ZOR514ini.txt" : "/new.txt");
      if (c.targetExists) {
        WriteBytes(target, "the saver's own file");
        ASSERT_EQ(::chown(target.c_str(), saver, saver), 0);
      }
      const std::string link = (fs::path(shared) / kName).string();
      fs::create_symlink(target, link);
      const uid_t owner = c.owner == LinkOwner::kAnotherUser ? kNobody
                          : c.owner == LinkOwner::kSaver     ? saver
                                                             : 0;
      ASSERT_EQ(::lchown(link.c_str(), owner, owner), 0);

      const auto run = [&shared] {
        if (::chdir(shared.c_str()) != 0) return std::string("cannot enter the folder");
        std::string out = ReadOutcome(kName);
        out += rtl::FileExists(kName) ? " | exists" : " | no file";
        out += " | " + SaveOutcome(kName, "new");
        return out;
      };
      const std::string outcome = c.saverIsRoot ? run() : RunAs(saver, saver, run);
      fs::current_path(Dir());
      if (c.followed) {
        EXPECT_EQ(outcome, std::string(c.targetExists ? "bytes: the saver's own file" : "none") +
                               (c.targetExists ? " | exists" : " | no file") + " | saved");
        EXPECT_EQ(ReadBytes(target), "new");
      } else {
        EXPECT_EQ(outcome,
                  support::OpenErrorOutcome() + " | no file | " + support::CreateErrorOutcome());
        EXPECT_EQ(fs::exists(target), c.targetExists) << "a file appeared outside the folder";
        if (c.targetExists) {
          EXPECT_EQ(ReadBytes(target), "the saver's own file");
        }
      }
      EXPECT_TRUE(fs::is_symlink(link)) << "the link stays a link";
      EXPECT_EQ(Snapshot(mine).size(), c.targetExists || c.followed ? 1U : 0U);
    }
  }
}

// Whose file is under the settings name in a shared folder (root's, mode
// 1777), and how it came there.
struct SharedFileCase {
  const char* what;
  uid_t saver;
  uid_t owner;    // of the file
  bool linkedIn;  // another user linked it in from a folder of the owner
  std::string outcome;
  bool settingsNameSaved;  // the settings name holds the new bytes after
};

// A file under the settings name in a shared folder may have been put there
// by anybody: a hard link to somebody else's file (the kernel lets anybody
// link any file they can see where fs.protected_hardlinks is off: here root
// plants the link, as such a user could, and the machine's setting stays as
// it is), or a file of another user. The save never writes into such a
// file: a file with a second name is replaced by rename, which touches no
// other file, and a file owned by neither the saver nor the folder's owner
// is refused, as the kernel's fs.protected_regular has it (whether or not
// that is on: the program's own rule is seen with it off).
TEST_F(PlantedLinkTest, PlantedHardLinksAndOtherUsersFilesInASharedFolderAreNeverWritten) {
  if (::geteuid() != 0) {
    GTEST_SKIP() << "needs root to act as other users (without root, the same decision: "
                    "rtl.FailingCallsTest.SharedFolder)";
  }
  KernelSetting regular("protected_regular");
  constexpr uid_t kThirdUser = 65532;
  const std::string refused = support::CreateErrorOutcome();
  const SharedFileCase cases[] = {
      {"a third user's file, linked in by another user", kOtherUser, kThirdUser, true, refused,
       false},
      {"the saver's own file elsewhere, linked in by another user", kOtherUser, kOtherUser, true,
       "saved", true},
      {"a third user's file linked in, root saves", 0, kThirdUser, true, refused, false},
      {"a file of root (the folder's owner) elsewhere, linked in, root saves", 0, 0, true, "saved",
       true},
      {"another user's file", kOtherUser, kNobody, false, refused, false},
      {"the folder owner's file", kOtherUser, 0, false, "saved", true},
  };
  int i = 0;
  for (const char* setting : {"0", "1"}) {
    SCOPED_TRACE(std::string("fs.protected_regular = ") + setting);
    if (!regular.Set(setting)) {
      GTEST_SKIP() << "cannot set " << regular.Path() << ": " << std::strerror(errno);
    }
    for (const SharedFileCase& c : cases) {
      SCOPED_TRACE(c.what);
      const std::string base = Dir() + "/shared-case" + std::to_string(i++);
      const std::string shared = base + "/shared";
      const std::string home = base + "/home";
      fs::create_directories(shared);
      fs::create_directories(home);
      ASSERT_EQ(::chmod(shared.c_str(), 01777), 0);
      ASSERT_EQ(::chmod(home.c_str(), 0755), 0);
      ASSERT_EQ(::chown(home.c_str(), c.owner, c.owner), 0);
      const std::string name = (fs::path(shared) / kName).string();
      // Writable by all, so that only the save's own rule keeps it unwritten.
      const std::string file = c.linkedIn ? home + "/.profile" : name;
      WriteBytes(file, "the owner's own file");
      ASSERT_EQ(::chmod(file.c_str(), 0666), 0);
      ASSERT_EQ(::chown(file.c_str(), c.owner, c.owner), 0);
      if (c.linkedIn) {
        ASSERT_EQ(::link(file.c_str(), name.c_str()), 0) << std::strerror(errno);
      }
      const auto save = [&shared] {
        if (::chdir(shared.c_str()) != 0) return std::string("cannot enter the folder");
        return SaveOutcome(kName, "new");
      };
      const std::string outcome = c.saver == 0 ? save() : RunAs(c.saver, c.saver, save);
      fs::current_path(Dir());
      EXPECT_EQ(outcome, c.outcome);
      EXPECT_EQ(ReadBytes(name), c.settingsNameSaved ? "new" : "the owner's own file");
      if (c.linkedIn) {
        EXPECT_EQ(ReadBytes(file), "the owner's own file") << "the save wrote into the linked file";
      }
    }
  }
}

// The same in the folders the kernel does not call shared but another user
// may write all the same: a folder of another user, where that user plants
// a hard link to the saver's own file elsewhere, and a sticky folder that
// only its group may write, where a member plants one. The saver's other
// file is never written through the planted name (the save replaces the
// name by rename), and a third user's file linked in is refused.
TEST_F(PlantedLinkTest, InEveryFolderAnotherUserMayWriteAPlantedHardLinkIsNeverWrittenThrough) {
  if (::geteuid() != 0) {
    GTEST_SKIP() << "needs root to act as other users (without root, the same decision: "
                    "rtl.FailingCallsTest.SharedFolder)";
  }
  KernelSetting hardlinks("protected_hardlinks");
  if (!hardlinks.Set("0")) {
    GTEST_SKIP() << "cannot set " << hardlinks.Path() << ": " << std::strerror(errno);
  }
  constexpr uid_t kThirdUser = 65532;
  const struct {
    const char* what;
    mode_t mode;
    uid_t folderOwner;
    gid_t folderGroup;
    uid_t planter;
    uid_t saver;
    uid_t fileOwner;  // of the file linked in
    std::string outcome;
  } cases[] = {
      {"another user's folder (0755), root's file linked in, root saves", 0755, kOtherUser,
       kOtherUser, kOtherUser, 0, 0, "saved"},
      {"another user's folder, a third user's file linked in, root saves", 0755, kOtherUser,
       kOtherUser, kOtherUser, 0, kThirdUser, support::CreateErrorOutcome()},
      {"a sticky group folder (1775), the saver's own file linked in by a member", 01775, 0,
       kNobody, kNobody, kOtherUser, kOtherUser, "saved"},
      {"a group folder (0775), the saver's own file linked in by a member", 0775, 0, kNobody,
       kNobody, kOtherUser, kOtherUser, "saved"},
  };
  int i = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string base = Dir() + "/case" + std::to_string(i++);
    const std::string folder = base + "/folder";
    const std::string home = base + "/home";
    fs::create_directories(folder);
    fs::create_directories(home);
    ASSERT_EQ(::chown(folder.c_str(), c.folderOwner, c.folderGroup), 0);
    ASSERT_EQ(::chmod(folder.c_str(), c.mode), 0);
    ASSERT_EQ(::chmod(home.c_str(), 0755), 0);
    const std::string file = home + "/.profile";
    WriteBytes(file, "the owner's own file");
    ASSERT_EQ(::chmod(file.c_str(), 0666), 0);
    ASSERT_EQ(::chown(file.c_str(), c.fileOwner, c.fileOwner), 0);
    const std::string name = (fs::path(folder) / kName).string();
    ASSERT_EQ(RunAs(c.planter, c.planter,
                    [&] {
                      return ::link(file.c_str(), name.c_str()) == 0 ? std::string("linked")
                                                                     : std::strerror(errno);
                    },
                    {kNobody}),
              "linked");
    const auto save = [&folder] {
      if (::chdir(folder.c_str()) != 0) return std::string("cannot enter the folder");
      return SaveOutcome(kName, "new");
    };
    const std::string outcome =
        c.saver == 0 ? save() : RunAs(c.saver, c.saver, save, {c.folderGroup});
    fs::current_path(Dir());
    EXPECT_EQ(outcome, c.outcome);
    EXPECT_EQ(ReadBytes(file), "the owner's own file") << "the save wrote into the linked file";
    EXPECT_EQ(ReadBytes(name), c.outcome == "saved" ? "new" : "the owner's own file");
  }
}

}  // namespace
}  // namespace rtl_test
