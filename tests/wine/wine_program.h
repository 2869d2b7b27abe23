// The fixture of the tests that run ZOR514.exe itself on the Wine desktop:
// it starts the program, reads its window and its error dialog through the
// driver, answers the dialog, waits for the state a user sees, takes
// screenshots, and reads and writes the settings file.
#pragma once

#include <sys/inotify.h>

#include <cstdlib>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "support/bytes.h"
#include "wine_fixture.h"

namespace zor514_wine {

// The program the tests run: ZOR514.exe of the build, or the one that
// ZOR514_WINE_PROGRAM names (the same program as Windows runs its saves).
inline std::string ProgramExe() {
  const char* other = std::getenv("ZOR514_WINE_PROGRAM");
  return other != nullptr ? other : ZOR514_EXE;
}

// Each of the five writes of a close saves the whole file once.
inline constexpr int kSavesPerClose = static_cast<int>(support::kKeys.size());

// The error dialog's text for the two messages, as the driver prints it.
inline const std::string kCreateError =
    support::Printed(support::DialogText(support::kCannotCreate));
inline const std::string kOpenError = support::Printed(support::DialogText(support::kCannotOpen));

// A label (or the dialog's text) as the driver lists it: its rectangle and text.
struct TListedLabel {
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
  TListedLabel textRect;             // the text control on the desktop
};

// A screenshot's part in shades of grey, 0 (black) to 255 (white).
struct TGreyImage {
  int width = 0;
  int height = 0;
  std::vector<int> pixels;  // row by row
  bool Dark(int x, int y) const {
    return pixels[static_cast<std::size_t>(y) * static_cast<std::size_t>(width) +
                  static_cast<std::size_t>(x)] < 128;
  }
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

class WineTest : public WineDesktopTest {
 protected:
  void StartProgram() {
    program_ =
        std::make_unique<Process>(std::vector<std::string>{"wine", ProgramExe()}, Logged(dir_));
  }
  void WaitForWindow() { Drive({"wait-window", "20000"}, milliseconds(30000)); }
  std::optional<int> ProgramExit(milliseconds timeout = milliseconds(20000)) {
    return program_->Wait(timeout);
  }
  bool ProgramRunning() { return !program_->Wait(milliseconds(0)); }

  // Starts the program and waits for its window; `minutes` gets the minute
  // read just before and just after, one of which the window must show.
  void StartAndWait(std::vector<int>* minutes = nullptr) {
    const int before = support::MinuteNow();
    StartProgram();
    WaitForWindow();
    if (minutes != nullptr) *minutes = {before, support::MinuteNow()};
  }

  // The labels with their rectangles in the client area.
  std::vector<TListedLabel> Labels() { return ParseLabels(Drive({"labels"})); }
  // The same on the desktop.
  std::vector<TListedLabel> LabelsOnScreen() { return ParseLabels(Drive({"labels", "screen"})); }
  // The driver's lines "LEFT TOP WIDTH HEIGHT TEXT".
  static std::vector<TListedLabel> ParseLabels(const std::string& listing) {
    std::vector<TListedLabel> labels;
    std::istringstream lines(listing);
    TListedLabel label;
    while (lines >> label.left >> label.top >> label.width >> label.height) {
      lines.get();
      std::getline(lines, label.text);
      labels.push_back(label);
    }
    return labels;
  }
  // The text of the label at (left, top) in the client area.
  std::string LabelAt(int left, int top) {
    for (const TListedLabel& label : Labels()) {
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

  // The desktop as a person sees it now: a screenshot of the whole display
  // (the Wine desktop stands at its top left corner), kept beside the test's
  // build as NAME.png.
  fs::path Screenshot(const std::string& name) {
    const fs::path shots = ZOR514_WINE_SHOTS;
    std::error_code ignored;
    fs::create_directories(shots, ignored);
    fs::path file = shots / (name + ".png");
    EXPECT_TRUE(display_->ScreenshotTo(file.string())) << "no screenshot " << file;
    return file;
  }

  // The part `rect` (desktop coordinates) of screenshot `file`, in grey.
  static TGreyImage Crop(const fs::path& file, const TListedLabel& rect) {
    const std::string geometry = std::to_string(rect.width) + "x" + std::to_string(rect.height) +
                                 "+" + std::to_string(rect.left) + "+" + std::to_string(rect.top);
    const support::ToolResult convert =
        support::RunTool({"convert", file.string(), "-crop", geometry, "+repage", "-colorspace",
                          "Gray", "-depth", "8", "-compress", "none", "pgm:-"});
    TGreyImage image;
    if (convert.exitCode != 0) return image;
    std::istringstream pgm(convert.out);
    std::string magic;
    int maxValue = 0;
    pgm >> magic >> image.width >> image.height >> maxValue;
    if (magic != "P2" || maxValue <= 0) return TGreyImage{};
    image.pixels.resize(static_cast<std::size_t>(image.width) *
                        static_cast<std::size_t>(image.height));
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

  void WriteSettings(const std::string& bytes) { support::WriteBytes(dir_ / kSettingsFile, bytes); }
  std::string ReadSettings() { return support::ReadBytes(dir_ / kSettingsFile); }
  bool SettingsExist() { return fs::exists(dir_ / kSettingsFile); }
};

inline int ShownMinute(const std::string& text, const std::vector<int>& minutes) {
  for (int minute : minutes) {
    if (text == std::to_string(minute)) return minute;
  }
  ADD_FAILURE() << "shown minute \"" << text << "\" is neither " << minutes[0] << " nor "
                << minutes[1];
  return -1;
}

}  // namespace zor514_wine
