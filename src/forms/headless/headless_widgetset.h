// The headless widget set: a window system without a screen, for tests.
//
// It implements the whole widget-set interface: one main window with labels,
// the error dialog and the event loop. A test plays the user and the window
// manager by scripting, before the program runs, what happens once the event
// loop starts (moves, resizes, minimise, maximise, restore, close requests,
// the end of the desktop session, looks at the screen) and how each error
// dialog is answered; afterwards it reads what a user would have seen.
//
// What it simulates: a minimum client size (smaller requests are enlarged
// and reported back, as a real window system does), a fixed maximised
// geometry, labels that measure their text at a fixed width per byte and
// remember which label each caption names. It never waits: an event loop
// that runs out of script, or a dialog with no answer scripted, aborts the
// process with a message.
//
// Every error dialog shown, every halt and every unexpected error logged at
// the window-system boundary (forms/boundary.h) is also written to stderr, so
// that tests of paths that end the process can check them from outside.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "forms/widgetset.h"

namespace forms::headless {

// The smallest client area the simulated window system allows.
inline constexpr TSize kMinimumClientSize{112, 27};
// Where a maximised window stands: its frame a few pixels beyond the edges of
// a 1920 x 1040 work area, its client area the work area below the caption.
inline constexpr TBounds kMaximizedBounds{-8, -8, 1920, 1017};
// Where the window system reports a minimised window.
inline constexpr TBounds kMinimizedBounds{-32000, -32000, 0, 0};
// Labels measure their caption at this width per byte and this height.
inline constexpr int kLabelCharWidth = 6;
inline constexpr int kLabelHeight = 16;

struct LabelView {
  int left = 0;
  int top = 0;
  TSize size;
  std::string caption;
  int labelFor = -1;  // index of the label this one is the caption of, or -1
};

struct WindowView {
  bool exists = false;   // the system window has been created and not yet destroyed
  bool visible = false;  // shown (also while minimised)
  std::string caption;
  TBounds bounds;  // while minimised: kMinimizedBounds
  TWindowState state = TWindowState::wsNormal;
  std::vector<LabelView> labels;  // in creation order
};

struct DialogView {
  std::string title;
  std::string text;
  bool errorIcon = false;
  std::vector<std::string> buttons;
  std::string defaultButton;
};

// How the user answers an error dialog.
enum class UserAnswer { OK, Cancel, Escape, CloseBox };

// A fresh screen: no window, nothing scripted, nothing seen yet.
void Reset();

// The executable path the program is told it runs from (for its title).
void SetExecutablePath(const std::string& path);

// The script, played in order by the event loop.
void Move(int left, int top);
void Resize(int width, int height);
void Minimize();
void Maximize();
void Restore();
void RequestClose();
// Ends the desktop session: the process ends without any close request.
void EndSession();
// Runs `look` at this point of the script, e.g. to check the screen.
void Look(std::function<void()> look);

// The answers to the error dialogs, in the order they are shown.
void Answer(UserAnswer answer);

// The application title the window system was initialised with.
const std::string& InitializedTitle();
// The names the program gave the window system for its windows and icon.
const TSystemNames& InitializedNames();
// The main window as it stands now (after it is destroyed: as it was last).
const WindowView& MainWindow();
// The main window at the moment it was first shown.
const WindowView& MainWindowAsShown();
// Every error dialog shown so far.
const std::vector<DialogView>& Dialogs();
// Times the event loop was started.
int RunCount();

}  // namespace forms::headless
