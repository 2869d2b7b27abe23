// The Wine end-to-end fixture: each test gets its own Xvfb, a Wine virtual
// desktop in the suite's prefix and a scratch working directory; the Win32
// driver zor514drv.exe, run on the same desktop, reads and works the
// program's windows as a user and as Windows would.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace wine_test {

namespace fs = std::filesystem;
using std::chrono::milliseconds;

inline constexpr char kSettingsFile[] = "ZOR514ini.txt";
inline constexpr int kDesktopWidth = 1024;
inline constexpr int kDesktopHeight = 768;
// The DPI of a fresh Wine prefix, and of Windows for a program that declares
// no DPI awareness.
inline constexpr int kBaseLogPixels = 96;
// Each of the five writes of a close saves the whole file once.
inline constexpr int kSavesPerClose = 5;

// A child process, killed and reaped when the object goes.
class TProcess {
 public:
  TProcess(const std::vector<std::string>& argv, const fs::path& dir, bool capture,
           int inheritFd = -1) {
    int out[2] = {-1, -1};
    int err[2] = {-1, -1};
    if (capture && (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0)) return;
    pid_ = fork();
    if (pid_ == 0) {
      if (!dir.empty() && chdir(dir.c_str()) != 0) _exit(127);
      const int devNull = open("/dev/null", O_RDWR);
      dup2(devNull, 0);
      dup2(capture ? out[1] : devNull, 1);
      dup2(capture ? err[1] : devNull, 2);
      if (inheritFd >= 0) fcntl(inheritFd, F_SETFD, 0);
      std::vector<char*> args;
      for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
      args.push_back(nullptr);
      execvp(args[0], args.data());
      _exit(127);
    }
    if (capture) {
      close(out[1]);
      close(err[1]);
      out_ = out[0];
      err_ = err[0];
    }
  }
  ~TProcess() {
    if (pid_ > 0 && !exitCode_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    if (out_ >= 0) close(out_);
    if (err_ >= 0) close(err_);
  }
  TProcess(const TProcess&) = delete;
  TProcess& operator=(const TProcess&) = delete;

  // The exit code once the process has ended within `timeout`, else nothing.
  std::optional<int> Wait(milliseconds timeout) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (!exitCode_ && pid_ > 0) {
      int status = 0;
      const pid_t done = waitpid(pid_, &status, WNOHANG);
      if (done == pid_) {
        exitCode_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      } else if (std::chrono::steady_clock::now() >= end) {
        break;
      } else {
        Drain();
        std::this_thread::sleep_for(milliseconds(20));
      }
    }
    return exitCode_;
  }

  // Waits up to `timeout` for one line of output and returns it.
  std::string ReadLine(milliseconds timeout) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (out_text_.find('\n') == std::string::npos && std::chrono::steady_clock::now() < end) {
      pollfd fd{out_, POLLIN, 0};
      if (poll(&fd, 1, 50) > 0 && !ReadSome(out_, out_text_)) break;
    }
    const std::size_t end_of_line = out_text_.find('\n');
    if (end_of_line == std::string::npos) return {};
    std::string line = out_text_.substr(0, end_of_line);
    out_text_.erase(0, end_of_line + 1);
    return line;
  }

  std::string Output() {
    Drain();
    return out_text_;
  }
  std::string Errors() {
    Drain();
    return err_text_;
  }
  pid_t Pid() const { return pid_; }

 private:
  static bool ReadSome(int fd, std::string& into) {
    char buffer[4096];
    const ssize_t got = read(fd, buffer, sizeof buffer);
    if (got <= 0) return false;
    into.append(buffer, static_cast<std::size_t>(got));
    return true;
  }
  void Drain() {
    for (auto [fd, text] : {std::pair{out_, &out_text_}, std::pair{err_, &err_text_}}) {
      if (fd < 0) continue;
      pollfd p{fd, POLLIN, 0};
      while (poll(&p, 1, 0) > 0 && ReadSome(fd, *text)) {
      }
    }
  }

  pid_t pid_ = -1;
  int out_ = -1;
  int err_ = -1;
  std::string out_text_;
  std::string err_text_;
  std::optional<int> exitCode_;
};

inline int MinuteNow() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  return local.tm_min;
}

// The settings file as a close writes it over the template.
inline std::string SettingsText(int minute, int top, int left, int height, int width) {
  return ";ini file for ZOR514\r\n;\r\n[Previously]\r\n"
         ";Records minutes past hour application last opened.\r\nOpened At=" +
         std::to_string(minute) +
         "\r\n\r\n[Position and size]\r\n;Records position and size of application's form\r\n"
         "Top of window- from top of screen=" +
         std::to_string(top) + "\r\nLeft=" + std::to_string(left) +
         "\r\nHeight=" + std::to_string(height) + "\r\nWidth=" + std::to_string(width) + "\r\n";
}

// The error dialog's text for a message, as the driver prints it: with CR
// alone between the lines, exactly as formatted.
inline std::string DialogText(const std::string& message) {
  return message +
         ".\\r\\rPress OK to ignore and risk data corruption.\\rPress Cancel to kill the program.";
}

inline const std::string kCreateError = DialogText("Unable to create file \"ZOR514ini.txt\"");
inline const std::string kOpenError = DialogText("Unable to open file \"ZOR514ini.txt\"");

struct TLabel {
  int left = 0;
  int top = 0;
  int width = 0;
  int height = 0;
  std::string text;
};

struct TGeometry {
  int left = 0;
  int top = 0;
  int width = 0;
  int height = 0;
  std::string state;
  bool visible = false;
  std::string applicationState;
};

struct TDialog {
  std::string caption;
  std::string text;
  std::vector<std::string> buttons;  // "ID TEXT default|normal"
  TLabel textRect;                   // the text control on the desktop
};

// A screenshot's part in shades of grey, 0 (black) to 255 (white).
struct TGreyImage {
  int width = 0;
  int height = 0;
  std::vector<int> pixels;  // row by row
  bool Dark(int x, int y) const { return pixels[static_cast<std::size_t>(y * width + x)] < 128; }
  // True when some pixel of row `y` is dark: text runs through it.
  bool InkInRow(int y) const {
    for (int x = 0; x < width; ++x) {
      if (Dark(x, y)) return true;
    }
    return false;
  }
  int DarkPixels() const {
    int dark = 0;
    for (int y = 0; y < height; ++y) {
      for (int x = 0; x < width; ++x) dark += Dark(x, y) ? 1 : 0;
    }
    return dark;
  }
};

// Counts the times the settings file's contents are replaced, as the file
// system reports it: a rename over the name, or a write into the file (once
// per opening that wrote). Whichever way a save goes, one save counts once.
class TSaveCounter {
 public:
  explicit TSaveCounter(const fs::path& dir) : fd_(inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
    if (fd_ >= 0) inotify_add_watch(fd_, dir.c_str(), IN_MOVED_TO | IN_MODIFY | IN_CLOSE_WRITE);
  }
  ~TSaveCounter() {
    if (fd_ >= 0) close(fd_);
  }
  TSaveCounter(const TSaveCounter&) = delete;
  TSaveCounter& operator=(const TSaveCounter&) = delete;

  // The saves so far; -1 when the file system cannot be watched.
  int Saves() {
    if (fd_ < 0) return -1;
    alignas(inotify_event) char buffer[8192];
    for (;;) {
      const ssize_t got = read(fd_, buffer, sizeof buffer);
      if (got <= 0) break;
      for (ssize_t at = 0; at < got;) {
        const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
        at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
        if (event->len == 0 || std::string(event->name) != kSettingsFile) continue;
        if ((event->mask & IN_MOVED_TO) != 0) ++saves_;
        if ((event->mask & IN_MODIFY) != 0) modified_ = true;
        if ((event->mask & IN_CLOSE_WRITE) != 0 && modified_) {
          ++saves_;
          modified_ = false;
        }
      }
    }
    return saves_;
  }

 private:
  int fd_;
  int saves_ = 0;
  bool modified_ = false;
};

class WineTest : public ::testing::Test {
 protected:
  // The DPI that the test's desktop and program run at (LogPixels).
  virtual int LogPixels() const { return kBaseLogPixels; }

  void SetUp() override {
    char pattern[] = "/tmp/zor514-wine-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
    setenv("WINEPREFIX", ZOR514_WINE_PREFIX, 1);
    setenv("WINEDEBUG", "-all", 1);
    setenv("WINEDLLOVERRIDES", "mscoree,mshtml=", 1);
    StartXvfb();
    ASSERT_FALSE(display_.empty()) << "Xvfb did not start";
    setenv("DISPLAY", display_.c_str(), 1);
    if (LogPixels() != kBaseLogPixels) {
      ASSERT_TRUE(SetLogPixels(LogPixels()));
    }
    desktop_ = std::make_unique<TProcess>(
        std::vector<std::string>{"wine", "explorer",
                                 "/desktop=shell," + std::to_string(kDesktopWidth) + "x" +
                                     std::to_string(kDesktopHeight)},
        dir_, false);
    Drive({"desktop", std::to_string(kDesktopWidth), std::to_string(kDesktopHeight), "30000"},
          milliseconds(40000));
  }

  void TearDown() override {
    // The prefix is shared: it goes back to the DPI every other test expects.
    if (LogPixels() != kBaseLogPixels) {
      EXPECT_TRUE(SetLogPixels(kBaseLogPixels));
    }
    TProcess({"wineserver", "-k"}, {}, false).Wait(milliseconds(20000));
    program_.reset();
    desktop_.reset();
    xvfb_.reset();
    std::error_code ignored;
    fs::permissions(dir_ / kSettingsFile, fs::perms::owner_write, fs::perm_options::add, ignored);
    fs::remove_all(dir_, ignored);
  }

  // Sets the DPI that Wine reports to the programs started after it.
  static bool SetLogPixels(int dpi) {
    return TProcess({"wine", "reg", "add", "HKCC\\Software\\Fonts", "/v", "LogPixels", "/t",
                     "REG_DWORD", "/d", std::to_string(dpi), "/f"},
                    {}, false)
               .Wait(milliseconds(30000)) == 0;
  }

  void StartXvfb() {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return;
    xvfb_ = std::make_unique<TProcess>(
        std::vector<std::string>{"Xvfb", "-displayfd", std::to_string(fds[1]), "-screen", "0",
                                 "1280x1024x24", "-nolisten", "tcp"},
        fs::path(), false, fds[1]);
    close(fds[1]);
    std::string number;
    pollfd p{fds[0], POLLIN, 0};
    char c = 0;
    while (poll(&p, 1, 20000) > 0 && read(fds[0], &c, 1) == 1 && c != '\n') number += c;
    close(fds[0]);
    if (!number.empty()) display_ = ":" + number;
  }

  // Runs the driver; a failure of it fails the test. Returns its output.
  // Every failure of the driver itself names its reason; a run that fails
  // without one is Wine failing to start it (seen on a loaded machine) and is
  // tried once more.
  std::string Drive(const std::vector<std::string>& args,
                    milliseconds timeout = milliseconds(20000)) {
    std::vector<std::string> argv{"wine", ZOR514_DRIVER};
    argv.insert(argv.end(), args.begin(), args.end());
    for (int attempt = 1;; ++attempt) {
      TProcess driver(argv, dir_, true);
      const std::optional<int> code = driver.Wait(timeout);
      const std::string errors = driver.Errors();
      if (code == 0) return driver.Output();
      if (attempt == 1 && code && errors.find("zor514drv:") == std::string::npos) {
        std::fprintf(stderr, "zor514drv %s exited with %d and no reason; once more\n",
                     args[0].c_str(), *code);
        continue;
      }
      ADD_FAILURE() << "zor514drv " << args[0] << " exited with "
                    << (code ? std::to_string(*code) : "nothing (timed out)") << ": " << errors
                    << driver.Output();
      return driver.Output();
    }
  }

  void StartProgram() {
    program_ =
        std::make_unique<TProcess>(std::vector<std::string>{"wine", ZOR514_EXE}, dir_, false);
  }
  void WaitForWindow() { Drive({"wait-window", "20000"}, milliseconds(30000)); }
  std::optional<int> ProgramExit(milliseconds timeout = milliseconds(20000)) {
    return program_->Wait(timeout);
  }
  bool ProgramRunning() { return !program_->Wait(milliseconds(0)); }

  // Starts the program and waits for its window; `minutes` gets the minute
  // read just before and just after, one of which the window must show.
  void StartAndWait(std::vector<int>* minutes = nullptr) {
    const int before = MinuteNow();
    StartProgram();
    WaitForWindow();
    if (minutes != nullptr) *minutes = {before, MinuteNow()};
  }

  std::vector<TLabel> Labels() {
    std::vector<TLabel> labels;
    std::istringstream lines(Drive({"labels"}));
    TLabel label;
    while (lines >> label.left >> label.top >> label.width >> label.height) {
      lines.get();
      std::getline(lines, label.text);
      labels.push_back(label);
    }
    return labels;
  }
  // The text of the label at (left, top) in the client area.
  std::string LabelAt(int left, int top) {
    for (const TLabel& label : Labels()) {
      if (label.left == left && label.top == top) return label.text;
    }
    return "<no label at " + std::to_string(left) + "," + std::to_string(top) + ">";
  }

  TGeometry Geometry() {
    TGeometry g;
    std::istringstream in(Drive({"geometry"}));
    int visible = 0;
    std::string app;
    in >> g.left >> g.top >> g.width >> g.height >> g.state >> visible >> app >> g.applicationState;
    g.visible = visible != 0;
    return g;
  }
  static std::string Placement(const TGeometry& g) {
    return std::to_string(g.left) + " " + std::to_string(g.top) + " " + std::to_string(g.width) +
           "x" + std::to_string(g.height) + " " + g.state;
  }

  TDialog Dialog() {
    TDialog dialog;
    std::istringstream lines(Drive({"dialog", "15000"}));
    std::string line;
    while (std::getline(lines, line)) {
      if (line.rfind("caption ", 0) == 0) dialog.caption = line.substr(8);
      if (line.rfind("text ", 0) == 0) dialog.text = line.substr(5);
      if (line.rfind("button ", 0) == 0) dialog.buttons.push_back(line.substr(7));
      if (line.rfind("textrect ", 0) == 0) {
        std::istringstream rect(line.substr(9));
        rect >> dialog.textRect.left >> dialog.textRect.top >> dialog.textRect.width >>
            dialog.textRect.height;
      }
    }
    return dialog;
  }

  // Waits (up to `ms`) until the driver's state has every one of `lines`, and
  // keeps them; a state that does not come fails the test, with the last one.
  std::string WaitState(const std::vector<std::string>& lines, int ms = 10000) {
    std::vector<std::string> args{"wait-state", std::to_string(ms)};
    args.insert(args.end(), lines.begin(), lines.end());
    return Drive(args, milliseconds(ms + 20000));
  }

  // The labels with their rectangles on the desktop.
  std::vector<TLabel> LabelsOnScreen() {
    std::vector<TLabel> labels;
    std::istringstream lines(Drive({"labels", "screen"}));
    TLabel label;
    while (lines >> label.left >> label.top >> label.width >> label.height) {
      lines.get();
      std::getline(lines, label.text);
      labels.push_back(label);
    }
    return labels;
  }

  // The desktop as a person sees it now: a screenshot of the whole display
  // (the Wine desktop stands at its top left corner), kept beside the test's
  // build as NAME.png.
  fs::path Screenshot(const std::string& name) {
    const fs::path shots = ZOR514_WINE_SHOTS;
    std::error_code ignored;
    fs::create_directories(shots, ignored);
    const fs::path file = shots / (name + ".png");
    TProcess shot({"import", "-window", "root", file.string()}, {}, false);
    EXPECT_EQ(shot.Wait(milliseconds(20000)), 0) << "no screenshot " << file;
    return file;
  }

  // The part `rect` (desktop coordinates) of screenshot `file`, in grey.
  static TGreyImage Crop(const fs::path& file, const TLabel& rect) {
    const std::string geometry = std::to_string(rect.width) + "x" + std::to_string(rect.height) +
                                 "+" + std::to_string(rect.left) + "+" + std::to_string(rect.top);
    TProcess convert({"convert", file.string(), "-crop", geometry, "+repage", "-colorspace", "Gray",
                      "-depth", "8", "-compress", "none", "pgm:-"},
                     {}, true);
    TGreyImage image;
    if (convert.Wait(milliseconds(20000)) != 0) return image;
    std::istringstream pgm(convert.Output());
    std::string magic;
    int maxValue = 0;
    pgm >> magic >> image.width >> image.height >> maxValue;
    if (magic != "P2" || maxValue <= 0) return TGreyImage{};
    image.pixels.resize(static_cast<std::size_t>(image.width * image.height));
    for (int& pixel : image.pixels) {
      pgm >> pixel;
      pixel = pixel * 255 / maxValue;
    }
    return image;
  }

  // Takes screenshots until `seen` is true of one (the window may still be
  // painting), for up to `ms`; returns whether it came.
  template <class F>
  bool WaitForScreen(const std::string& name, F seen, int ms = 10000) {
    const auto end = std::chrono::steady_clock::now() + milliseconds(ms);
    for (;;) {
      const fs::path shot = Screenshot(name);
      if (seen(shot)) return true;
      if (std::chrono::steady_clock::now() >= end) return false;
      std::this_thread::sleep_for(milliseconds(100));
    }
  }

  // Answers the dialog and waits until it has gone.
  void Answer(const std::string& answer) {
    Drive({"press", answer});
    Drive({"wait-no-dialog", "10000"});
  }

  void WriteSettings(const std::string& bytes) {
    std::ofstream(dir_ / kSettingsFile, std::ios::binary) << bytes;
  }
  std::string ReadSettings() {
    std::ifstream in(dir_ / kSettingsFile, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }
  bool SettingsExist() { return fs::exists(dir_ / kSettingsFile); }

  fs::path dir_;
  std::string display_;
  std::unique_ptr<TProcess> xvfb_;
  std::unique_ptr<TProcess> desktop_;
  std::unique_ptr<TProcess> program_;
};

inline int ShownMinute(const std::string& text, const std::vector<int>& minutes) {
  for (int minute : minutes) {
    if (text == std::to_string(minute)) return minute;
  }
  ADD_FAILURE() << "shown minute \"" << text << "\" is neither " << minutes[0] << " nor "
                << minutes[1];
  return -1;
}

}  // namespace wine_test
