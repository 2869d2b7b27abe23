// Links under the settings name in a shared folder (mode 1777, as /tmp): one
// planted by another user must never send a read or a save outside the
// folder, whoever runs the program and whether or not the kernel's own
// protection (fs.protected_symlinks) is switched on; a link of the user's
// own, or of the folder's owner, is followed as before.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "scratch.h"

namespace rtl_test {
namespace {

const std::string kName = "ZOR514ini.txt";
const std::string kProtection = "/proc/sys/fs/protected_symlinks";

// Changes fs.protected_symlinks, a setting of the whole machine, and puts
// the value it found back when it goes. Other runs of this test on the
// machine wait meanwhile (a lock on a file of a fixed name), so that none of
// them takes another's value for the one to restore.
class SymlinkProtection {
 public:
  SymlinkProtection() {
    lock_ = ::open("/tmp/zor514-protected-symlinks.lock", O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    if (lock_ >= 0) ::flock(lock_, LOCK_EX);
    std::ifstream in(kProtection);
    std::getline(in, old_);
  }
  ~SymlinkProtection() {
    if (changed_) Write(old_);
    if (lock_ >= 0) ::close(lock_);
  }
  SymlinkProtection(const SymlinkProtection&) = delete;
  SymlinkProtection& operator=(const SymlinkProtection&) = delete;
  bool Set(const std::string& value) {
    if (old_.empty() || !Write(value)) return false;
    changed_ = true;
    return true;
  }

 private:
  static bool Write(const std::string& value) {
    std::ofstream out(kProtection);
    out << value << "\n";
    out.flush();
    return out.good();
  }
  int lock_ = -1;
  std::string old_;
  bool changed_ = false;
};

// Who made the link, relative to the user who saves.
enum class LinkOwner { kAnotherUser, kSaver, kFolderOwner };

struct LinkCase {
  const char* what;
  LinkOwner owner;
  bool saverIsRoot;
  bool targetExists;
  bool followed;
};

using PlantedLinkTest = ScratchDir;

// The layout: shared/ (root's, 1777) holds the link; mine/ (the saver's)
// holds the file the link leads to, or nothing where it dangles. Each case
// runs with the kernel's protection off and on.
TEST_F(PlantedLinkTest, IsFollowedOnlyWhenItsOwnerMayBeTrusted) {
  if (::geteuid() != 0) {
    GTEST_SKIP() << "needs root to act as other users and plant links (without root, the same "
                    "decision: rtl.FailingCallsTest.LinkInASharedFolderIsFollowedOnlyWhenItsOwner"
                    "MayBeTrusted)";
  }
  SymlinkProtection protection;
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
      GTEST_SKIP() << "cannot set " << kProtection << " to " << setting << ": "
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
                  "EFOpenError: Unable to open file \"ZOR514ini.txt\" | no file | "
                  "EFCreateError: Unable to create file \"ZOR514ini.txt\"");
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

}  // namespace
}  // namespace rtl_test
