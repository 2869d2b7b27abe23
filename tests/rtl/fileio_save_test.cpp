// Saving files: the bytes, permissions, owner, names, attributes and links
// that a save keeps, the names it refuses with their exact messages, that no
// temporary file is ever left behind by a save that returns, and that none is
// ever open to other users.
#include <fcntl.h>
#include <grp.h>
#include <sys/inotify.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "in_scratch_folder.h"

namespace rtl_test {
namespace {

using SaveFileTest = InScratchFolder;
using namespace std::string_literals;

const std::string kName = support::kSettingsFileName;
const std::string kRefused = support::CreateErrorOutcome();

// The names a directory holds.
std::set<std::string> NamesIn(const std::string& dir = ".") {
  std::set<std::string> names;
  for (const auto& [name, what] : Snapshot(dir)) names.insert(name);
  return names;
}

TEST_F(SaveFileTest, CreatesMissingFile) {
  const mode_t mask = ::umask(0);
  ::umask(mask);
  ASSERT_EQ(SaveOutcome(kName, "[Previously]\r\nOpened At=7\r\n"), "saved");
  EXPECT_EQ(ReadBytes(kName), "[Previously]\r\nOpened At=7\r\n");
  EXPECT_EQ(ModeOf(kName), 0666 & ~mask);
  EXPECT_EQ(NamesIn(), std::set<std::string>{kName});
}

TEST_F(SaveFileTest, ReplacesContentsExactly) {
  const struct {
    const char* what;
    std::string before;
    std::string after;
  } cases[] = {
      {"longer", "a=1\r\n", "a=1\r\nb=2\r\n"},
      {"shorter", std::string(100000, 'x'), "a=1\r\n"},
      {"empty bytes give an empty file", "a=1\r\n", ""},
      {"same bytes", "a=1\r\n", "a=1\r\n"},
      {"every byte value kept", "old", "\0\r\n\r\xff\x80 \t\x1a"s},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    WriteBytes(kName, c.before);
    ASSERT_EQ(SaveOutcome(kName, c.after), "saved");
    EXPECT_EQ(ReadBytes(kName), c.after);
    EXPECT_EQ(NamesIn(), std::set<std::string>{kName});
  }
}

TEST_F(SaveFileTest, KeepsPermissionBits) {
  for (const mode_t mode : {0600, 0640, 0604, 0666, 0200, 0700, 0755}) {
    SCOPED_TRACE(mode);
    WriteBytes(kName, "old");
    ASSERT_EQ(::chmod(kName.c_str(), mode), 0);
    ASSERT_EQ(SaveOutcome(kName, "new"), "saved");
    EXPECT_EQ(ModeOf(kName), mode);
    ASSERT_EQ(::chmod(kName.c_str(), 0600), 0);  // so that a write-only file can be read back
    EXPECT_EQ(ReadBytes(kName), "new");
  }
}

TEST_F(SaveFileTest, KeepsOwnerWhenRoot) {
  if (::geteuid() != 0) {
    GTEST_SKIP() << "only root can give a file to another user (without root, the same path: "
                    "rtl.FailingCallsTest.OwnerAndAttributes)";
  }
  WriteBytes(kName, "old");
  ASSERT_EQ(::chown(kName.c_str(), kNobody, kNobody), 0);
  ASSERT_EQ(SaveOutcome(kName, "new"), "saved");
  struct stat st {};
  ASSERT_EQ(::stat(kName.c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, kNobody);
  EXPECT_EQ(st.st_gid, kNobody);
  EXPECT_EQ(ReadBytes(kName), "new");
}

// A symbolic link under the name stays a link, and the file it finally leads
// to receives the bytes.
TEST_F(SaveFileTest, SymlinkStaysLinkAndTargetIsUpdated) {
  const struct {
    const char* what;
    std::function<void()> make;
    std::string linkTarget;  // what the link under the name points at
    std::string holder;      // the file that must receive the bytes
  } cases[] = {
      {"link beside", [] { WriteBytes("real", "old"); }, "real", "real"},
      {"link into a folder", [] { WriteBytes("sub/real", "old"); }, "sub/real", "sub/real"},
      {"chain of links",
       [] {
         WriteBytes("sub/real", "old");
         fs::create_symlink("real", "sub/hop");
       },
       "sub/hop", "sub/real"},
      {"dangling link creates its target", [] {}, "sub/new", "sub/new"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all("sub");
    fs::remove(kName);
    fs::remove("real");
    fs::create_directory("sub");
    c.make();
    fs::create_symlink(c.linkTarget, kName);
    ASSERT_EQ(SaveOutcome(kName, "new bytes"), "saved");
    ASSERT_TRUE(fs::is_symlink(kName));
    EXPECT_EQ(fs::read_symlink(kName).string(), c.linkTarget);
    EXPECT_EQ(ReadBytes(c.holder), "new bytes");
    for (const auto& [name, what] : Snapshot(".")) EXPECT_NE(name.front(), '.') << name;
    for (const auto& [name, what] : Snapshot("sub")) EXPECT_NE(name.front(), '.') << name;
  }
}

TEST_F(SaveFileTest, AbsoluteSymlink) {
  WriteBytes("real", "old");
  fs::create_symlink(Dir() + "/real", kName);
  ASSERT_EQ(SaveOutcome(kName, "new"), "saved");
  EXPECT_TRUE(fs::is_symlink(kName));
  EXPECT_EQ(ReadBytes("real"), "new");
  EXPECT_EQ(NamesIn(), (std::set<std::string>{kName, "real"}));
}

// Names a save must refuse, for every user, root included, leaving the
// directory exactly as it was; none of them may make the save hang.
TEST_F(SaveFileTest, RefusedNamesLeaveEverythingUnchanged) {
  const struct {
    const char* what;
    std::function<void()> make;
    std::string name;
  } cases[] = {
      {"read-only file",
       [] {
         WriteBytes(kName, "keep");
         ::chmod(kName.c_str(), 0444);
       },
       kName},
      {"file with no permission",
       [] {
         WriteBytes(kName, "keep");
         ::chmod(kName.c_str(), 0);
       },
       kName},
      {"file with execute bits only",
       [] {
         WriteBytes(kName, "keep");
         ::chmod(kName.c_str(), 0555);
       },
       kName},
      {"directory", [] { fs::create_directory(kName); }, kName},
      {"fifo", [] { ::mkfifo(kName.c_str(), 0666); }, kName},
      {"socket", [] { ASSERT_TRUE(support::MakeSocket(kName)); }, kName},
      {"link to a device", [] { fs::create_symlink("/dev/null", kName); }, kName},
      {"link to a read-only file",
       [] {
         WriteBytes("real", "keep");
         ::chmod("real", 0444);
         fs::create_symlink("real", kName);
       },
       kName},
      {"link loop",
       [] {
         fs::create_symlink("hop", kName);
         fs::create_symlink(kName, "hop");
       },
       kName},
      {"link into a missing folder", [] { fs::create_symlink("nodir/real", kName); }, kName},
      {"missing folder", [] {}, "nodir/" + kName},
      {"file where a folder should be", [] { WriteBytes("afile", "keep"); }, "afile/" + kName},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(kName);
    fs::remove_all("real");
    fs::remove_all("hop");
    fs::remove_all("afile");
    c.make();
    const auto before = Snapshot();
    EXPECT_EQ(SaveOutcome(c.name, "new"), support::CreateErrorOutcome(c.name));
    EXPECT_EQ(Snapshot(), before);
  }
}

// A folder of its own for each case, made by `make` inside it and then given
// `dirMode`; an unprivileged user saves there under the bare name (as root,
// in a child that drops to nobody).
struct FolderCase {
  const char* what;
  mode_t dirMode;
  std::function<void()> make;
  std::string expected;
  std::string bytesAfter;  // the file's bytes after the save, if any file
};

void SaveInFolders(const std::vector<FolderCase>& cases) {
  int i = 0;
  for (const FolderCase& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string dir = "case" + std::to_string(i++);
    fs::create_directory(dir);
    fs::current_path(dir);
    c.make();
    fs::current_path("..");
    ASSERT_EQ(::chmod(dir.c_str(), c.dirMode), 0);
    const std::string result = RunUnprivileged([&dir] {
      if (::chdir(dir.c_str()) != 0) return std::string("cannot enter ") + dir;
      std::string outcome = SaveOutcome(kName, "new");
      if (::chdir("..") != 0) outcome += " (cannot leave)";
      return outcome;
    });
    EXPECT_EQ(result, c.expected);
    if (c.bytesAfter.empty()) {
      EXPECT_EQ(NamesIn(dir), std::set<std::string>{});
    } else {
      EXPECT_EQ(ReadBytes((fs::path(dir) / kName).string()), c.bytesAfter);
      EXPECT_EQ(NamesIn(dir), std::set<std::string>{kName});
    }
  }
}

const std::function<void()> kWritableByAll = [] {
  WriteBytes(kName, "old contents, longer than the new");
  ::chmod(kName.c_str(), 0666);
};

TEST_F(SaveFileTest, FolderPermissions) {
  SaveInFolders({
      {"unwritable folder, no file", 0555, [] {}, kRefused, ""},
      {"unwritable folder, writable file: rewritten in place", 0555, kWritableByAll, "saved",
       "new"},
  });
}

// The same, around a file of another user (root's, made before the save).
TEST_F(SaveFileTest, FolderPermissionsAroundAnotherUsersFile) {
  if (::geteuid() != 0) {
    GTEST_SKIP() << "needs root to make a file of another user (without root, the same paths: "
                    "rtl.FailingCallsTest.LookingUpAndOpeningTheFile, .Renaming)";
  }
  SaveInFolders({
      {"unwritable folder", 0555, [] { WriteBytes(kName, "keep"); }, kRefused, "keep"},
      // A shared folder lets only a file's owner replace it, yet the file
      // may be written by all.
      {"shared (sticky) folder, file writable by all: rewritten in place", 01777, kWritableByAll,
       "saved", "new"},
      // The folder would let a rename replace the file, but the file is not
      // this user's to write.
      {"writable folder", 0777, [] { WriteBytes(kName, "keep"); }, kRefused, "keep"},
  });
}

}  // namespace
}  // namespace rtl_test

namespace rtl_test {
namespace {

using SaveKeepsTest = InScratchFolder;

// A POSIX ACL in the kernel's extended-attribute form: user::rw-,
// user:65534:r--, group::r--, mask::r--, other::---.
std::string AclGivingNobodyRead() {
  std::string acl;
  const auto u32 = [&acl](std::uint32_t v) {
    for (int i = 0; i < 4; ++i) acl.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
  };
  const auto entry = [&](std::uint16_t tag, std::uint16_t perm, std::uint32_t id) {
    u32(tag | (static_cast<std::uint32_t>(perm) << 16));
    u32(id);
  };
  u32(2);  // version
  entry(0x01, 6, 0xffffffff);
  entry(0x02, 4, kNobody);
  entry(0x04, 4, 0xffffffff);
  entry(0x10, 4, 0xffffffff);
  entry(0x20, 0, 0xffffffff);
  return acl;
}

std::string Xattr(const std::string& file, const char* name) {
  std::string value(4096, '\0');
  const ssize_t n = ::getxattr(file.c_str(), name, value.data(), value.size());
  if (n < 0) return std::string("<none: ") + std::strerror(errno) + ">";
  value.resize(static_cast<std::size_t>(n));
  return value;
}

// What a rename over the file would lose, each kept by the save.
TEST_F(SaveKeepsTest, SecondNameAndExtendedAttributes) {
  const struct {
    const char* what;
    const char* attribute;  // set before, compared after; nullptr: a second name
    std::string value;
  } cases[] = {
      {"a second name (hard link)", nullptr, ""},
      {"a user attribute", "user.zor514.note", "kept"},
      {"an ACL", "system.posix_acl_access", AclGivingNobodyRead()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove(kName);
    fs::remove("second");
    WriteBytes(kName, "old");
    ASSERT_EQ(::chmod(kName.c_str(), 0640), 0);
    struct stat before {};
    ASSERT_EQ(::stat(kName.c_str(), &before), 0);
    if (c.attribute == nullptr) {
      ASSERT_EQ(::link(kName.c_str(), "second"), 0);
    } else if (::setxattr(kName.c_str(), c.attribute, c.value.data(), c.value.size(), 0) != 0) {
      ADD_FAILURE() << "this file system takes no " << c.attribute << ": " << std::strerror(errno);
      continue;
    }
    const std::string valueSet = c.attribute ? Xattr(kName, c.attribute) : "";
    ASSERT_EQ(SaveOutcome(kName, "new bytes"), "saved");
    EXPECT_EQ(ReadBytes(kName), "new bytes");
    if (c.attribute == nullptr) {
      struct stat after {};
      ASSERT_EQ(::stat(kName.c_str(), &after), 0);
      EXPECT_EQ(after.st_ino, before.st_ino);
      EXPECT_EQ(after.st_nlink, 2U);
      EXPECT_EQ(ReadBytes("second"), "new bytes");
      EXPECT_EQ(ModeOf(kName), 0640);
    } else {
      EXPECT_EQ(Xattr(kName, c.attribute), valueSet);
      struct stat after {};
      ASSERT_EQ(::stat(kName.c_str(), &after), 0);
      EXPECT_EQ(after.st_mode & 07777, before.st_mode & 07777);
    }
  }
}

// Another user of a shared group folder saves alice's group-writable file.
// In her own group folder it stays hers, and she can go on saving it. In a
// group folder of somebody else (root's) it is refused, to read as to save:
// any member of the group may have put a file there under the name, for the
// others to read or write into.
TEST_F(SaveKeepsTest, OwnerAndGroupForAnotherUserWhoSaves) {
  if (::geteuid() != 0) {
    GTEST_SKIP() << "needs root to act as two users (without root, the same path: "
                    "rtl.FailingCallsTest.OwnerAndAttributes, rtl.FailingCallsTest.SharedFolder)";
  }
  const uid_t alice = kNobody;
  const uid_t bob = kOtherUser;
  const gid_t team = kNobody;
  for (const uid_t folderOwner : {alice, uid_t{0}}) {
    const bool hers = folderOwner == alice;
    SCOPED_TRACE(hers ? "alice's group folder" : "root's group folder");
    fs::remove_all("team");
    fs::create_directory("team");
    ASSERT_EQ(::chown("team", folderOwner, team), 0);
    ASSERT_EQ(::chmod("team", 0775), 0);
    const std::string file = "team/" + kName;
    WriteBytes(file, "alice's");
    ASSERT_EQ(::chown(file.c_str(), alice, team), 0);
    ASSERT_EQ(::chmod(file.c_str(), 0664), 0);
    const auto inTeam = [](const std::function<std::string()>& what) {
      return [what] { return ::chdir("team") != 0 ? std::string("cannot enter") : what(); };
    };
    const auto save = [&](const char* bytes) {
      return inTeam([bytes] { return SaveOutcome(kName, bytes); });
    };

    EXPECT_EQ(RunAs(bob, bob, inTeam([] { return ReadOutcome(kName); }), {team}),
              hers ? "bytes: alice's" : support::OpenErrorOutcome());
    EXPECT_EQ(RunAs(bob, bob, save("bob's"), {team}),
              hers ? "saved" : support::CreateErrorOutcome());
    struct stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, alice);
    EXPECT_EQ(st.st_gid, team);
    EXPECT_EQ(st.st_mode & 07777, 0664U);
    EXPECT_EQ(ReadBytes(file), hers ? "bob's" : "alice's");
    EXPECT_EQ(RunAs(alice, team, save("alice's again")), "saved");
    EXPECT_EQ(ReadBytes(file), "alice's again");
    EXPECT_EQ(NamesIn("team"), std::set<std::string>{kName});
  }
}

// A file mounted over the name (a bind mount, as containers give a file
// from outside) cannot be renamed over, yet it can be written.
TEST_F(SaveKeepsTest, BindMountedFile) {
  WriteBytes("outside", "old");
  WriteBytes(kName, "");
  if (::mount("outside", kName.c_str(), nullptr, MS_BIND, nullptr) != 0) {
    GTEST_SKIP() << "cannot bind-mount a file here: " << std::strerror(errno)
                 << " (without root, the same path: rtl.FailingCallsTest.Renaming)";
  }
  const std::string first = SaveOutcome(kName, "new bytes");
  const std::string second = SaveOutcome(kName, "and again");
  const std::string seen = ReadBytes(kName);
  ::umount2(kName.c_str(), MNT_DETACH);
  EXPECT_EQ(first, "saved");
  EXPECT_EQ(second, "saved");
  EXPECT_EQ(seen, "and again");
  EXPECT_EQ(ReadBytes("outside"), "and again");
  EXPECT_EQ(NamesIn(), (std::set<std::string>{kName, "outside"}));
}

// Another user watches the folder and opens every temporary file the moment
// it appears, to read it once it is written: a save of a file only its owner
// may read must never let that open succeed.
TEST_F(SaveKeepsTest, TemporaryFileIsPrivateFromItsCreation) {
  if (::geteuid() != 0) {
    GTEST_SKIP() << "needs root to act as another user (without root: "
                    "rtl.FailingCallsTest.TemporaryFileIsPrivateFromItsCreation)";
  }
  WriteBytes(kName, "secret 0");
  ASSERT_EQ(::chmod(kName.c_str(), 0600), 0);
  int ready[2];
  int report[2];
  ASSERT_EQ(::pipe(ready), 0);
  ASSERT_EQ(::pipe(report), 0);
  const pid_t spy = ::fork();
  ASSERT_GE(spy, 0);
  if (spy == 0) {
    ::close(ready[0]);
    ::close(report[0]);
    if (::setgroups(0, nullptr) != 0 || ::setgid(kNobody) != 0 || ::setuid(kNobody) != 0) {
      ::_exit(2);
    }
    const int watch = ::inotify_init1(IN_CLOEXEC);
    if (watch < 0 || ::inotify_add_watch(watch, ".", IN_CREATE) < 0) ::_exit(3);
    ::close(ready[1]);
    int opened = 0;
    alignas(inotify_event) char buf[8192];
    for (bool stop = false; !stop;) {
      const ssize_t n = ::read(watch, buf, sizeof buf);
      if (n <= 0) break;
      for (ssize_t at = 0; at < n;) {
        const auto* ev = reinterpret_cast<const inotify_event*>(buf + at);
        const std::string name = ev->len > 0 ? ev->name : "";
        if (name == "stop") stop = true;
        const int fd = name.starts_with("." + kName) ? ::open(name.c_str(), O_RDONLY) : -1;
        if (fd >= 0) {
          ++opened;
          ::close(fd);
        }
        at += static_cast<ssize_t>(sizeof(inotify_event) + ev->len);
      }
    }
    const std::string out = std::to_string(opened);
    if (::write(report[1], out.data(), out.size()) < 0) ::_exit(4);
    ::_exit(0);
  }
  ::close(ready[1]);
  ::close(report[1]);
  char c = 0;
  ASSERT_EQ(::read(ready[0], &c, 1), 0) << "the watcher did not start";
  ::close(ready[0]);
  for (int i = 1; i <= 200; ++i) {
    ASSERT_EQ(SaveOutcome(kName, "secret " + std::to_string(i)), "saved");
  }
  WriteBytes("stop", "");
  std::string opened(16, '\0');
  const ssize_t n = ::read(report[0], opened.data(), opened.size());
  ::close(report[0]);
  int status = 0;
  ASSERT_EQ(::waitpid(spy, &status, 0), spy);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the watcher failed";
  opened.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
  EXPECT_EQ(opened, "0") << "temporary files another user could open, of 200 saves";
  EXPECT_EQ(ModeOf(kName), 0600);
}

}  // namespace
}  // namespace rtl_test
