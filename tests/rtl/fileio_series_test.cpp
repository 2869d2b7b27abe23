// A series of saves (rtl::FileSaves, what the settings-file object makes of
// a close): its waits for other holders come out of one allowance of about a
// second, whatever holds the file or its folder and for however long; two
// series never interleave; its first save removes what saves of dead
// processes left, and nothing else; its saves are never stopped by names
// that another user creates in a shared folder; and a kill of a save leaves
// nothing behind that the next series does not remove.
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "in_scratch_folder.h"
#include "rtl/fileio_common.h"
#include "support/faulty_calls.h"
#include "support/holder.h"

namespace rtl_test {
namespace {

using namespace support::posix;  // the POSIX call table's failing calls

using enum PosixCalls::Call;
using namespace std::chrono_literals;

const std::string kName = support::kSettingsFileName;
const std::string kOld = "[Previously]\r\nOpened At=012\r\n[Position and size]\r\nLeft=040\r\n";
const std::string kSaved = "saved";
const std::string kCreateErrorText = support::kCannotCreate;

// The five saves of a close after its read, each of other bytes: "saved" or
// the first error, then what the file holds.
std::string CloseOutcome(std::string_view filler = "\r\n") {
  try {
    rtl::FileSaves saves(kName, std::string(filler));
    saves.Read();
    for (int i = 1; i <= 5; ++i)
      saves.Save("[Previously]\r\nOpened At=" + std::to_string(i) + "\r\n");
    return kSaved;
  } catch (const std::exception& e) {
    return e.what();
  }
}

const std::string kClosed = "[Previously]\r\nOpened At=5\r\n";

// A file with a second name, so that the saves go in place.
void GiveSecondName() { ASSERT_EQ(::link(kName.c_str(), "second"), 0); }

using SeriesTest = InScratchFolder;

// Another holder that never lets go, as the calls report it (the clock
// stopped, so the waits cost no time): the whole close waits about a second
// for it, once, and saves; a lease that is never given up fails the save.
TEST_F(SeriesTest, AHolderThatNeverLetsGoIsWaitedForAboutASecondInAll) {
  const struct {
    const char* what;
    std::vector<Fault> faults;
    bool inPlace;
    std::string outcome;
  } cases[] = {
      {"every lock (the folder's, the file's) held by another: by rename",
       {Fails(kFlock, EWOULDBLOCK, ".").Always(), Fails(kFlock, EWOULDBLOCK, kName).Always()},
       false,
       kSaved},
      {"every lock held by another: in place",
       {Fails(kFlock, EWOULDBLOCK, ".").Always(), Fails(kFlock, EWOULDBLOCK, kName).Always()},
       true,
       kSaved},
      {"the file's lock held by a reader that never ends: in place",
       {Fails(kFlock, EWOULDBLOCK, kName).Always()},
       true,
       kSaved},
      {"a lease on the file that its holder never gives up",
       {Fails(kOpenat, EWOULDBLOCK, kName).Nth(2).Always()},
       false,
       kCreateErrorText},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove("second");
    WriteBytes(kName, kOld);
    if (c.inPlace) GiveSecondName();
    std::string outcome;
    std::chrono::nanoseconds paused{};
    std::vector<std::string> missed;
    {
      FaultyCalls faulty(c.faults, {}, FaultyCalls::Clock::kStopped);
      outcome = CloseOutcome();
      paused = faulty.Paused();
      missed = faulty.Missed();
    }
    EXPECT_EQ(missed, std::vector<std::string>{});
    EXPECT_EQ(outcome, c.outcome);
    EXPECT_EQ(ReadBytes(kName), c.outcome == kSaved ? kClosed : kOld);
    EXPECT_GE(paused, 990ms) << "the holder was not waited for";
    EXPECT_LE(paused, 1010ms) << "waited more than the allowance";
  }
}

// A holder that lets go after a moment is waited for, and each wait takes
// only what it took from the allowance.
TEST_F(SeriesTest, AHolderThatLetsGoIsWaitedForAsLongAsItHolds) {
  WriteBytes(kName, kOld);
  GiveSecondName();
  std::chrono::nanoseconds paused{};
  {
    FaultyCalls faulty({Fails(kFlock, EWOULDBLOCK, kName).Times(20)}, {},
                       FaultyCalls::Clock::kStopped);
    EXPECT_EQ(CloseOutcome(), kSaved);
    paused = faulty.Paused();
  }
  EXPECT_EQ(ReadBytes(kName), kClosed);
  EXPECT_EQ(paused, 200ms) << "twenty tries, ten milliseconds apart";
}

// Real holders in other processes, on the real system: the close saves (or,
// for a lease never given up, fails) and reports how long it took.
TEST_F(SeriesTest, RealHoldersCostTheCloseAboutASecondAtMost) {
  using Holds = support::Holder::Holds;
  const struct {
    const char* what;
    Holds holds;
    std::optional<std::chrono::milliseconds> release;
    bool inPlace;
    std::string outcome;
  } cases[] = {
      {"the folder's lock, never let go: by rename", Holds::kFolderLock, {}, false, kSaved},
      {"the folder's lock, never let go: in place", Holds::kFolderLock, {}, true, kSaved},
      {"the file's lock, never let go: in place", Holds::kFileLock, {}, true, kSaved},
      {"a read lease given up 200 ms after it is asked", Holds::kReadLease, 200ms, false, kSaved},
      {"a read lease never given up", Holds::kReadLease, {}, false, kCreateErrorText},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove("second");
    WriteBytes(kName, kOld);
    if (c.inPlace) GiveSecondName();
    const support::Holder holder(c.holds, c.holds == Holds::kFolderLock ? "." : kName, c.release);
    ASSERT_TRUE(holder.Ready()) << "the holder could not take it: " << holder.Why();
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(CloseOutcome(), c.outcome);
    const auto took = std::chrono::steady_clock::now() - start;
    std::printf("%s: the close took %.0f ms\n", c.what,
                std::chrono::duration<double, std::milli>(took).count());
    EXPECT_EQ(ReadBytes(kName), c.outcome == kSaved ? kClosed : kOld);
  }
}

// A child that runs a series of saves, each started by the parent.
class SeriesInChild {
 public:
  SeriesInChild(const std::string& tag) {
    int go[2];
    int done[2];
    if (::pipe(go) != 0 || ::pipe(done) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(go[1]);
      ::close(done[0]);
      {
        rtl::FileSaves saves(kName, "\r\n");
        char c = 0;
        for (int i = 1; ::read(go[0], &c, 1) == 1 && c == 'g'; ++i) {
          saves.Save(tag + std::to_string(i) + "\r\n");
          if (::write(done[1], "s", 1) != 1) ::_exit(2);
        }
      }
      if (::write(done[1], "e", 1) != 1) ::_exit(2);  // the series has ended
      ::_exit(0);
    }
    ::close(go[0]);
    ::close(done[1]);
    go_ = go[1];
    done_ = done[0];
  }
  ~SeriesInChild() {
    End();
    ::close(done_);
    if (pid_ > 0) ::waitpid(pid_, nullptr, 0);
  }
  SeriesInChild(const SeriesInChild&) = delete;
  SeriesInChild& operator=(const SeriesInChild&) = delete;

  // Asks for the next save.
  void Save() { EXPECT_EQ(::write(go_, "g", 1), 1); }
  // Ends the series. (Written, not closed: a child forked later holds the
  // same pipe.)
  void End() {
    if (go_ >= 0 && ::write(go_, "e", 1) == 1) ::close(go_);
    go_ = -1;
  }
  // What the child reports next within `timeout`: 's' a save done, 'e' the
  // series ended; 0 nothing.
  char Next(std::chrono::milliseconds timeout) {
    pollfd p{done_, POLLIN, 0};
    char c = 0;
    if (::poll(&p, 1, static_cast<int>(timeout.count())) != 1 || ::read(done_, &c, 1) != 1)
      return 0;
    return c;
  }

 private:
  pid_t pid_ = -1;
  int go_ = -1;
  int done_ = -1;
};

// While one series is under way, another one's first save waits for it to
// end (up to the allowance), so that the two never interleave and the one
// that saves last wins.
TEST_F(SeriesTest, TwoSeriesNeverInterleave) {
  WriteBytes(kName, kOld);
  SeriesInChild a("A");
  SeriesInChild b("B");
  a.Save();
  ASSERT_EQ(a.Next(10s), 's');
  b.Save();
  EXPECT_EQ(b.Next(200ms), 0) << "the second series saved while the first was under way";
  a.Save();
  ASSERT_EQ(a.Next(10s), 's');
  EXPECT_EQ(ReadBytes(kName), "A2\r\n");
  a.End();
  ASSERT_EQ(a.Next(10s), 'e');
  ASSERT_EQ(b.Next(10s), 's') << "the second series never saved";
  EXPECT_EQ(ReadBytes(kName), "B1\r\n");
}

// What lies in the folder beside the file before a series' first save, and
// whether that save removes it.
struct Beside {
  const char* what;
  std::function<std::string()> make;  // makes it; its name
  bool removed;
};

// A temporary name of the settings file, as a save gives it.
std::string TempName() { return rtl::TempFileName(std::string_view(kName), rtl::RandomToken()); }

TEST_F(SeriesTest, FirstSaveRemovesDeadSavesLeftoversAndNothingElse) {
  const Beside cases[] = {
      {"a killed save's temporary file",
       [] {
         std::string n = TempName();
         WriteBytes(n, "half");
         return n;
       },
       true},
      {"several of them",
       [] {
         std::string names;
         for (int i = 0; i < 3; ++i) WriteBytes(names = TempName(), "half");
         return names;
       },
       true},
      {"a temporary name with a second name elsewhere",
       [] {
         std::string n = TempName();
         WriteBytes("elsewhere", "keep");
         EXPECT_EQ(::link("elsewhere", n.c_str()), 0);
         return n;
       },
       false},
      {"a link under a temporary name",
       [] {
         std::string n = TempName();
         WriteBytes("target", "keep");
         fs::create_symlink("target", n);
         return n;
       },
       false},
      {"a folder under a temporary name",
       [] {
         std::string n = TempName();
         fs::create_directory(n);
         return n;
       },
       false},
      {"another file's temporary file",
       [] {
         std::string n = rtl::TempFileName(std::string_view("other.txt"), 42);
         WriteBytes(n, "not ours");
         return n;
       },
       false},
      {"a name like it, not quite",
       [] {
         WriteBytes(".ZOR514ini.txt.0123.tmp", "not ours");
         return std::string(".ZOR514ini.txt.0123.tmp");
       },
       false},
  };
  for (const Beside& c : cases) {
    SCOPED_TRACE(c.what);
    for (const auto& [name, what] : Snapshot()) fs::remove_all(name);
    WriteBytes(kName, kOld);
    const std::string name = c.make();
    const auto before = Snapshot();
    ASSERT_EQ(SeriesOutcome(kName, "new\r\n"), kSaved);
    auto after = Snapshot();
    EXPECT_EQ(after.erase(kName), 1U);
    support::FolderSnapshot expected = before;
    expected.erase(kName);
    if (c.removed) {
      std::erase_if(expected, [](const auto& e) {
        return rtl::IsTempFileNameOf(std::string_view(e.first), std::string_view(kName));
      });
    }
    EXPECT_EQ(after, expected);
  }
}

// A temporary file that a living save holds (locked) is not a leftover.
TEST_F(SeriesTest, ATemporaryFileOfALivingSaveIsKept) {
  WriteBytes(kName, kOld);
  const std::string living = TempName();
  WriteBytes(living, "being written");
  const support::Holder save(support::Holder::Holds::kFileLock, living);
  ASSERT_TRUE(save.Ready()) << save.Why();
  ASSERT_EQ(SeriesOutcome(kName, "new\r\n"), kSaved);
  EXPECT_EQ(ReadBytes(living), "being written");
}

// Another copy's close begins (and cleans up) in the moment between a
// save's temporary file being complete and its rename: the temporary file
// is still locked, so the clean-up leaves it, and the save renames it into
// place at its first try, its bytes the last saved. (A temporary file let
// go before its rename was taken for a dead save's: a first save then
// failed with "Unable to create file", a later one had to start again.)
TEST_F(SeriesTest, AnotherCopysCleanUpNeverTakesALiveSavesTemporaryFile) {
  for (const bool fileBefore : {false, true}) {
    SCOPED_TRACE(fileBefore ? "a later save" : "a first save");
    for (const auto& [name, what] : Snapshot()) fs::remove_all(name);
    if (fileBefore) WriteBytes(kName, kOld);
    std::string theirs;
    const auto anotherCopy = [&theirs] {
      const pid_t child = ::fork();
      if (child == 0) {
        rtl::posix::calls = rtl::posix::kSystemCalls;
        ::_exit(SeriesOutcome(kName, "theirs\r\n") == kSaved ? 0 : 1);
      }
      int status = -1;
      ::waitpid(child, &status, 0);
      theirs = WIFEXITED(status) && WEXITSTATUS(status) == 0 ? "saved" : "failed";
    };
    std::string outcome;
    int renames = 0;
    {
      FaultyCalls faulty({{.call = kRenameat, .on = kName, .meanwhile = anotherCopy}});
      outcome = SaveOutcome(kName, "ours\r\n");
      for (const Traced& t : faulty.Trace()) renames += t.call == kRenameat ? 1 : 0;
      EXPECT_EQ(faulty.Missed(), std::vector<std::string>{});
    }
    EXPECT_EQ(theirs, "saved");
    EXPECT_EQ(outcome, kSaved);
    EXPECT_EQ(renames, 1) << "the save had to start again";
    EXPECT_EQ(ReadBytes(kName), "ours\r\n");
    EXPECT_EQ(Snapshot().size(), 1U);
  }
}

// A series whose wait for the folder's lock runs out saves without it, and
// then removes nothing: the holder may be another copy in the middle of a
// save. Nor does a series remove anything while no file bears the name: a
// dead save's temporary file may then be the only copy of the settings.
TEST_F(SeriesTest, TheCleanUpRunsOnlyUnderTheLockAndWhileAFileBearsTheName) {
  const struct {
    const char* what;
    bool fileBefore;
    std::vector<Fault> faults;
    bool removed;
  } cases[] = {
      {"the lock had, a file there", true, {}, true},
      {"the folder's lock held for good by another",
       true,
       {Fails(kFlock, EWOULDBLOCK, ".").Always()},
       false},
      {"no file under the name", false, {}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    for (const auto& [name, what] : Snapshot()) fs::remove_all(name);
    if (c.fileBefore) WriteBytes(kName, kOld);
    const std::string leftover = TempName();
    WriteBytes(leftover, kOld);
    {
      FaultyCalls faulty(c.faults, {}, FaultyCalls::Clock::kStopped);
      EXPECT_EQ(SeriesOutcome(kName, "new\r\n"), kSaved);
      EXPECT_EQ(faulty.Missed(), std::vector<std::string>{});
    }
    EXPECT_EQ(ReadBytes(kName), "new\r\n");
    EXPECT_EQ(fs::exists(leftover), !c.removed);
  }
}

// Another user's files under temporary names, as a shared folder may hold
// them, are never removed; the file is saved all the same.
TEST_F(SeriesTest, AnotherUsersTemporaryNamesAreLeftAlone) {
  if (::geteuid() != 0) {
    GTEST_SKIP() << "needs root to act as another user (without root: "
                    "rtl.SeriesTest.FirstSaveRemovesDeadSavesLeftoversAndNothingElse)";
  }
  ASSERT_EQ(::chmod(".", 01777), 0);
  const std::string theirs = TempName();
  WriteBytes(theirs, "theirs");
  ASSERT_EQ(::chown(theirs.c_str(), kNobody, kNobody), 0);
  EXPECT_EQ(RunAs(kOtherUser, kOtherUser, [] { return SeriesOutcome(kName, "mine\r\n"); }), kSaved);
  EXPECT_EQ(ReadBytes(theirs), "theirs");
  EXPECT_EQ(ReadBytes(kName), "mine\r\n");
}

// Another user fills a shared folder with names of the form the saves use
// (a thousand of them, with random tokens): every save still succeeds, with
// unnamed temporary files and with named ones, and none of their files is
// touched.
TEST_F(SeriesTest, NamesAnotherUserCreatesNeverStopASave) {
  if (::geteuid() != 0) {
    GTEST_SKIP() << "needs root to act as two users (without root: "
                    "rtl.FailingCallsTest.CreatingTheTemporaryFile, "
                    "rtl.FailingCallsTest.FileSystemWithoutUnnamedFiles)";
  }
  ASSERT_EQ(::chmod(".", 01777), 0);
  const std::string planted = RunAs(kNobody, kNobody, [] {
    int made = 0;
    for (int i = 0; i < 1000; ++i) made += ::creat(TempName().c_str(), 0644) >= 0 ? 1 : 0;
    return std::to_string(made);
  });
  ASSERT_EQ(planted, "1000");
  const auto theirs = Snapshot();
  for (const bool unnamedFiles : {true, false}) {
    SCOPED_TRACE(unnamedFiles ? "unnamed temporary files" : "named temporary files");
    const std::string outcomes = RunAs(kOtherUser, kOtherUser, [unnamedFiles] {
      std::vector<Fault> faults;
      if (!unnamedFiles) faults.push_back(Fails(kOpenat, EOPNOTSUPP, kUnnamedTemporary).Always());
      FaultyCalls faulty(faults);
      std::string out;
      for (int i = 0; i < 20; ++i) out += SeriesOutcome(kName, "save " + std::to_string(i)) + " ";
      return out;
    });
    std::string expected;
    for (int i = 0; i < 20; ++i) expected += kSaved + " ";
    EXPECT_EQ(outcomes, expected);
    EXPECT_EQ(ReadBytes(kName), "save 19");
  }
  auto now = Snapshot();
  now.erase(kName);
  EXPECT_EQ(now, theirs);
}

}  // namespace
}  // namespace rtl_test
