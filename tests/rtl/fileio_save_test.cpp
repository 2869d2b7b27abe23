// Saving files: the bytes, permissions, owner and links that a save keeps,
// the names it refuses with their exact messages, and that no temporary file
// is ever left behind by a save that returns.
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <set>
#include <string>

#include "scratch.h"

namespace rtl_test {
namespace {

using SaveFileTest = ScratchDir;
using namespace std::string_literals;

const std::string kName = "ZOR514ini.txt";
const std::string kRefused = "EFCreateError: Unable to create file \"ZOR514ini.txt\"";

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
  if (::geteuid() != 0) GTEST_SKIP() << "only root can give a file to another user";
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
      {"socket", [] { MakeSocket(kName); }, kName},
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
    EXPECT_EQ(SaveOutcome(c.name, "new"),
              "EFCreateError: Unable to create file \"" + c.name + "\"");
    EXPECT_EQ(Snapshot(), before);
  }
}

// Folder and file permissions as an unprivileged user sees them (as root the
// checks run in a child that drops to nobody). Each case has a folder of its
// own, entered before the save so the name is the bare relative one.
TEST_F(SaveFileTest, FolderPermissions) {
  const bool root = ::geteuid() == 0;
  const struct {
    const char* what;
    bool onlyAsRoot;  // needs a file of another user
    mode_t dirMode;
    std::function<void()> make;  // run inside the folder, before its mode is set
    std::string expected;
    std::string bytesAfter;  // the file's bytes after the save, if any file
  } cases[] = {
      {"unwritable folder, no file", false, 0555, [] {}, kRefused, ""},
      {"unwritable folder, writable file: rewritten in place", false, 0555,
       [] {
         WriteBytes(kName, "old contents, longer than the new");
         ::chmod(kName.c_str(), 0666);
       },
       "saved", "new"},
      {"unwritable folder, file of another user", true, 0555, [] { WriteBytes(kName, "keep"); },
       kRefused, "keep"},
      // A shared folder lets only a file's owner replace it, yet the file
      // may be written by all.
      {"shared (sticky) folder, file of another user writable by all: rewritten in place", true,
       01777,
       [] {
         WriteBytes(kName, "old contents, longer than the new");
         ::chmod(kName.c_str(), 0666);
       },
       "saved", "new"},
      // The folder would let a rename replace the file, but the file is not
      // this user's to write.
      {"writable folder, file of another user", true, 0777, [] { WriteBytes(kName, "keep"); },
       kRefused, "keep"},
  };
  int i = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.onlyAsRoot && !root) continue;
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

}  // namespace
}  // namespace rtl_test
