// The Win32 widget set: plain user32, gdi32 and comctl32 through the
// wide-character API (UTF-8 in our strings, UTF-16 at the boundary).
//
// Supports:
// - the main window: a sizeable frame (WS_OVERLAPPEDWINDOW, no menu) placed
//   exactly at its left/top with a client area of width x height; every move,
//   resize, minimise, maximise and restore is reported to the form;
// - labels: STATIC controls in the desktop's message font at its 96-DPI size
//   (as Windows shows a program that declares no DPI awareness), each sized
//   to its text; a caption comes just before the value it labels in the
//   window's child order (the order a screen reader's object navigation and
//   a static control's use as the next control's name follow), whatever
//   order they were created in;
// - the hidden application window: titled with the application title, it
//   owns the main window and carries the taskbar entry; minimising the main
//   window hides it and minimises the application window, restoring that
//   shows the main window again where it was. It never stays the active
//   window while the main window or the error dialog is on the screen: an
//   activation (taskbar, task switcher, another program) is passed on to
//   that window, with the keyboard focus;
// - close requests from the title bar, the system menu, Alt+F4, a WM_CLOSE
//   from another program and the taskbar entry (WM_CLOSE to the application
//   window), all ending in IWindowEvents::CloseRequested; ending the Windows
//   session requests no close. Terminate() ends a menu or move/size loop
//   that is running, so the event loop returns also when the close came
//   from inside one;
// - the modal error dialog (errordialog.cpp);
// - the application icon: the executable's ICON resource that the program
//   names, on both windows and the taskbar entry; the two window classes go by
//   the names the program gives (TSystemNames).
// Not supported: other top-level windows, menus, other controls.
//
// Each window procedure only dispatches: one named handler per message. A
// window reaches the object it belongs to through the pointer it was created
// with (kept in GWLP_USERDATA). No C++ exception leaves a window procedure:
// one that escapes a handler is written to the debugger's output
// (OutputDebugStringW) and to stderr, and the message is answered as handled.

#include <windows.h>
// The common controls header needs the Windows types first.
#include <commctrl.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <memory>
#include <string>

#include "forms/boundary.h"
#include "forms/widgetset.h"
#include "forms/win32/dpi.h"
#include "forms/win32/errordialog.h"
#include "forms/win32/text.h"
#include "rtl/errors.h"

namespace forms::win32 {
namespace {

constexpr DWORD kMainStyle = WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN;
constexpr DWORD kMainExStyle = 0;
// Posted to the application window when it has become active while the user
// has another window of ours to work with, to pass the activation on to it.
constexpr UINT kPassActivation = WM_APP + 1;

// The object a window of ours belongs to: given to CreateWindowExW as the
// creation parameter, kept in GWLP_USERDATA from WM_NCCREATE on. Null for
// the few messages before WM_NCCREATE and after the object let go.
template <class Owner>
Owner* OwnerOf(HWND hwnd, UINT message, LPARAM lParam) {
  if (message == WM_NCCREATE) {
    auto* owner =
        static_cast<Owner*>(reinterpret_cast<const CREATESTRUCTW*>(lParam)->lpCreateParams);
    SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(owner));
    return owner;
  }
  return reinterpret_cast<Owner*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
}

// The session may end: nothing is recorded, and no close is requested.
LRESULT OnQueryEndSession() { return TRUE; }
LRESULT OnEndSession() { return 0; }

class WidgetSet;

class LabelPeer final : public ILabelPeer {
 public:
  // Created at the size of its text, so that it is not resized at once.
  LabelPeer(HWND parent, HFONT font, int left, int top, const std::string& caption) : font_(font) {
    const std::wstring text = Widen(caption);
    const SIZE size = TextSize(parent, text);
    hwnd_ = CreateWindowExW(0, L"STATIC", text.c_str(),
                            WS_CHILD | WS_VISIBLE | SS_LEFT | SS_NOPREFIX, left, top, size.cx,
                            size.cy, parent, nullptr, GetModuleHandleW(nullptr), nullptr);
    if (hwnd_ == nullptr) throw Exception("Unable to create a label");
    SendMessageW(hwnd_, WM_SETFONT, reinterpret_cast<WPARAM>(font_), FALSE);
  }
  ~LabelPeer() override {
    if (hwnd_ != nullptr) DestroyWindow(hwnd_);
  }
  LabelPeer(const LabelPeer&) = delete;
  LabelPeer& operator=(const LabelPeer&) = delete;

  void SetCaption(const std::string& caption) override {
    SetWindowTextW(hwnd_, Widen(caption).c_str());
    FitToText();
  }

  TSize Size() const override {
    RECT rect{};
    GetWindowRect(hwnd_, &rect);
    return TSize{rect.right - rect.left, rect.bottom - rect.top};
  }

  // Puts this caption just before `value` in the child order (the Z order of
  // the window's children, which do not overlap: nothing on the screen
  // changes).
  void SetLabelFor(ILabelPeer& value) override {
    HWND valueWindow = dynamic_cast<LabelPeer&>(value).hwnd_;
    HWND before = GetWindow(valueWindow, GW_HWNDPREV);
    if (before == hwnd_) return;
    SetWindowPos(hwnd_, before != nullptr ? before : HWND_TOP, 0, 0, 0, 0,
                 SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE | SWP_NOOWNERZORDER);
  }

 private:
  // The size `text` takes in the label's font (one line high when empty), as
  // drawn on `window`.
  SIZE TextSize(HWND window, const std::wstring& text) const {
    HDC dc = GetDC(window);
    HGDIOBJ old = SelectObject(dc, font_);
    RECT rect{0, 0, 0, 0};
    if (text.empty()) {
      TEXTMETRICW metrics{};
      GetTextMetricsW(dc, &metrics);
      rect.bottom = metrics.tmHeight;
    } else {
      DrawTextW(dc, text.c_str(), static_cast<int>(text.size()), &rect,
                DT_CALCRECT | DT_NOPREFIX | DT_EXPANDTABS);
    }
    SelectObject(dc, old);
    ReleaseDC(window, dc);
    return SIZE{rect.right, rect.bottom};
  }

  // Resizes the control to its text, keeping its left and top.
  void FitToText() {
    const int length = GetWindowTextLengthW(hwnd_);
    std::wstring text(static_cast<std::size_t>(length) + 1, L'\0');
    GetWindowTextW(hwnd_, text.data(), length + 1);
    text.resize(static_cast<std::size_t>(length));
    const SIZE size = TextSize(hwnd_, text);
    SetWindowPos(hwnd_, nullptr, 0, 0, size.cx, size.cy,
                 SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
  }

  HWND hwnd_ = nullptr;
  HFONT font_;
};

class WindowPeer final : public IWindowPeer {
 public:
  WindowPeer(WidgetSet& owner, IWindowEvents& events, HFONT font, const std::string& caption,
             const TBounds& bounds);
  ~WindowPeer() override;
  WindowPeer(const WindowPeer&) = delete;
  WindowPeer& operator=(const WindowPeer&) = delete;

  void SetCaption(const std::string& caption) override {
    SetWindowTextW(hwnd_, Widen(caption).c_str());
  }

  void SetBounds(const TBounds& bounds) override {
    const SIZE frame = FrameSize(bounds.width, bounds.height);
    SetWindowPos(hwnd_, nullptr, bounds.left, bounds.top, frame.cx, frame.cy,
                 SWP_NOZORDER | SWP_NOOWNERZORDER | SWP_NOACTIVATE);
  }

  std::unique_ptr<ILabelPeer> CreateLabel(int left, int top, const std::string& caption) override {
    return std::make_unique<LabelPeer>(hwnd_, font_, left, top, caption);
  }

  void Show() override;

  HWND Handle() const { return hwnd_; }
  // On the screen: visible and not minimised to the taskbar entry.
  bool Shown() const { return hwnd_ != nullptr && !minimizedToTaskbar_ && IsWindowVisible(hwnd_); }

  // A close request from any route (WM_CLOSE here or to the application
  // window); refused while the error dialog is open, which the user has to
  // answer first.
  void OnClose();
  // Hides the window and minimises the application window in its place.
  void MinimizeToTaskbar();
  // Shows the window again after MinimizeToTaskbar, at its previous place.
  void RestoreFromTaskbar();

  static LRESULT CALLBACK WindowProc(HWND hwnd, UINT message, WPARAM wParam,
                                     LPARAM lParam) noexcept;

 private:
  LRESULT Dispatch(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
  // The window's messages, one handler each.
  LRESULT OnNcCreate(HWND hwnd, WPARAM wParam, LPARAM lParam);
  LRESULT OnNcDestroy(WPARAM wParam, LPARAM lParam);
  LRESULT OnSysCommand(WPARAM wParam, LPARAM lParam);
  LRESULT OnWindowPosChanged(WPARAM wParam, LPARAM lParam);
  LRESULT OnMove(WPARAM wParam, LPARAM lParam);
  LRESULT OnSize(WPARAM wParam, LPARAM lParam);

  // Tells the form the window's real geometry when it has changed.
  void ReportBounds();

  // The outer size of a window of this style with a client area of width x height.
  // Computed in 64 bits and capped, so that a huge recorded size asks for the
  // largest window instead of wrapping round to a negative one.
  static SIZE FrameSize(int width, int height) {
    RECT border{0, 0, 0, 0};
    AdjustWindowRectEx(&border, kMainStyle, FALSE, kMainExStyle);
    const auto outer = [](int client, LONG low, LONG high) {
      const long long size = static_cast<long long>(client) + high - low;
      return static_cast<LONG>(std::min<long long>(size, INT_MAX));
    };
    return SIZE{outer(width, border.left, border.right), outer(height, border.top, border.bottom)};
  }

  // Creates the system window where it is to stand, in one step.
  void Create(const std::string& caption, const TBounds& bounds);

  WidgetSet& owner_;
  IWindowEvents& events_;
  HFONT font_;
  HWND hwnd_ = nullptr;
  bool created_ = false;
  bool minimizedToTaskbar_ = false;
  bool reported_ = false;
  TBounds lastBounds_;
  TWindowState lastState_ = TWindowState::wsNormal;
};

class WidgetSet final : public IWidgetSet {
 public:
  std::string ExecutablePath() const override {
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
      const DWORD length =
          GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
      if (length == 0) return {};
      if (length < path.size()) {
        path.resize(length);
        return Narrow(path);
      }
      path.resize(path.size() * 2);
    }
  }

  void Initialize(const std::string& applicationTitle, const TSystemNames& names) override {
    // Only the standard classes (the static text of the labels): registering
    // the other common-control classes costs start-up time for nothing.
    INITCOMMONCONTROLSEX controls{sizeof controls, ICC_STANDARD_CLASSES};
    InitCommonControlsEx(&controls);
    title_ = Widen(applicationTitle);
    mainClass_ = Widen(names.mainWindowClass);
    applicationClass_ = Widen(names.applicationWindowClass);
    LoadMessageFont();
    LoadIcons(names.iconResource);
    RegisterClasses();
    CreateApplicationWindow();
  }

  std::unique_ptr<IWindowPeer> CreateMainWindow(IWindowEvents& events, const std::string& caption,
                                                const TBounds& bounds) override {
    auto window = std::make_unique<WindowPeer>(*this, events, font_, caption, bounds);
    main_ = window.get();
    return window;
  }

  void Run() override {
    MSG message{};
    while (!terminated_ && GetMessageW(&message, nullptr, 0, 0) > 0) {
      TranslateMessage(&message);
      DispatchMessageW(&message);
    }
  }

  void Terminate() override {
    terminated_ = true;
    // The close may have come from inside a modal loop of the window system:
    // a menu's (the system menu, menu mode after Alt or Alt+Space) or a move
    // or size loop's. Cancelling them lets control come back to Run(), which
    // then returns; WM_QUIT wakes it should it be waiting.
    EndMenu();
    HWND main = main_ != nullptr ? main_->Handle() : nullptr;
    for (HWND window : {main, application_}) {
      if (window != nullptr) SendMessageW(window, WM_CANCELMODE, 0, 0);
    }
    // The windows go once Run() has returned, the labels first: hidden now,
    // as destroying it would hide it, the main window is not drawn again as
    // each label leaves it.
    if (main != nullptr) {
      SetWindowPos(main, nullptr, 0, 0, 0, 0,
                   SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE | SWP_HIDEWINDOW);
    }
    PostQuitMessage(0);
  }

  TDialogAnswer ShowErrorDialog(const std::string& title, const std::string& text) override {
    ShowApplicationWindow();  // a dialog before the main window has the taskbar entry too
    HWND owner = application_;
    if (main_ != nullptr && IsWindowVisible(main_->Handle())) owner = main_->Handle();
    HWND outer = dialog_;
    ++openDialogs_;
    const int answer = win32::ShowErrorDialog(owner, font_, Widen(title), Widen(text), &dialog_);
    --openDialogs_;
    dialog_ = outer;
    return answer == IDOK ? TDialogAnswer::daOK : TDialogAnswer::daCancel;
  }

  [[noreturn]] void Halt(int exitCode) override { ExitProcess(static_cast<UINT>(exitCode)); }

  // Called by a main window that goes away.
  void WindowGone(const WindowPeer* window) {
    if (main_ == window) main_ = nullptr;
  }
  bool DialogOpen() const { return openDialogs_ > 0; }
  HWND ApplicationWindow() const { return application_; }
  const wchar_t* MainClass() const { return mainClass_.c_str(); }
  // Shows the application window (the taskbar entry) if it is not shown yet.
  void ShowApplicationWindow() {
    if (application_ == nullptr || IsWindowVisible(application_)) return;
    SetWindowPos(application_, nullptr, applicationPlace_.x, applicationPlace_.y, 0, 0,
                 SWP_NOZORDER | SWP_NOACTIVATE | SWP_SHOWWINDOW);
  }

 private:
  static LRESULT CALLBACK ApplicationProc(HWND hwnd, UINT message, WPARAM wParam,
                                          LPARAM lParam) noexcept;
  LRESULT DispatchApplication(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
  // The application window's messages, one handler each.
  void OnApplicationClose();
  void OnApplicationSize(WPARAM kind);
  LRESULT OnApplicationActivate(WPARAM wParam, LPARAM lParam);
  void OnPassActivation();
  void OnApplicationGetMinMaxInfo(LPARAM lParam);

  // The window that takes the activation in the application window's place:
  // the error dialog while one is open, else the main window while it is on
  // the screen; null while neither is (the main window minimised to the
  // taskbar entry, which then is the active window, as on Windows).
  HWND ActivationTarget() const {
    if (dialog_ != nullptr && IsWindowVisible(dialog_)) return dialog_;
    if (main_ != nullptr && main_->Shown()) return main_->Handle();
    return nullptr;
  }

  void LoadMessageFont() {
    const LOGFONTW font = MessageFontAt96Dpi();
    font_ = CreateFontIndirectW(&font);
    if (font_ == nullptr) font_ = static_cast<HFONT>(GetStockObject(DEFAULT_GUI_FONT));
  }

  void LoadIcons(int resource) {
    HINSTANCE instance = GetModuleHandleW(nullptr);
    const auto load = [instance, resource](int width, int height) {
      auto* icon = resource == 0
                       ? nullptr
                       : static_cast<HICON>(LoadImageW(instance, MAKEINTRESOURCEW(resource),
                                                       IMAGE_ICON, width, height, LR_DEFAULTCOLOR));
      return icon != nullptr ? icon : LoadIconW(nullptr, IDI_APPLICATION);
    };
    bigIcon_ = load(GetSystemMetrics(SM_CXICON), GetSystemMetrics(SM_CYICON));
    smallIcon_ = load(GetSystemMetrics(SM_CXSMICON), GetSystemMetrics(SM_CYSMICON));
  }

  void RegisterClasses() {
    WNDCLASSEXW windowClass{};
    windowClass.cbSize = sizeof windowClass;
    windowClass.lpfnWndProc = WindowPeer::WindowProc;
    windowClass.hInstance = GetModuleHandleW(nullptr);
    windowClass.hIcon = bigIcon_;
    windowClass.hIconSm = smallIcon_;
    windowClass.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    windowClass.hbrBackground = reinterpret_cast<HBRUSH>(static_cast<INT_PTR>(COLOR_BTNFACE + 1));
    windowClass.lpszClassName = mainClass_.c_str();
    RegisterClassExW(&windowClass);
    windowClass.lpfnWndProc = ApplicationProc;
    windowClass.lpszClassName = applicationClass_.c_str();
    RegisterClassExW(&windowClass);
  }

  // A visible window without size: Windows gives it the taskbar button, and
  // the main window it owns gets none. Created here, shown only once the
  // main window (or an error dialog) is: the first map of the main window
  // does not wait for it.
  void CreateApplicationWindow() {
    applicationPlace_ = POINT{GetSystemMetrics(SM_CXSCREEN) / 2, GetSystemMetrics(SM_CYSCREEN) / 2};
    application_ = CreateWindowExW(
        0, applicationClass_.c_str(), title_.c_str(),
        WS_POPUP | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX | WS_CLIPSIBLINGS, applicationPlace_.x,
        applicationPlace_.y, 0, 0, nullptr, nullptr, GetModuleHandleW(nullptr), this);
  }

  std::wstring title_;
  std::wstring mainClass_;
  std::wstring applicationClass_;
  HFONT font_ = nullptr;
  HICON bigIcon_ = nullptr;
  HICON smallIcon_ = nullptr;
  HWND application_ = nullptr;
  POINT applicationPlace_{0, 0};
  WindowPeer* main_ = nullptr;
  HWND dialog_ = nullptr;  // the error dialog while it is on the screen
  int openDialogs_ = 0;
  bool terminated_ = false;
};

LRESULT CALLBACK WidgetSet::ApplicationProc(HWND hwnd, UINT message, WPARAM wParam,
                                            LPARAM lParam) noexcept {
  return AtBoundary("the application window's procedure", LRESULT{0}, [&] {
    WidgetSet* widgetSet = OwnerOf<WidgetSet>(hwnd, message, lParam);
    if (widgetSet == nullptr) return DefWindowProcW(hwnd, message, wParam, lParam);
    return widgetSet->DispatchApplication(hwnd, message, wParam, lParam);
  });
}

LRESULT WidgetSet::DispatchApplication(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_CLOSE:  // Close on the taskbar entry
      OnApplicationClose();
      return 0;
    case WM_SIZE:  // minimised or restored from the taskbar
      OnApplicationSize(wParam);
      return 0;
    case WM_ACTIVATE:
      return OnApplicationActivate(wParam, lParam);
    case kPassActivation:
      OnPassActivation();
      return 0;
    case WM_GETMINMAXINFO:
      OnApplicationGetMinMaxInfo(lParam);
      return 0;
    case WM_QUERYENDSESSION:
      return OnQueryEndSession();
    case WM_ENDSESSION:
      return OnEndSession();
    default:
      return DefWindowProcW(hwnd, message, wParam, lParam);
  }
}

void WidgetSet::OnApplicationClose() {
  if (main_ != nullptr) main_->OnClose();
}

void WidgetSet::OnApplicationSize(WPARAM kind) {
  if (main_ != nullptr && kind == SIZE_MINIMIZED) main_->MinimizeToTaskbar();
  if (main_ != nullptr && kind == SIZE_RESTORED) main_->RestoreFromTaskbar();
}

// Activated while the user has a window of ours on the screen: it gets the
// activation instead, once this activation has run its course. The posted
// message comes before any input the user types after it. The application
// window takes the focus only when it stays the active window.
LRESULT WidgetSet::OnApplicationActivate(WPARAM wParam, LPARAM lParam) {
  if (LOWORD(wParam) == WA_INACTIVE || ActivationTarget() == nullptr) {
    return DefWindowProcW(application_, WM_ACTIVATE, wParam, lParam);
  }
  PostMessageW(application_, kPassActivation, 0, 0);
  return 0;
}

void WidgetSet::OnPassActivation() {
  HWND target = ActivationTarget();
  // Only while the application window is still the active window: the user
  // may have gone on to another program meanwhile.
  if (target != nullptr && GetForegroundWindow() == application_) SetForegroundWindow(target);
}

// Lets the application window keep its zero size.
void WidgetSet::OnApplicationGetMinMaxInfo(LPARAM lParam) {
  reinterpret_cast<MINMAXINFO*>(lParam)->ptMinTrackSize = POINT{0, 0};
}

WindowPeer::WindowPeer(WidgetSet& owner, IWindowEvents& events, HFONT font,
                       const std::string& caption, const TBounds& bounds)
    : owner_(owner), events_(events), font_(font) {
  Create(caption, bounds);
  created_ = true;
  ReportBounds();
}

WindowPeer::~WindowPeer() {
  owner_.WindowGone(this);
  if (hwnd_ == nullptr) return;
  SetWindowLongPtrW(hwnd_, GWLP_USERDATA, 0);
  DestroyWindow(hwnd_);
}

// A left of INT_MIN (CW_USEDEFAULT) would mean "let the system choose" to
// CreateWindowExW, and any left and top are valid places for this window:
// that one it is created elsewhere and then placed.
void WindowPeer::Create(const std::string& caption, const TBounds& bounds) {
  const bool placeNow = bounds.left != CW_USEDEFAULT;
  const SIZE frame = placeNow ? FrameSize(bounds.width, bounds.height) : SIZE{0, 0};
  CreateWindowExW(kMainExStyle, owner_.MainClass(), Widen(caption).c_str(), kMainStyle,
                  placeNow ? bounds.left : 0, placeNow ? bounds.top : 0, frame.cx, frame.cy,
                  owner_.ApplicationWindow(), nullptr, GetModuleHandleW(nullptr), this);
  if (hwnd_ == nullptr) throw Exception("Unable to create the main window");
  if (!placeNow) SetBounds(bounds);
}

// The application window is shown first: a taskbar that takes note of
// windows when the activation changes (Wine's does) then gives it its button
// as the main window becomes active.
void WindowPeer::Show() {
  owner_.ShowApplicationWindow();
  ShowWindow(hwnd_, SW_SHOWNORMAL);
  UpdateWindow(hwnd_);
  SetForegroundWindow(hwnd_);
}

void WindowPeer::MinimizeToTaskbar() {
  if (minimizedToTaskbar_) return;
  minimizedToTaskbar_ = true;
  ReportBounds();
  ShowWindow(hwnd_, SW_HIDE);
  ShowWindow(owner_.ApplicationWindow(), SW_MINIMIZE);
}

void WindowPeer::RestoreFromTaskbar() {
  if (!minimizedToTaskbar_) return;
  minimizedToTaskbar_ = false;
  HWND application = owner_.ApplicationWindow();
  if (IsIconic(application)) ShowWindow(application, SW_RESTORE);
  // A window minimised by another route is still iconic under its hiding.
  ShowWindow(hwnd_, IsIconic(hwnd_) ? SW_RESTORE : SW_SHOW);
  SetForegroundWindow(hwnd_);
  ReportBounds();
}

void WindowPeer::ReportBounds() {
  if (!created_) return;
  RECT frame{};
  RECT client{};
  GetWindowRect(hwnd_, &frame);
  GetClientRect(hwnd_, &client);
  TWindowState state = TWindowState::wsNormal;
  if (minimizedToTaskbar_ || IsIconic(hwnd_)) {
    state = TWindowState::wsMinimized;
  } else if (IsZoomed(hwnd_)) {
    state = TWindowState::wsMaximized;
  }
  const TBounds bounds{frame.left, frame.top, client.right, client.bottom};
  if (reported_ && bounds == lastBounds_ && state == lastState_) return;
  reported_ = true;
  lastBounds_ = bounds;
  lastState_ = state;
  events_.BoundsChanged(bounds, state);
}

LRESULT CALLBACK WindowPeer::WindowProc(HWND hwnd, UINT message, WPARAM wParam,
                                        LPARAM lParam) noexcept {
  return AtBoundary("the main window's procedure", LRESULT{0}, [&] {
    WindowPeer* window = OwnerOf<WindowPeer>(hwnd, message, lParam);
    if (window == nullptr) return DefWindowProcW(hwnd, message, wParam, lParam);
    return window->Dispatch(hwnd, message, wParam, lParam);
  });
}

LRESULT WindowPeer::Dispatch(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_NCCREATE:
      return OnNcCreate(hwnd, wParam, lParam);
    case WM_NCDESTROY:
      return OnNcDestroy(wParam, lParam);
    case WM_CLOSE:  // title-bar button, system menu, Alt+F4, another program
      OnClose();
      return 0;
    case WM_SYSCOMMAND:
      return OnSysCommand(wParam, lParam);
    case WM_WINDOWPOSCHANGED:
      return OnWindowPosChanged(wParam, lParam);
    case WM_MOVE:
      return OnMove(wParam, lParam);
    case WM_SIZE:
      return OnSize(wParam, lParam);
    case WM_QUERYENDSESSION:
      return OnQueryEndSession();
    case WM_ENDSESSION:
      return OnEndSession();
    default:
      return DefWindowProcW(hwnd_, message, wParam, lParam);
  }
}

// The window's handle is known from here on, also to the messages that come
// before CreateWindowExW returns.
LRESULT WindowPeer::OnNcCreate(HWND hwnd, WPARAM wParam, LPARAM lParam) {
  hwnd_ = hwnd;
  return DefWindowProcW(hwnd_, WM_NCCREATE, wParam, lParam);
}

// The window is gone (destroyed by the system, not by this object): nothing
// refers to it any more.
LRESULT WindowPeer::OnNcDestroy(WPARAM wParam, LPARAM lParam) {
  HWND hwnd = hwnd_;
  SetWindowLongPtrW(hwnd, GWLP_USERDATA, 0);
  owner_.WindowGone(this);
  hwnd_ = nullptr;
  return DefWindowProcW(hwnd, WM_NCDESTROY, wParam, lParam);
}

void WindowPeer::OnClose() {
  if (owner_.DialogOpen()) return;
  events_.CloseRequested();
}

LRESULT WindowPeer::OnSysCommand(WPARAM wParam, LPARAM lParam) {
  switch (wParam & 0xFFF0) {
    case SC_MINIMIZE:
      MinimizeToTaskbar();
      return 0;
    case SC_RESTORE:
      if (minimizedToTaskbar_) {
        RestoreFromTaskbar();
        return 0;
      }
      break;
    default:
      break;
  }
  return DefWindowProcW(hwnd_, WM_SYSCOMMAND, wParam, lParam);
}

// Moved, resized or shown in another state; the system's own handling (which
// sends WM_MOVE and WM_SIZE) comes first.
LRESULT WindowPeer::OnWindowPosChanged(WPARAM wParam, LPARAM lParam) {
  const LRESULT result = DefWindowProcW(hwnd_, WM_WINDOWPOSCHANGED, wParam, lParam);
  ReportBounds();
  return result;
}

LRESULT WindowPeer::OnMove(WPARAM wParam, LPARAM lParam) {
  const LRESULT result = DefWindowProcW(hwnd_, WM_MOVE, wParam, lParam);
  ReportBounds();
  return result;
}

// Minimised by another route than the system menu (another program's
// ShowWindow, a shortcut's "Run: Minimised"): to the taskbar entry too.
LRESULT WindowPeer::OnSize(WPARAM wParam, LPARAM lParam) {
  const LRESULT result = DefWindowProcW(hwnd_, WM_SIZE, wParam, lParam);
  if (wParam == SIZE_MINIMIZED && !minimizedToTaskbar_) {
    MinimizeToTaskbar();
  } else {
    ReportBounds();
  }
  return result;
}

}  // namespace
}  // namespace forms::win32

namespace forms {

// The debugger's output is where a Windows program without a console logs;
// stderr too, for a run from a console or under Wine. Written through fixed
// buffers: nothing here may fail for want of memory.
void LogUnexpected(const char* where, const char* what) noexcept {
  char line[1024];
  std::snprintf(line, sizeof line, "unexpected error in %s: %s\n", where, what);
  wchar_t wide[1024];
  if (MultiByteToWideChar(CP_UTF8, 0, line, -1, wide, 1024) > 0) OutputDebugStringW(wide);
  std::fputs(line, stderr);
}

IWidgetSet& WidgetSet() {
  static win32::WidgetSet widgetSet;
  return widgetSet;
}

}  // namespace forms
