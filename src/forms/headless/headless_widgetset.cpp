// The headless widget set (see headless_widgetset.h).
#include "forms/headless/headless_widgetset.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <memory>
#include <string>
#include <system_error>
#include <utility>

#include "forms/boundary.h"

namespace forms::headless {
namespace {

// Aborts instead of throwing, so no handler in the program can swallow a broken script and let the
// run go on.
[[noreturn]] void Fail(const std::string& why) {
  std::fprintf(stderr, "headless widget set: %s\n", why.c_str());
  std::fflush(stderr);
  std::abort();
}

// CRs shown as \r, so that a dialog's text stays on one line of the log.
std::string Escaped(const std::string& text) {
  std::string out;
  for (const char c : text) {
    if (c == '\r') {
      out += "\\r";
    } else {
      out += c;
    }
  }
  return out;
}

// The width counts bytes, so a two-byte UTF-8 letter is two units wide; an empty caption has width
// 0 but the full height.
TSize MeasureLabel(const std::string& caption) {
  return {static_cast<int>(caption.size()) * kLabelCharWidth, kLabelHeight};
}

// Everything the simulated screen holds.
struct SimulatedScreen {
  std::string executablePath;
  std::string title;
  TSystemNames names;
  std::deque<std::function<void()>> script;
  std::deque<UserAnswer> answers;
  WindowView window;
  // A copy taken at the first Show; later moves and caption changes do not reach it.
  WindowView windowAsShown;
  bool shown = false;
  std::vector<DialogView> dialogs;
  // Not owned. Null until a main window is created and again once its peer is destroyed.
  IWindowEvents* events = nullptr;
  TBounds normalBounds;  // the window's place and size when not minimised or maximised
  // Written by Minimize and read by Restore, because the state itself then says only wsMinimized.
  bool maximizedBeforeMinimize = false;
  bool running = false;
  bool terminated = false;
  int runCount = 0;
};

SimulatedScreen& Screen() {
  static SimulatedScreen screen;
  return screen;
}

// Applies the window system's limits to a requested normal geometry.
TBounds Constrained(TBounds bounds) {
  // Limits only raise a size: a width of 0 becomes kMinimumClientSize.width, while left and top
  // pass unchanged.
  bounds.width = std::max(bounds.width, kMinimumClientSize.width);
  bounds.height = std::max(bounds.height, kMinimumClientSize.height);
  return bounds;
}

// Puts the window in `state` (with `normal` as its normal geometry) and tells
// its form, as the window system does after every change.
void Place(TWindowState state, const TBounds& normal) {
  SimulatedScreen& s = Screen();
  if (!s.window.exists) Fail("no window to move, resize, minimise, maximise or restore");
  // Stored in all three states, so that a later Restore finds the size even while the window shows
  // the maximised or minimised bounds.
  s.normalBounds = Constrained(normal);
  s.window.state = state;
  switch (state) {
    case TWindowState::wsNormal:
      s.window.bounds = s.normalBounds;
      break;
    case TWindowState::wsMaximized:
      s.window.bounds = kMaximizedBounds;
      break;
    case TWindowState::wsMinimized:
      s.window.bounds = kMinimizedBounds;
      break;
  }
  // Comes last, so the form's handler already sees the new state on the screen. For wsMinimized,
  // TForm records the state but not these bounds.
  if (s.events != nullptr) s.events->BoundsChanged(s.window.bounds, state);
}

class LabelPeer : public ILabelPeer {
 public:
  // An index rather than a pointer, since the label list may move its elements as it grows.
  explicit LabelPeer(std::size_t index) : index_(index) {}
  void SetCaption(const std::string& caption) override {
    LabelView& view = Screen().window.labels.at(index_);
    view.caption = caption;
    view.size = MeasureLabel(caption);
  }
  TSize Size() const override { return Screen().window.labels.at(index_).size; }
  void SetLabelFor(ILabelPeer& value) override {
    Screen().window.labels.at(index_).labelFor =
        static_cast<int>(dynamic_cast<LabelPeer&>(value).index_);
  }

 private:
  std::size_t index_;
};

class WindowPeer : public IWindowPeer {
 public:
  ~WindowPeer() override {
    SimulatedScreen& s = Screen();
    // Only these marks are cleared: caption, bounds and labels stay readable through MainWindow
    // after the form is gone, and a new main window may be created.
    s.window.exists = false;
    s.window.visible = false;
    s.events = nullptr;
  }
  void SetCaption(const std::string& caption) override { Screen().window.caption = caption; }
  void SetBounds(const TBounds& bounds) override {
    SimulatedScreen& s = Screen();
    // A minimised or maximised window takes a new normal geometry for later.
    if (s.window.state == TWindowState::wsNormal) {
      // Place reports back to the form while it is still in its setter; TForm::BoundsChanged only
      // stores the values, so this does not loop.
      Place(TWindowState::wsNormal, bounds);
    } else {
      s.normalBounds = Constrained(bounds);
    }
  }
  std::unique_ptr<ILabelPeer> CreateLabel(int left, int top, const std::string& caption) override {
    std::vector<LabelView>& labels = Screen().window.labels;
    // The -1 means that the label names no other label, until SetLabelFor stores an index there.
    labels.push_back({left, top, MeasureLabel(caption), caption, -1});
    return std::make_unique<LabelPeer>(labels.size() - 1);
  }
  void Show() override {
    SimulatedScreen& s = Screen();
    s.window.visible = true;
    if (!s.shown) {
      s.shown = true;
      s.windowAsShown = s.window;
    }
  }
};

class WidgetSet : public IWidgetSet {
 public:
  std::string ExecutablePath() const override {
    const SimulatedScreen& s = Screen();
    // A path given to SetExecutablePath wins; otherwise the process's own link is read, with a
    // fixed name if that fails.
    if (!s.executablePath.empty()) return s.executablePath;
    std::error_code error;
    const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
    return error ? std::string("ZOR514") : self.string();
  }

  void Initialize(const std::string& applicationTitle, const TSystemNames& names) override {
    Screen().title = applicationTitle;
    Screen().names = names;
  }

  std::unique_ptr<IWindowPeer> CreateMainWindow(IWindowEvents& events, const std::string& caption,
                                                const TBounds& bounds) override {
    SimulatedScreen& s = Screen();
    if (s.window.exists) Fail("a second main window was created");
    // Starts from an empty view, so labels of an earlier window are dropped and new indices begin
    // at 0 again.
    s.window = WindowView{};
    s.window.exists = true;
    s.window.caption = caption;
    s.window.bounds = Constrained(bounds);
    s.normalBounds = s.window.bounds;
    // Only the address is kept, so the form must outlive its peer, whose destructor clears it.
    s.events = &events;
    // A window system that enlarged the request says so, as after any change.
    if (!(s.window.bounds == bounds)) events.BoundsChanged(s.window.bounds, s.window.state);
    return std::make_unique<WindowPeer>();
  }

  void Run() override {
    SimulatedScreen& s = Screen();
    s.running = true;
    s.terminated = false;
    ++s.runCount;
    while (!s.terminated) {
      if (s.script.empty()) Fail("the event loop ran out of script before the application ended");
      // Taken off the queue before it runs, so a step that queues further steps or looks at the
      // script finds only what is still to come.
      std::function<void()> step = std::move(s.script.front());
      s.script.pop_front();
      step();
    }
    s.running = false;
    // The script must end exactly with the step that terminates the application. Terminate only
    // sets a flag, so that step still runs to its end.
    if (!s.script.empty()) Fail("the application ended with script left over");
  }

  void Terminate() override { Screen().terminated = true; }

  TDialogAnswer ShowErrorDialog(const std::string& title, const std::string& text) override {
    SimulatedScreen& s = Screen();
    // Recorded before an answer is looked for, with the CRs of the text kept; only the log line
    // shows them escaped.
    s.dialogs.push_back({title, text, true, {"&OK", "Cancel"}, "&OK"});
    std::fprintf(stderr, "headless widget set: error dialog \"%s\": %s\n", title.c_str(),
                 Escaped(text).c_str());
    std::fflush(stderr);
    if (s.answers.empty()) Fail("an error dialog was shown with no answer scripted");
    const UserAnswer answer = s.answers.front();
    s.answers.pop_front();
    return answer == UserAnswer::OK ? TDialogAnswer::daOK : TDialogAnswer::daCancel;
  }

  [[noreturn]] void Halt(int exitCode) override {
    std::fprintf(stderr, "headless widget set: halt %d\n", exitCode);
    std::fflush(stderr);
    // Skips destructors and exit handlers, and need not flush streams, hence the flush before it.
    std::_Exit(exitCode);
  }
};

// Queues a step without running it; a step's own checks, such as whether a window exists, are made
// when Run reaches it.
void Then(std::function<void()> step) { Screen().script.push_back(std::move(step)); }

}  // namespace

void Reset() {
  SimulatedScreen& s = Screen();
  if (s.running) Fail("Reset while the event loop runs");
  // Also drops the executable path, the script and the answers, so these are set after Reset, not
  // before.
  s = SimulatedScreen{};
}

void SetExecutablePath(const std::string& path) { Screen().executablePath = path; }

void Move(int left, int top) {
  Then([left, top] {
    // Read when the step runs, so earlier steps count: with sizes above the minimum, Resize(900,
    // 700) then Move(10, 20) gives 10, 20, 900, 700. Either one also returns a maximised or
    // minimised window to normal.
    const TBounds normal = Screen().normalBounds;
    Place(TWindowState::wsNormal, {left, top, normal.width, normal.height});
  });
}

void Resize(int width, int height) {
  Then([width, height] {
    const TBounds normal = Screen().normalBounds;
    Place(TWindowState::wsNormal, {normal.left, normal.top, width, height});
  });
}

void Minimize() {
  Then([] {
    SimulatedScreen& s = Screen();
    // Must come before Place, which overwrites the state.
    s.maximizedBeforeMinimize = s.window.state == TWindowState::wsMaximized;
    Place(TWindowState::wsMinimized, s.normalBounds);
  });
}

void Maximize() {
  Then([] { Place(TWindowState::wsMaximized, Screen().normalBounds); });
}

void Restore() {
  Then([] {
    SimulatedScreen& s = Screen();
    // Maximize, Minimize, Restore gives a maximised window again; a second Restore then finds
    // wsMaximized, not wsMinimized, and makes it normal.
    const bool maximized = s.window.state == TWindowState::wsMinimized && s.maximizedBeforeMinimize;
    Place(maximized ? TWindowState::wsMaximized : TWindowState::wsNormal, s.normalBounds);
  });
}

void RequestClose() {
  Then([] {
    SimulatedScreen& s = Screen();
    if (s.events == nullptr) Fail("no window to close");
    // The form may refuse with caNone; the loop then simply goes on to the next step.
    s.events->CloseRequested();
  });
}

void EndSession() {
  Then([] {
    std::fprintf(stderr, "headless widget set: desktop session ended\n");
    std::fflush(stderr);
    // Leaves in the middle of the script without a CloseRequested, so no close handler runs.
    std::_Exit(0);
  });
}

void Look(std::function<void()> look) { Then(std::move(look)); }

// Takes effect at once, not as a step: answers are used up in the order dialogs appear, and each
// must be queued before its dialog.
void Answer(UserAnswer answer) { Screen().answers.push_back(answer); }

const std::string& InitializedTitle() { return Screen().title; }
const TSystemNames& InitializedNames() { return Screen().names; }

const WindowView& MainWindow() { return Screen().window; }

const WindowView& MainWindowAsShown() { return Screen().windowAsShown; }

const std::vector<DialogView>& Dialogs() { return Screen().dialogs; }

// Counts loops started, as Run raises it before its first step.
int RunCount() { return Screen().runCount; }

}  // namespace forms::headless

namespace forms {

void LogUnexpected(const char* where, const char* what) noexcept {
  std::fprintf(stderr, "headless widget set: unexpected error in %s: %s\n", where, what);
  std::fflush(stderr);
}

// This object holds no data of its own; all state is in Screen(), so Reset renews everything
// without touching it.
IWidgetSet& WidgetSet() {
  static headless::WidgetSet widgetSet;
  return widgetSet;
}

}  // namespace forms
