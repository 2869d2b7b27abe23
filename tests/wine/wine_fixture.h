// The Wine desktop that every end-to-end test of ZOR514.exe runs on: a child
// process type, the settings file as a close writes it, and the fixture that
// gives each test its own Xvfb, a Wine virtual desktop in the suite's prefix,
// a scratch working directory and the Win32 driver zor514drv.exe.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace zor514_wine {

namespace fs = std::filesystem;
using std::chrono::milliseconds;

constexpr char kSettingsFile[] = "ZOR514ini.txt";
constexpr int kDesktopWidth = 1024;
constexpr int kDesktopHeight = 768;
// The DPI of a fresh Wine prefix, and of Windows for a program that declares
// no DPI awareness.
constexpr int kBaseLogPixels = 96;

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

class WineDesktopTest : public ::testing::Test {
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

  fs::path dir_;
  std::string display_;
  std::unique_ptr<TProcess> xvfb_;
  std::unique_ptr<TProcess> desktop_;
  std::unique_ptr<TProcess> program_;
};

}  // namespace zor514_wine
