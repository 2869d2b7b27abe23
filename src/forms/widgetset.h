// The widget-set interface: what the class library needs from a window
// system. One implementation per window system, each in its own folder
// (win32/, gtk/, headless/) as the classes WidgetSet, WindowPeer and LabelPeer
// of forms::<folder>, in <folder>_widgetset.cpp; each also defines
// WidgetSet() below and LogUnexpected (boundary.h). The build links exactly
// one of them, and nothing outside that folder includes a window system's
// headers.
//
// Geometry everywhere: left/top are the screen position of the window's outer
// frame, width/height the size of its client area.
#pragma once

#include <memory>
#include <span>
#include <string>

namespace forms {

struct TBounds {
  int left = 0;
  int top = 0;
  int width = 0;
  int height = 0;
  friend bool operator==(const TBounds&, const TBounds&) = default;
};

struct TSize {
  int width = 0;
  int height = 0;
  friend bool operator==(const TSize&, const TSize&) = default;
};

enum class TWindowState { wsNormal, wsMinimized, wsMaximized };

enum class TDialogAnswer { daOK, daCancel };

// What a system window reports to the form that owns it. The widget set calls
// these from its event loop; they never throw, because the form catches every
// error at this boundary and shows it in the error dialog.
class IWindowEvents {
 public:
  // The window was moved, resized, minimised, maximised or restored. `bounds`
  // is the window's real geometry now (while minimised: whatever the window
  // system reports; the form keeps its pre-minimise values itself).
  virtual void BoundsChanged(const TBounds& bounds, TWindowState state) noexcept = 0;
  // A close was requested: title-bar button, system menu, Alt+F4, the taskbar
  // entry, a close message from another program. Ending the desktop session
  // is not a close request and must not call this.
  virtual void CloseRequested() noexcept = 0;

 protected:
  ~IWindowEvents() = default;
};

// A label: a native static text control that sizes itself to its caption and
// keeps its left/top (relative to the window's client area).
class ILabelPeer {
 public:
  virtual ~ILabelPeer() = default;
  virtual void SetCaption(const std::string& caption) = 0;
  // The label's size now that it has sized itself to its caption.
  virtual TSize Size() const = 0;
  // Makes this label the caption of `value` (a label of the same window), so
  // that assistive technology reads the two as one field: "caption: value".
  // A window system without such relations may ignore it.
  virtual void SetLabelFor(ILabelPeer& /*value*/) {}
};

// The system window of a form. Created invisible.
class IWindowPeer {
 public:
  virtual ~IWindowPeer() = default;
  virtual void SetCaption(const std::string& caption) = 0;
  // Places the frame at bounds.left/top with a client area of width x height
  // (never negative here; the form has already taken negatives as 0).
  virtual void SetBounds(const TBounds& bounds) = 0;
  virtual std::unique_ptr<ILabelPeer> CreateLabel(int left, int top,
                                                  const std::string& caption) = 0;
  // Makes the window visible at its bounds.
  virtual void Show() = 0;
};

// One size of an icon: tightly packed rows of non-premultiplied RGBA bytes.
struct TIconImage {
  int width;
  int height;
  const unsigned char* rgba;
};

// What the program tells the window system about itself, its windows and its
// icon: the Win32 widget set registers its two window classes under these
// names (another program finds the windows by them) and loads the ICON
// resource of that id from the executable; the GTK widget set shows the icon
// from its pixels. Each widget set ignores what it has no use for.
struct TSystemNames {
  std::string mainWindowClass;
  std::string applicationWindowClass;      // the hidden window that owns the taskbar entry
  int iconResource = 0;                    // 0: the system's default application icon
  std::span<const TIconImage> iconImages;  // the sizes a window manager shows; may be none
};

class IWidgetSet {
 public:
  virtual ~IWidgetSet() = default;
  // Full path of the running executable; the application title is its file
  // name without folder and extension.
  virtual std::string ExecutablePath() const = 0;
  // Initialises the window system (common controls, application icon, the
  // hidden application window that owns the taskbar entry on Windows).
  virtual void Initialize(const std::string& applicationTitle, const TSystemNames& names) = 0;
  // Creates the system window of the application's main form, invisible.
  virtual std::unique_ptr<IWindowPeer> CreateMainWindow(IWindowEvents& events,
                                                        const std::string& caption,
                                                        const TBounds& bounds) = 0;
  // Dispatches events until Terminate() is called.
  virtual void Run() = 0;
  virtual void Terminate() = 0;
  // The modal error dialog: error icon, `title` as its caption, `text` (CR
  // separated lines, shown as line breaks), buttons "&OK" (default) and
  // "Cancel"; Escape and the close box answer Cancel.
  virtual TDialogAnswer ShowErrorDialog(const std::string& title, const std::string& text) = 0;
  // Ends the process at once with `exitCode`: nothing else runs, nothing is saved.
  [[noreturn]] virtual void Halt(int exitCode) = 0;
};

// The widget set this program is linked with.
IWidgetSet& WidgetSet();

}  // namespace forms
