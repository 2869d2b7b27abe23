// The real program (the GTK build, on a private Xvfb with openbox) under
// faults: two copies closing at the same moment, a kill at a random moment
// of the close, and hostile settings files read at opening and at close.
// The first two run both ways a save can go: by rename, and in place (the
// settings file has a second name, which a rename would lose).
// What must hold every time: the settings file is never empty; it is the
// previous file or a whole rewrite of it, byte for byte what the oracle
// (support/settings_file.h) says a close writes for the values found in it,
// or for a hostile file what the settings engine itself writes (in place, a
// kill can also leave a rewrite followed by the line ends that pad it over
// the longer file before it); and the next run reads it.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "settings/inifile.h"
#include "support/bytes.h"
#include "support/display.h"
#include "support/process.h"
#include "support/scratch.h"
#include "support/settings_file.h"
#include "support/watchdog.h"
#include "support/witness.h"
#include "support/x11client.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using support::Clock;
using support::Ended;
using support::Key;
using support::Mapped;
using support::Process;
using support::ReadBytes;
using support::ReadIfExists;
using support::Recorded;
using support::WriteBytes;

const std::string kProgram = ZOR514_PROGRAM;
constexpr const char* kIni = support::kSettingsFileName;
constexpr const char* kTitle = "ZOR514f1";

// A settings file as a first close leaves it, but with minute 99 (never one
// the clock gives) and every number written with a leading zero, so that each
// of the five rewrites of a close changes its bytes, even where the value
// stays the same.
const support::FileForm kPrevious{.values = {"099", "010", "030", "0100", "0500"}};
const std::string kPreviousText = support::TextOf(kPrevious);

// What the settings engine makes of files, in a scratch folder of its own:
// for the hostile files, whose rewrite only the engine itself can say.
class Engine {
 public:
  Engine() : dir_("engine"), file_((dir_ / kIni).string()) {}

  // The five values read from `bytes`, with the defaults the program reads them with.
  Recorded Read(const std::string& bytes) {
    WriteBytes(file_, bytes);
    const TIniFile ini(file_);
    return support::OpeningReads([&](const Key& key) {
      return ini.ReadInteger(std::string(key.section), std::string(key.name), key.fallback);
    });
  }

  // The file a whole close of `before` writes when it records `values`.
  std::string Close(const std::string& before, const Recorded& values) {
    WriteBytes(file_, before);
    TIniFile ini(file_);
    for (const support::Write& write : support::CloseWrites(values)) {
      ini.WriteInteger(std::string(write.key.section), std::string(write.key.name), write.value);
    }
    return ReadBytes(file_);
  }

 private:
  support::ScratchDir dir_;
  std::string file_;
};

// Leftover temporary files of saves (a save that was killed leaves one).
int TempFilesIn(const fs::path& dir) {
  int n = 0;
  for (const auto& e : fs::directory_iterator(dir)) {
    if (e.path().filename().string().starts_with(std::string(".") + kIni)) ++n;
  }
  return n;
}

// When a close saves, measured from the close request: from the creation of
// its first temporary file (or its first write in place) to the rename of
// its last one (or its last write in place).
struct SaveTimes {
  long long firstUs = -1;
  long long lastUs = -1;
};

// The moments of a close's saves, from five plain closes, watched with
// inotify: the medians, and a window for kills around them, a little before
// the first save and a little after the last.
struct KillWindow {
  SaveTimes median;
  long long fromUs = 0;
  long long toUs = 0;
};

class ProgramUnderFaults : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { display_ = new support::PrivateDisplay(); }
  static void TearDownTestSuite() {
    delete display_;
    display_ = nullptr;
  }

  void SetUp() override {
    scratch_.emplace("faults");
    dir_ = scratch_->Path();
    x_ = std::make_unique<support::XClient>(display_->Name());
    witness_.emplace(support::Witness::Options{.display = display_->Name(), .folder = dir_});
  }
  void TearDown() override {
    if (HasFailure() && !told_) {
      std::vector<support::Seen> seen;
      for (std::size_t i = 0; i < children_.size(); ++i) {
        seen.push_back({"copy " + std::to_string(i), &children_[i], logs_[i]});
      }
      std::printf("%s", witness_->Tell("what the test saw at its end", seen).c_str());
    }
    children_.clear();
    logs_.clear();
    x_.reset();
    if (HasFailure()) scratch_->Keep();
    scratch_.reset();
  }

  fs::path Ini() const { return dir_ / kIni; }

  // Writes the settings file to start from; when the saves are to go in
  // place, gives it a second name.
  void Seed(const std::string& bytes) {
    fs::remove(SecondName());
    WriteBytes(Ini(), bytes);
    if (inPlace_) fs::create_hard_link(Ini(), SecondName());
  }
  fs::path SecondName() const { return dir_ / "second-name-of-the-settings"; }

  // Starts the program in the working folder (under process id `pid` when
  // given); its output goes to a log there.
  Process& Start(pid_t pid = 0) {
    const std::string log = (dir_ / ("run" + std::to_string(runs_++) + ".log")).string();
    std::vector<std::string> env = display_->Env();
    env.insert(env.end(), {"ASAN_OPTIONS=detect_leaks=0", "NO_AT_BRIDGE=1", "GDK_BACKEND=x11"});
    logs_.push_back(log);
    return children_.emplace_back(
        std::vector<std::string>{kProgram},
        support::ProcessOptions{.env = env, .cwd = dir_.string(), .log = log, .pid = pid});
  }

  // What the test sees when `what` went wrong with copy `c`: the windows
  // it took for c's, and everything the witness tells of c and of the other
  // copies still running.
  std::string Saw(const std::string& what, Process& c) {
    told_ = true;
    std::vector<support::Seen> seen;
    for (std::size_t i = 0; i < children_.size(); ++i) {
      Process& p = children_[i];
      if (&p == &c || p.Running()) {
        seen.push_back({"copy " + std::to_string(i), &p, logs_[i]});
      }
    }
    return witness_->Tell(what, seen) + "  the windows the test took for pid " +
           std::to_string(c.Pid()) + "'s:\n" + x_->Describe(c);
  }

  // The deadlines of the steps below, against what they take on an idle
  // machine (15 cores, ASan build, 2027-01-03, 10 runs each): a start to
  // the mapped main window about 0.5 s, a close to the end of the process
  // 12-16 ms; 60 s leaves room for ten copies at once on a machine loaded
  // many times over.

  // The program's main window, once shown; fails when another window (the
  // error dialog) comes first or none comes.
  std::optional<Mapped> MainWindow(Process& c, Clock::duration timeout = 60s) {
    auto m = x_->WaitMapped(c, timeout);
    if (!m) {
      ADD_FAILURE() << Saw("no window within the time", c);
      return std::nullopt;
    }
    if (m->title != kTitle) {
      ADD_FAILURE() << Saw("the first window is \"" + m->title + "\", not the main window", c);
      return std::nullopt;
    }
    return m;
  }

  // Two copies of the program in the working folder from the file kPrevious,
  // the second resized to 320x140 so that the file shows which one wrote it.
  struct TwoCopies {
    Process* a = nullptr;
    Process* b = nullptr;
    Mapped ma;
    Mapped mb;
  };
  std::optional<TwoCopies> StartTwoCopiesSecondResized() {
    Seed(kPreviousText);
    TwoCopies two;
    two.a = &Start();
    two.b = &Start();
    const auto ma = MainWindow(*two.a);
    const auto mb = MainWindow(*two.b);
    if (!ma || !mb) return std::nullopt;
    two.ma = *ma;
    two.mb = *mb;
    if (!x_->Resize(two.mb.client, 320, 140, 10s)) {
      ADD_FAILURE() << "the second copy was not resized";
      return std::nullopt;
    }
    std::this_thread::sleep_for(50ms);  // lets the copy take in its new size
    return two;
  }

  // Asks the window to close and waits for the process to end with exit code 0.
  bool CloseAndWait(Process& c, const Mapped& m, Clock::duration timeout = 60s) {
    x_->RequestClose(m.client);
    x_->Flush();
    return Ended0(c, timeout);
  }

  bool Ended0(Process& c, Clock::duration timeout = 60s) {
    const auto e = x_->WaitEnded(c, timeout);
    if (!e) {
      const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(timeout).count();
      ADD_FAILURE() << Saw(
          "the program did not end within " + std::to_string(seconds) + " s of the close", c);
      return false;
    }
    if (!e->Exited(0)) {
      ADD_FAILURE() << Saw("the program ended with status " + std::to_string(e->status), c);
      return false;
    }
    if (x_->MappedWindows(c).size() != 1) {
      ADD_FAILURE() << Saw("the program showed a window besides its main window", c);
      return false;
    }
    return true;
  }

  // One whole run: start, window shown, close, exit code 0.
  bool RunOnce() {
    Process& c = Start();
    const auto m = MainWindow(c);
    return m && CloseAndWait(c, *m);
  }

  // Closes the program from kPrevious and watches its folder until it ends.
  std::optional<SaveTimes> TimeOneClose(int watch) {
    Seed(kPreviousText);
    Process& c = Start();
    const auto m = MainWindow(c);
    if (!m) return std::nullopt;
    // What came before the close (the seeding's own writes) is not timed.
    alignas(inotify_event) std::array<char, 8192> buf{};
    while (::read(watch, buf.data(), buf.size()) > 0) {
    }
    x_->RequestClose(m->client);
    x_->Flush();
    const Clock::time_point asked = Clock::now();
    const auto since = [&] {
      return std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - asked).count();
    };
    SaveTimes times;
    for (;;) {
      pollfd p[2] = {{watch, POLLIN, 0}, {c.PidFd(), POLLIN, 0}};
      if (::poll(p, 2, 60000) <= 0) return std::nullopt;
      ssize_t n = 0;
      while ((n = ::read(watch, buf.data(), buf.size())) > 0) {
        for (ssize_t at = 0; at < n;) {
          const auto* ev = reinterpret_cast<const inotify_event*>(buf.data() + at);
          const std::string name = ev->len > 0 ? ev->name : "";
          const bool begins =
              ((ev->mask & IN_CREATE) != 0 && name.starts_with(std::string(".") + kIni)) ||
              ((ev->mask & IN_MODIFY) != 0 && name == kIni);
          if (begins && times.firstUs < 0) times.firstUs = since();
          if ((ev->mask & (IN_MOVED_TO | IN_MODIFY)) != 0 && name == kIni) times.lastUs = since();
          at += static_cast<ssize_t>(sizeof(inotify_event) + ev->len);
        }
      }
      if ((p[1].revents & POLLIN) != 0) break;
    }
    if (!Ended0(c) || times.firstUs < 0 || times.lastUs < times.firstUs) return std::nullopt;
    return times;
  }

  std::optional<KillWindow> Calibrate() {
    const int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (watch < 0 ||
        ::inotify_add_watch(watch, dir_.c_str(), IN_CREATE | IN_MOVED_TO | IN_MODIFY) < 0) {
      return std::nullopt;
    }
    std::vector<long long> first;
    std::vector<long long> last;
    for (int i = 0; i < 5; ++i) {
      const std::optional<SaveTimes> t = TimeOneClose(watch);
      if (!t) break;
      first.push_back(t->firstUs);
      last.push_back(t->lastUs);
    }
    ::close(watch);
    if (first.size() < 5) return std::nullopt;
    std::sort(first.begin(), first.end());
    std::sort(last.begin(), last.end());
    KillWindow w{.median = {first[2], last[2]}};
    const long long margin = (last[2] - first[2]) / 4 + 200;
    w.fromUs = std::max(0LL, first[2] - margin);
    w.toUs = last[2] + margin;
    return w;
  }

  static support::PrivateDisplay* display_;
  bool inPlace_ = false;  // the saves go in place
  std::optional<support::ScratchDir> scratch_;
  fs::path dir_;
  std::unique_ptr<support::XClient> x_;
  std::deque<Process> children_;  // a deque: references to earlier ones stay valid
  std::deque<std::string> logs_;  // each child's output
  int runs_ = 0;                  // programs started by the test
  bool told_ = false;             // a failure message has told what the test saw
  std::optional<support::Witness> witness_;
  Engine engine_;
};

support::PrivateDisplay* ProgramUnderFaults::display_ = nullptr;

// The same faults with saves by rename (false) and in place (true).
class BothWays : public ProgramUnderFaults, public ::testing::WithParamInterface<bool> {
 protected:
  void SetUp() override {
    ProgramUnderFaults::SetUp();
    inPlace_ = GetParam();
  }
};

const auto kWayName = [](const auto& info) { return info.param ? "InPlace" : "ByRename"; };

// Two copies in one folder, both asked to close in the same write to the X
// server. They record different sizes (one is resized first), so the file
// shows which one wrote it: it must be a whole close of one of them.
// In place, the copies' rewrites are kept apart by the lock each takes.
TEST_P(BothWays, TwoCopiesClosingAtOnceLeaveOneWholeRewrite) {
  constexpr int kRounds = 100;
  std::map<int, int> winners;  // recorded width -> rounds won
  for (int round = 0; round < kRounds && !HasFailure(); ++round) {
    const auto two = StartTwoCopiesSecondResized();
    ASSERT_TRUE(two);
    x_->RequestClose(two->ma.client);
    x_->RequestClose(two->mb.client);
    x_->Flush();
    ASSERT_TRUE(Ended0(*two->a));
    ASSERT_TRUE(Ended0(*two->b));

    const std::string after = ReadIfExists(Ini()).value_or("<missing>");
    const Recorded v = engine_.Read(after);
    EXPECT_EQ(after, support::RecordedFile(v)) << "round " << round;
    EXPECT_TRUE((v.width == 500 && v.height == 100) || (v.width == 320 && v.height == 140))
        << "round " << round << ": recorded " << v.width << "x" << v.height;
    EXPECT_EQ(TempFilesIn(dir_), 0) << "round " << round;
    if (inPlace_) {
      EXPECT_EQ(ReadIfExists(SecondName()), after) << "round " << round << ": a name was lost";
    }
    ++winners[v.width];
  }
  for (const auto& [width, rounds] : winners) {
    std::printf("copy recording width %d won %d rounds\n", width, rounds);
  }
}

// Ten copies in one folder, all asked to close in the same write to the X
// server, 50 rounds: every copy records (it ends with exit code 0 and shows
// no error dialog), and the file is one whole close of one of them, the one
// whose series of saves came last (each records a size of its own, so the
// file shows which one it was); no temporary file is left, and in place the
// second name holds the same bytes. Each copy's series holds the folder's
// lock, so they save one after the other.
TEST_P(BothWays, TenCopiesClosingAtOnceAllRecordAndLeaveOneWholeClose) {
  constexpr int kCopies = 10;
  constexpr int kRounds = 50;
  std::map<int, int> winners;  // recorded width -> rounds won
  for (int round = 0; round < kRounds && !HasFailure(); ++round) {
    children_.clear();
    logs_.clear();
    Seed(kPreviousText);
    std::vector<Process*> copies(kCopies);
    for (Process*& c : copies) c = &Start();
    std::vector<Mapped> windows;
    windows.reserve(kCopies);
    for (Process* c : copies) {
      const auto m = MainWindow(*c);
      ASSERT_TRUE(m);
      windows.push_back(*m);
    }
    for (int i = 0; i < kCopies; ++i) {
      ASSERT_TRUE(x_->Resize(windows[static_cast<std::size_t>(i)].client, 300 + 10 * i, 140, 10s))
          << "copy " << i << " was not resized";
    }
    std::this_thread::sleep_for(50ms);  // lets the copies take in their new sizes
    for (const Mapped& m : windows) x_->RequestClose(m.client);
    x_->Flush();
    for (Process* c : copies) ASSERT_TRUE(Ended0(*c)) << "round " << round;

    const std::string after = ReadIfExists(Ini()).value_or("<missing>");
    const Recorded v = engine_.Read(after);
    EXPECT_EQ(after, support::RecordedFile(v)) << "round " << round;
    EXPECT_TRUE(v.height == 140 && v.width >= 300 && v.width < 300 + 10 * kCopies &&
                v.width % 10 == 0)
        << "round " << round << ": recorded " << v.width << "x" << v.height;
    EXPECT_EQ(TempFilesIn(dir_), 0) << "round " << round;
    if (inPlace_) {
      EXPECT_EQ(ReadIfExists(SecondName()), after) << "round " << round << ": a name was lost";
    }
    ++winners[v.width];
  }
  std::printf("%d rounds of %d copies closing at once, all recorded; won by the copy of width:",
              kRounds, kCopies);
  for (const auto& [width, rounds] : winners) std::printf(" %d: %d", width, rounds);
  std::printf("\n");
}

// Closed one after the other, the copy closed last wins.
TEST_F(ProgramUnderFaults, TheCopyClosedLastWins) {
  for (const bool resizedLast : {true, false}) {
    const auto two = StartTwoCopiesSecondResized();
    ASSERT_TRUE(two);
    if (resizedLast) {
      ASSERT_TRUE(CloseAndWait(*two->a, two->ma));
      ASSERT_TRUE(CloseAndWait(*two->b, two->mb));
    } else {
      ASSERT_TRUE(CloseAndWait(*two->b, two->mb));
      ASSERT_TRUE(CloseAndWait(*two->a, two->ma));
    }
    const std::string after = ReadIfExists(Ini()).value_or("<missing>");
    const Recorded v = engine_.Read(after);
    EXPECT_EQ(v.width, resizedLast ? 320 : 500);
    EXPECT_EQ(after, support::RecordedFile(v));
  }
}

// A busy machine hands a freed process id out again within a minute
// (pid_max is 32768 here, and builds start thousands of processes a
// second). A copy started under the id of an earlier copy that has ended is
// followed through its own window, and ends when that one is closed: when
// another client took the earlier copy's place at the X server meanwhile
// (the new copy's windows get other ids), and when none did (its window
// gets the very id of the earlier copy's).
TEST_F(ProgramUnderFaults, ACopyUnderTheProcessIdOfAnEndedCopyIsFollowedThroughItsOwnWindow) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to start a process under a chosen id";
  for (const bool slotTaken : {true, false}) {
    SCOPED_TRACE(slotTaken ? "another client took the ended copy's place" : "none did");
    for (int attempt = 1;; ++attempt) {
      Process& first = Start();
      const auto m = MainWindow(first);
      ASSERT_TRUE(m);
      ASSERT_TRUE(CloseAndWait(first, *m));
      ASSERT_TRUE(support::WaitFor([&] { return !x_->ClientSize(m->client); }))
          << "the ended copy's window stays";
      std::optional<support::XClient> other;
      if (slotTaken) other.emplace(display_->Name());
      Process* second = nullptr;
      try {
        second = &Start(first.Pid());
      } catch (const std::runtime_error& e) {
        ASSERT_LT(attempt, 10) << e.what();  // another process took the id meanwhile
        continue;
      }
      const auto m2 = MainWindow(*second);
      ASSERT_TRUE(m2);
      if (slotTaken) {
        EXPECT_NE(m2->client, m->client) << "the ended copy's window was taken for the new copy's";
      }
      ASSERT_TRUE(CloseAndWait(*second, *m2, 20s));
      break;
    }
  }
}

// What a failure tells of a copy that does not end: here one that shows its
// error dialog at the close (a folder holds the settings file's name) and
// waits in it. The witness names the dialog among the windows, shows the
// stacks of the copy's threads down to the dialog with its message, keeps a
// picture of the screen and names the folder it keeps.
TEST_F(ProgramUnderFaults, ACopyStuckInItsErrorDialogIsToldWithTheDialogItsStacksAndAPicture) {
  fs::create_directory(Ini());
  Process& c = Start();
  const auto m = MainWindow(c);
  ASSERT_TRUE(m);
  x_->RequestClose(m->client);
  x_->Flush();
  ASSERT_TRUE(support::WaitFor([&] { return x_->MappedWindows(c).size() == 2; }))
      << Saw("no error dialog came", c);
  const std::string told = witness_->Tell("the copy waits in its dialog", {{"the copy", &c}});
  std::printf("%s", told.c_str());
  EXPECT_NE(told.find("still running"), std::string::npos);
  EXPECT_NE(told.find(" DIALOG \""), std::string::npos) << "the dialog among the windows";
  EXPECT_NE(told.find("ShowErrorDialog"), std::string::npos) << "the stacks down to the dialog";
  EXPECT_NE(told.find(support::kCannotCreate.substr(0, 20)), std::string::npos)
      << "the dialog's message in the stacks";
  EXPECT_TRUE(fs::exists(dir_ / "failure-1.png")) << "the picture";
  EXPECT_NE(told.find("scratch folder, kept: " + dir_.string()), std::string::npos);
}

// What a kill left of the settings file: one of the states a close passes
// through ([0] the file it opens, [k] the file after its k-th write), as it
// stands or, in place, padded with empty lines that the reading rules drop.
struct StateLeft {
  enum Kind {
    kNoFileYet,          // a first close killed before it seeded the file
    kAsItWas,            // the file before the close, or the template it seeded
    kAfterWrite,         // the file after write `write`
    kPadded,             // state `write` followed by empty lines: reads as that state
    kEndedBeforeTheKill  // the close was over before the kill came
  };
  Kind kind;
  int write = 0;
  bool operator<(const StateLeft& other) const {
    return std::pair(kind, write) < std::pair(other.kind, other.write);
  }

  std::string Describe() const {
    switch (kind) {
      case kNoFileYet:
        return "no file yet";
      case kAsItWas:
        return "as before (or the template)";
      case kAfterWrite:
        return "after write " + std::to_string(write);
      case kPadded:
        return (write == 0 ? std::string("as before") : "write " + std::to_string(write)) +
               ", padded with empty lines";
      case kEndedBeforeTheKill:
        return "ended before the kill";
    }
    return "?";
  }
};

// Which state `file` is, among a close's `states`; nullopt when none: a torn
// or wrong file.
std::optional<StateLeft> StateOf(const std::array<std::string, 6>& states, const std::string& file,
                                 bool inPlace) {
  for (std::size_t k = 0; k < states.size(); ++k) {
    if (file == states[k]) {
      return StateLeft{k == 0 ? StateLeft::kAsItWas : StateLeft::kAfterWrite, static_cast<int>(k)};
    }
    if (inPlace && support::ReadsAs(file, states[k], support::Padding::kLineEnds)) {
      return StateLeft{StateLeft::kPadded, static_cast<int>(k)};
    }
  }
  return std::nullopt;
}

// SIGKILL at a random moment of the close, with and without a file to start
// from (in place: always with one). The file must be the one before, or one
// of the whole files the close writes on its way (template, then each of the
// five rewrites), in place possibly padded with empty lines, so that it
// reads as one of them; and the next run must read it, close normally,
// rewrite it whole and leave no temporary file of the killed close behind.
TEST_P(BothWays, KilledDuringCloseLeavesAWholeFileTheNextRunReads) {
  const std::optional<KillWindow> window = Calibrate();
  ASSERT_TRUE(window) << "the plain closes could not be timed";
  std::printf(
      "the close saves from %lld to %lld us after the request (medians of 5); "
      "kills fall from %lld to %lld us\n",
      window->median.firstUs, window->median.lastUs, window->fromUs, window->toUs);

  constexpr int kRounds = 100;
  std::mt19937 random(514);
  std::uniform_int_distribution<long long> delay(window->fromUs, window->toUs);
  std::map<StateLeft, int> reached;
  int leftByKills = 0;
  int leftAfterNextRun = 0;
  for (int round = 0; round < kRounds && !HasFailure(); ++round) {
    for (const auto& e : fs::directory_iterator(dir_)) {
      if (e.path().extension() != ".log") fs::remove(e.path());
    }
    // Every fourth round starts with no file, so that the template is saved
    // first (a new file is never written in place).
    const std::optional<support::FileForm> before =
        round % 4 == 3 && !inPlace_ ? std::nullopt : std::optional(kPrevious);
    if (before) Seed(support::TextOf(*before));
    Process& c = Start();
    const auto m = MainWindow(c);
    ASSERT_TRUE(m);
    x_->RequestClose(m->client);
    x_->Flush();
    std::this_thread::sleep_for(std::chrono::microseconds(delay(random)));
    const Ended killed = c.Kill();
    leftByKills += TempFilesIn(dir_);

    const std::optional<std::string> after = ReadIfExists(Ini());
    StateLeft state{StateLeft::kNoFileYet};
    if (after) {
      const std::array<std::string, 6> states = support::CloseStates(before, engine_.Read(*after));
      const std::optional<StateLeft> found = StateOf(states, *after, inPlace_);
      ASSERT_TRUE(found) << "round " << round << ": the file is no whole state:\n" << *after;
      state = *found;
    } else {
      ASSERT_FALSE(before) << "round " << round << ": the file is gone";
    }
    ++reached[killed.Killed() ? state : StateLeft{StateLeft::kEndedBeforeTheKill}];

    // The next run reads what the kill left, and its close rewrites it whole.
    ASSERT_TRUE(RunOnce()) << "round " << round;
    const std::string next = ReadIfExists(Ini()).value_or("<missing>");
    EXPECT_EQ(next, support::RecordedFile(engine_.Read(next))) << "round " << round;
    if (state.kind == StateLeft::kAfterWrite ||
        (state.kind == StateLeft::kPadded && state.write > 0)) {
      // It read the values the killed close had written already.
      const Recorded was = engine_.Read(*after);
      const Recorded now = engine_.Read(next);
      EXPECT_EQ(now.height, was.height);
      EXPECT_EQ(now.width, was.width);
    }
    leftAfterNextRun += TempFilesIn(dir_);
  }
  for (const auto& [state, rounds] : reached) {
    std::printf("%-40s %d rounds\n", (state.Describe() + ":").c_str(), rounds);
  }
  std::printf("temporary files left by the kills: %d; after the next run: %d\n", leftByKills,
              leftAfterNextRun);
  EXPECT_EQ(leftAfterNextRun, 0) << "the next run's close left a killed close's temporary file";
}

INSTANTIATE_TEST_SUITE_P(Ways, BothWays, ::testing::Values(false, true), kWayName);

// A hostile settings file, and when the program meets it.
struct Hostile {
  const char* name;
  std::string (*make)();
};

std::string RandomBytes() {
  std::mt19937 random(514);
  std::string s(10u << 20, '\0');
  for (char& ch : s) ch = static_cast<char>(random() & 0xFF);
  return s;
}
std::string OneLongLine() { return "[Previously]\r\n" + std::string(1u << 20, 'x') + "\r\n"; }
std::string ManySections() {
  std::string s;
  for (int i = 0; i < 100000; ++i) s += "[Section " + std::to_string(i) + "]\r\nKey=1\r\n";
  return s;
}
std::string NulBytes() { return std::string(1u << 20, '\0'); }
std::string EmptyLines() {
  std::string s;
  for (int i = 0; i < 1000000; ++i) s += "\r\n";
  return s;
}
std::string LongNumber() {
  return "[Previously]\r\nOpened At=" + std::string(10000, '7') +
         "\r\n[Position and size]\r\nLeft=" + std::string(10000, '1') + "\r\n";
}

const Hostile kHostile[] = {
    {"TenMegabytesOfRandomBytes", RandomBytes}, {"OneLineOfOneMegabyte", OneLongLine},
    {"HundredThousandSections", ManySections},  {"NulBytes", NulBytes},
    {"MillionEmptyLines", EmptyLines},          {"ValueOfTenThousandDigits", LongNumber},
};

class HostileFile : public ProgramUnderFaults,
                    public ::testing::WithParamInterface<std::tuple<Hostile, bool>> {};

// No crash, no hang, no error; the close leaves exactly the engine's own
// normalised rewrite of the hostile file, with the window's real size.
TEST_P(HostileFile, IsReadAndRewrittenInNormalForm) {
  const auto& [hostile, atClose] = GetParam();
  const std::string bytes = hostile.make();
  WriteBytes(Ini(), atClose ? kPreviousText : bytes);
  Process& c = Start();
  const auto m = MainWindow(c, 120s);
  ASSERT_TRUE(m);
  if (atClose) WriteBytes(Ini(), bytes);  // changed by hand while the window is open
  const auto size = x_->ClientSize(m->client);
  ASSERT_TRUE(size);
  ASSERT_TRUE(CloseAndWait(c, *m, 120s));

  const std::string after = ReadIfExists(Ini()).value_or("<missing>");
  const Recorded v = engine_.Read(after);
  EXPECT_TRUE(after == engine_.Close(bytes, v)) << "not the engine's rewrite";
  EXPECT_EQ(v.width, size->first);
  EXPECT_EQ(v.height, size->second);
  EXPECT_GE(v.opened, 0);
  EXPECT_LE(v.opened, 59);
}

INSTANTIATE_TEST_SUITE_P(Faults, HostileFile,
                         ::testing::Combine(::testing::ValuesIn(kHostile),
                                            ::testing::Values(false, true)),
                         [](const auto& info) {
                           return std::string(std::get<0>(info.param).name) +
                                  (std::get<1>(info.param) ? "AtClose" : "AtOpen");
                         });

}  // namespace
