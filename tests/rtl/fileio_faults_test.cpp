// Saves that meet a full disk or are killed part-way: the file always holds
// one whole version, old or new, and a failed save leaves no temporary file.
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "in_scratch_folder.h"
#include "support/faulty_calls.h"

namespace rtl_test {
namespace {

using namespace support::posix;  // the POSIX call table's failing calls

const std::string kName = support::kSettingsFileName;

// A tiny file system (64 KiB of tmpfs), mounted in the scratch directory and
// made the working directory. Needs root; skipped with the reason otherwise.
class FullDiskTest : public InScratchFolder {
 protected:
  void SetUp() override {
    InScratchFolder::SetUp();
    if (HasFatalFailure()) return;
    fs::create_directory("small");
    if (::mount("tmpfs", "small", "tmpfs", 0, "size=64k") != 0) {
      GTEST_SKIP() << "mount tmpfs failed: " << std::strerror(errno)
                   << " (without root, the same paths: rtl.FailingCallsTest.*)";
    }
    mounted_ = true;
    fs::current_path("small");
  }

  void TearDown() override {
    if (mounted_) {
      fs::current_path("..");
      ::umount2("small", MNT_DETACH);
    }
    InScratchFolder::TearDown();
  }

  // Writes a file until the file system is full.
  static void Fill(const std::string& name) {
    const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    const std::string chunk(4096, 'f');
    while (::write(fd, chunk.data(), chunk.size()) > 0) {
    }
    ::close(fd);
  }

 private:
  bool mounted_ = false;
};

TEST_F(FullDiskTest, SaveFailsWithWriteErrorAndKeepsFile) {
  const std::string old = "[Previously]\r\nOpened At=12\r\n";
  WriteBytes(kName, old);
  Fill("filler");
  for (const std::size_t size : {std::size_t{10}, std::size_t{200000}}) {
    SCOPED_TRACE(size);
    EXPECT_EQ(SaveOutcome(kName, std::string(size, 'n')), support::kWriteErrorOutcome);
    EXPECT_EQ(ReadBytes(kName), old);
    EXPECT_EQ(Snapshot().size(), 2U) << "a temporary file was left behind";
  }
  // Once there is room again, saving works.
  fs::remove("filler");
  EXPECT_EQ(SaveOutcome(kName, std::string(30000, 'n')), "saved");
  EXPECT_EQ(ReadBytes(kName), std::string(30000, 'n'));
}

TEST_F(FullDiskTest, NewFileOnFullDiskIsNotCreated) {
  Fill("filler");
  EXPECT_EQ(SaveOutcome(kName, std::string(5000, 'n')), support::kWriteErrorOutcome);
  EXPECT_EQ(Snapshot().size(), 1U);
}

// A folder that allows no temporary file makes the save rewrite the file in
// place. With the disk full, a save that needs more room fails before it
// writes a byte; one that fits in the file's room is saved.
TEST_F(FullDiskTest, InPlaceRewriteNeverCutsTheFile) {
  const std::string old = "[Previously]\r\nOpened At=12\r\n[Position and size]\r\nLeft=40\r\n";
  fs::create_directory("locked");
  const std::string file = "locked/" + kName;
  WriteBytes(file, old);
  ASSERT_EQ(::chmod(file.c_str(), 0666), 0);
  ASSERT_EQ(::chmod("locked", 0555), 0);
  Fill("filler");
  const auto save = [](const std::string& bytes) {
    return RunUnprivileged([&bytes] {
      if (::chdir("locked") != 0) return std::string("cannot enter");
      return SaveOutcome(kName, bytes);
    });
  };
  for (const std::size_t size : {std::size_t{20000}, std::size_t{200000}}) {
    SCOPED_TRACE(size);
    EXPECT_EQ(save(std::string(size, 'n')), support::kWriteErrorOutcome);
    EXPECT_EQ(ReadBytes(file), old);
  }
  EXPECT_EQ(save("[Previously]\r\nOpened At=13\r\n"), "saved");
  EXPECT_EQ(ReadBytes(file), "[Previously]\r\nOpened At=13\r\n");
  fs::remove("filler");
  EXPECT_EQ(save(std::string(30000, 'n')), "saved");
  EXPECT_EQ(ReadBytes(file), std::string(30000, 'n'));
  EXPECT_EQ(Snapshot("locked").size(), 1U);
}

// How the killed saves go: by rename (with unnamed temporary files, or on a
// file system without them, with named ones from the start) or in place
// (the file has a second name).
struct KilledWay {
  const char* name;
  bool inPlace;
  bool unnamedFiles = true;
};

class KilledWriterTest : public InScratchFolder, public ::testing::WithParamInterface<KilledWay> {};

// What may follow a whole version and leave it reading the same: the line
// ends that pad a rewrite in place.
constexpr support::Padding kPadding = support::Padding::kLineEnds;

// A child saves two different contents by turns, one series of saves after
// another as the settings-file object makes them, as fast as it can, and is
// killed at a random moment, 500 times. The file must then hold one of them
// whole (in place, possibly padded with empty lines, so that it reads as
// one of them). A kill may leave the child's temporary file behind, under
// its recognisable hidden name; the next series' first save removes it.
TEST_P(KilledWriterTest, FileHoldsOneVersionAndTheNextSaveLeavesNothingBehind) {
  const KilledWay way = GetParam();
  const std::string a = "[Previously]\r\nOpened At=1\r\n";
  std::string b;
  for (int i = 0; i < 20; ++i) b += "Key" + std::to_string(i) + "=" + std::to_string(i) + "\r\n";
  WriteBytes(kName, a);
  std::vector<Fault> faults;
  if (!way.unnamedFiles)
    faults.push_back(Fails(Call::kOpenat, EOPNOTSUPP, kUnnamedTemporary).Always());

  constexpr int kRounds = 500;
  std::mt19937 random(20240611);
  std::uniform_int_distribution<int> delayUs(0, 3000);
  std::set<std::size_t> sizesSeen;
  int padded = 0;
  int leftByKills = 0;
  int leftAfterNextSave = 0;
  for (int round = 0; round < kRounds && !HasFailure(); ++round) {
    fs::remove("second");
    if (way.inPlace) {
      ASSERT_EQ(::link(kName.c_str(), "second"), 0);
    }
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      ::close(ready[0]);
      FaultyCalls faulty(faults);
      for (unsigned i = 0;; ++i) {
        if (SeriesOutcome(kName, (i % 2 == 0) ? b : a) != "saved") ::_exit(1);
        if (i == 0) ::close(ready[1]);  // one whole save done: the parent may kill now
      }
    }
    ::close(ready[1]);
    char c = 0;
    ASSERT_EQ(::read(ready[0], &c, 1), 0) << "the writer never finished a save";
    ::close(ready[0]);
    ::usleep(static_cast<useconds_t>(delayUs(random)));
    ::kill(pid, SIGKILL);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the writer stopped by itself: a save failed";

    const std::string now = ReadBytes(kName);
    if (way.inPlace) {
      ASSERT_TRUE(support::ReadsAs(now, a, kPadding) || support::ReadsAs(now, b, kPadding))
          << "round " << round << ": file of " << now.size() << " bytes that reads as neither";
      if (now != a && now != b) ++padded;
    } else {
      ASSERT_TRUE(now == a || now == b)
          << "round " << round << ": torn file of " << now.size() << " bytes";
    }
    sizesSeen.insert(now.size());
    for (const auto& [name, what] : Snapshot()) {
      if (name == kName || name == "second") continue;
      EXPECT_TRUE(support::IsTemporaryName(name)) << "unexpected file " << name;
      ++leftByKills;
    }
    // The next series (here with the file's own bytes) removes what the kill left.
    {
      FaultyCalls faulty(faults);
      ASSERT_EQ(SeriesOutcome(kName, support::ReadsAs(now, a, kPadding) ? a : b), "saved");
    }
    for (const auto& [name, what] : Snapshot()) {
      if (name != kName && name != "second") ++leftAfterNextSave;
    }
  }
  EXPECT_GE(sizesSeen.size(), 2U) << "the kills never caught both versions";
  EXPECT_EQ(leftAfterNextSave, 0) << "temporary files the next save did not remove";
  std::printf("%s: %d kills; %d left a temporary file, %d a padded file; after the next save %d\n",
              way.name, kRounds, leftByKills, padded, leftAfterNextSave);
}

INSTANTIATE_TEST_SUITE_P(Ways, KilledWriterTest,
                         ::testing::Values(KilledWay{"ByRename", false},
                                           KilledWay{"ByRenameWithoutUnnamedFiles", false, false},
                                           KilledWay{"InPlace", true}),
                         [](const auto& info) { return std::string(info.param.name); });

// The names in the working folder but the file's two.
std::string OtherNames() {
  std::string names;
  for (const fs::directory_entry& e : fs::directory_iterator(".")) {
    const std::string name = e.path().filename().string();
    if (name != kName && name != "second") names += name + " ";
  }
  return names;
}

// A hand-written settings file of 16 MiB with a second name, so that its
// saves go in place, each longer than one whole write and so with its
// record first. A child saves two versions of it by turns, as the
// settings-file object makes its saves, and is killed at a random moment
// after its first save (within two saves' time), 30 times; the next
// opening must read one of the versions whole (the record finishes a
// rewrite the kill stopped), the other name must hold the same bytes, and
// nothing of the save may be left beside the file once the next series has
// saved.
using InPlaceRecordTest = InScratchFolder;

TEST_F(InPlaceRecordTest, KilledRewritesOfA16MiBFileReadWholeAfterTheNextOpening) {
  const auto version = [](char letter, std::size_t size) {
    std::string text = ";hand-written\r\n[Previously]\r\nOpened At=7\r\n[Notes]\r\n";
    for (std::size_t i = 0; text.size() < size; ++i) {
      text += "Note" + std::to_string(i) + "=" + std::string(40, letter) + "\r\n";
    }
    return text;
  };
  const std::string a = version('a', std::size_t{16} << 20);
  const std::string b = version('b', (std::size_t{16} << 20) - 5000);
  WriteBytes(kName, a);
  ASSERT_EQ(::link(kName.c_str(), "second"), 0);
  // How long one save takes here, so that the kills fall all over it.
  const auto started = std::chrono::steady_clock::now();
  ASSERT_EQ(SeriesOutcome(kName, a), "saved");
  const auto saveTime = std::chrono::duration_cast<std::chrono::microseconds>(
      std::chrono::steady_clock::now() - started);

  constexpr int kRounds = 30;
  std::mt19937 random(20260115);
  std::uniform_int_distribution<long> delayUs(0, 2 * saveTime.count());
  int finishedByTheOpening = 0;
  std::set<char> versionsSeen;
  for (int round = 0; round < kRounds && !HasFailure(); ++round) {
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      ::close(ready[0]);
      for (unsigned i = 0;; ++i) {
        if (SeriesOutcome(kName, (i % 2 == 0) ? b : a) != "saved") ::_exit(1);
        if (i == 0) ::close(ready[1]);  // one whole save done: the parent may kill now
      }
    }
    ::close(ready[1]);
    char c = 0;
    ASSERT_EQ(::read(ready[0], &c, 1), 0);
    ::close(ready[0]);
    ::usleep(static_cast<useconds_t>(delayUs(random)));
    ::kill(pid, SIGKILL);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the writer stopped by itself: a save failed";

    const bool recordLeft = fs::exists(".ZOR514ini.txt.inplace");
    const std::optional<std::string> opened = rtl::ReadWholeFile(kName);
    ASSERT_TRUE(opened);
    const bool isA = support::ReadsAs(*opened, a, kPadding);
    ASSERT_TRUE(isA || support::ReadsAs(*opened, b, kPadding))
        << "round " << round << ": the opening read " << opened->size()
        << " bytes that read as neither version";
    versionsSeen.insert(isA ? 'a' : 'b');
    if (recordLeft) ++finishedByTheOpening;
    EXPECT_TRUE(ReadBytes("second") == *opened) << "round " << round << ": the other name differs";
    ASSERT_EQ(SeriesOutcome(kName, isA ? a : b), "saved");
    EXPECT_EQ(OtherNames(), "") << "round " << round;
  }
  EXPECT_EQ(versionsSeen.size(), 2U) << "the kills never caught both versions";
  std::printf(
      "%d kills of 16 MiB rewrites in place (a save: %lld ms); %d left a record that the "
      "next opening finished\n",
      kRounds, static_cast<long long>(saveTime.count() / 1000), finishedByTheOpening);
}

}  // namespace
}  // namespace rtl_test
