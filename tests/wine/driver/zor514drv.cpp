// zor514drv: works the windows of a running ZOR514.exe on the same desktop, as
// a user and as Windows would, for the Wine end-to-end tests. One command per
// run; it prints what it found on stdout and exits 0, or prints the reason on
// stderr and exits 1.
//
//   desktop W H MS          waits until this desktop is a W x H virtual desktop
//   wait-window MS          waits until the main window is visible
//   wait-gone MS            waits until the main window is gone
//   labels [screen]         one line per label: "left top width height text",
//                           in client (or with "screen": desktop) coordinates,
//                           in the window's child order
//   accessible              what a screen reader's object navigation meets in
//                           the main window (MSAA, oleacc): the name of each
//                           child of its client area, one a line, in order
//   geometry                "left top width height state visible": frame
//                           left/top, client width/height, normal|minimized|
//                           maximized, 0|1; then "app state"
//   window                  "caption ...", "frame" and the frame's parts
//                           (caption sysmenu sizeable minimize maximize menu),
//                           "owner app|none|other", "app ..." (its title) and
//                           "taskbar app|main" (whose button it is)
//   taskbar                 "taskbar app|main" for each of the program's
//                           windows with a taskbar button, or "taskbar none"
//   move LEFT TOP           moves the frame
//   resize WIDTH HEIGHT     gives the window a client area of that size
//   minimize | maximize     as the title-bar buttons do; "minimize app" as
//                           Windows' taskbar does for the application in front
//   showminimized           ShowWindow(SW_MINIMIZE), as another program does
//   restore                 from the taskbar when minimised, else the button
//   close ROUTE             main (WM_CLOSE), syscommand (SC_CLOSE), app
//                           (WM_CLOSE to the application window), altf4
//                           (keyboard input); sent (WM_CLOSE sent, not posted:
//                           returns once the program has answered it, and
//                           fails when it has not within 5 s)
//   endsession              the session ends (WM_QUERYENDSESSION, WM_ENDSESSION)
//   kill                    ends the program's process
//   dialog MS               waits for the error dialog and prints "caption ...",
//                           "text ..." (CR and LF as \r and \n), "textrect
//                           L T W H" (its text control on the desktop) and one
//                           "button ID TEXT default|normal" per button
//   press ANSWER            answers the dialog: ok, cancel (its buttons),
//                           enter, escape (keys), closebox
//   wait-no-dialog MS       waits until no error dialog is open
//   windows                 every visible top-level window: "window HANDLE
//                           pid PID CLASS "CAPTION" L T W H [hung]", each
//                           dialog's lines as "dialog" prints them
//   attrib FILE ATTR        sets readonly, hidden or system on FILE
//   resources EXE           the resources of EXE: "icon W H BITS png|dib" for
//                           each image of icon 1, "version NAME VALUE" for the
//                           version strings, then "manifest" and its text
//   hold FILE UNTIL [read]  opens FILE with no sharing (with "read": for
//                           reading, sharing it with readers only), prints
//                           "held", keeps it open until a file named UNTIL
//                           exists (60 s at most)
//   wait-windows N MS       waits until N main windows (copies) are visible
//   close-all               WM_CLOSE to every main window, posted at once
//   hold-for FILE MS [read] as hold, but lets go after MS milliseconds
//
// Real input, and what a user sees (see StateLines for the state's lines):
//   state                   which window is active, has the keyboard focus,
//                           is in menu mode or being moved, what is visible
//   wait-state MS LINE...   waits until the state has every LINE, steadily
//   click WHAT [2]          a mouse click (or double click) on the taskbar
//                           button, a part of the title bar, a dialog button
//   keys CHORD...           types keys into the active window: alt+space m
//   activate app|main       another program brings the window to the front
//   show app|main [HOW]     another program shows the window (show, normal,
//                           restore)
//   front UNTIL             another program's window is in front until a
//                           file named UNTIL exists

#include <fcntl.h>
#include <io.h>
#include <windows.h>
// The accessibility API needs the Windows types first.
#include <oleacc.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <string>
#include <vector>

#include "resources/resource.h"

namespace {

constexpr wchar_t kDialogClass[] = L"#32770";

std::string Narrow(const std::wstring& text) {
  if (text.empty()) return {};
  const int length = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                                         nullptr, 0, nullptr, nullptr);
  std::string narrow(static_cast<std::size_t>(length), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), narrow.data(), length,
                      nullptr, nullptr);
  return narrow;
}

std::wstring Widen(const char* text) {
  const int length = MultiByteToWideChar(CP_UTF8, 0, text, -1, nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(length), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text, -1, wide.data(), length);
  wide.resize(wide.size() - 1);
  return wide;
}

std::wstring WindowText(HWND window) {
  wchar_t buffer[4096] = {};
  GetWindowTextW(window, buffer, 4096);
  return buffer;
}

std::string Escaped(const std::wstring& text) {
  std::string out;
  for (char c : Narrow(text)) {
    if (c == '\r') {
      out += "\\r";
    } else if (c == '\n') {
      out += "\\n";
    } else {
      out += c;
    }
  }
  return out;
}

[[noreturn]] void Fail(const char* why) {
  std::fprintf(stderr, "zor514drv: %s\n", why);
  std::exit(1);
}

constexpr wchar_t kMainClass[] = L"" ZOR514_MAIN_WINDOW_CLASS;
constexpr wchar_t kApplicationClass[] = L"" ZOR514_APPLICATION_WINDOW_CLASS;
HWND MainWindow() { return FindWindowW(kMainClass, nullptr); }
HWND ApplicationWindow() { return FindWindowW(kApplicationClass, nullptr); }

HWND RequireMainWindow() {
  HWND window = MainWindow();
  if (window == nullptr) Fail("no main window");
  return window;
}

// The error dialog: a visible dialog owned by the program's windows.
HWND ErrorDialog() {
  HWND application = ApplicationWindow();
  HWND main = MainWindow();
  HWND found = nullptr;
  struct TSearch {
    HWND application;
    HWND main;
    HWND* found;
  } search{application, main, &found};
  EnumWindows(
      [](HWND window, LPARAM data) -> BOOL {
        auto* s = reinterpret_cast<TSearch*>(data);
        wchar_t name[64] = {};
        GetClassNameW(window, name, 64);
        HWND owner = GetWindow(window, GW_OWNER);
        if (std::wcscmp(name, kDialogClass) == 0 && IsWindowVisible(window) && owner != nullptr &&
            (owner == s->application || owner == s->main)) {
          *s->found = window;
          return FALSE;
        }
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&search));
  return found;
}

// Polls `ready` every 20 ms for up to `ms` milliseconds.
template <class F>
bool WaitFor(int ms, F ready) {
  const ULONGLONG end = GetTickCount64() + static_cast<ULONGLONG>(ms);
  for (;;) {
    if (ready()) return true;
    if (GetTickCount64() >= end) return false;
    Sleep(20);
  }
}

const char* StateName(HWND window) {
  if (IsIconic(window)) return "minimized";
  if (IsZoomed(window)) return "maximized";
  return "normal";
}

// Types `keys` as one chord (pressed in order, released in reverse) into
// whatever window has the keyboard now, as a user's keyboard does.
void TypeKeys(const std::vector<WORD>& keys) {
  std::vector<INPUT> inputs(keys.size() * 2);
  for (std::size_t i = 0; i < keys.size(); ++i) {
    INPUT& down = inputs[i];
    INPUT& up = inputs[inputs.size() - 1 - i];
    down.type = up.type = INPUT_KEYBOARD;
    down.ki.wVk = up.ki.wVk = keys[i];
    up.ki.dwFlags = KEYEVENTF_KEYUP;
  }
  SendInput(static_cast<UINT>(inputs.size()), inputs.data(), sizeof(INPUT));
}

// Brings `target` to the front first, as Windows does for a shortcut's keys.
void PressKeys(HWND target, const std::vector<WORD>& keys) {
  SetForegroundWindow(target);
  WaitFor(1000, [target] { return GetForegroundWindow() == target; });
  TypeKeys(keys);
}

// One line per label; with `onScreen`, its rectangle in desktop coordinates.
int Labels(bool onScreen) {
  HWND main = RequireMainWindow();
  for (HWND child = GetWindow(main, GW_CHILD); child != nullptr;
       child = GetWindow(child, GW_HWNDNEXT)) {
    wchar_t name[64] = {};
    GetClassNameW(child, name, 64);
    if (_wcsicmp(name, L"Static") != 0) continue;
    RECT rect{};
    GetWindowRect(child, &rect);
    if (!onScreen) MapWindowPoints(HWND_DESKTOP, main, reinterpret_cast<POINT*>(&rect), 2);
    std::printf("%ld %ld %ld %ld %s\n", rect.left, rect.top, rect.right - rect.left,
                rect.bottom - rect.top, Narrow(WindowText(child)).c_str());
  }
  return 0;
}

// The children of the main window's client area as Microsoft Active
// Accessibility gives them to a screen reader, in its order: each one's name.
// (Their roles say nothing under Wine, whose oleacc gives every control the
// role of a client area.)
int Accessible() {
  HWND main = RequireMainWindow();
  if (FAILED(CoInitialize(nullptr))) Fail("CoInitialize failed");
  IAccessible* client = nullptr;
  // (__uuidof: MinGW's import library gives IID_IAccessible as data of
  // oleacc.dll, which Wine's does not export.)
  if (FAILED(AccessibleObjectFromWindow(main, static_cast<DWORD>(OBJID_CLIENT),
                                        __uuidof(IAccessible),
                                        reinterpret_cast<void**>(&client)))) {
    Fail("no accessible object for the main window");
  }
  long count = 0;
  if (FAILED(client->get_accChildCount(&count))) Fail("get_accChildCount failed");
  std::vector<VARIANT> children(static_cast<std::size_t>(count));
  long got = 0;
  if (count > 0 && FAILED(AccessibleChildren(client, 0, count, children.data(), &got))) {
    Fail("AccessibleChildren failed");
  }
  for (long i = 0; i < got; ++i) {
    VARIANT& child = children[static_cast<std::size_t>(i)];
    IAccessible* object = client;
    VARIANT self{};
    self.vt = VT_I4;
    self.lVal = CHILDID_SELF;
    if (child.vt == VT_DISPATCH && child.pdispVal != nullptr) {
      // A child window's object; what it says is its client area's, as a
      // screen reader reads it.
      HWND window = nullptr;
      IAccessible* outer = nullptr;
      if (FAILED(child.pdispVal->QueryInterface(__uuidof(IAccessible),
                                                reinterpret_cast<void**>(&outer))) ||
          FAILED(WindowFromAccessibleObject(outer, &window)) ||
          FAILED(AccessibleObjectFromWindow(window, static_cast<DWORD>(OBJID_CLIENT),
                                            __uuidof(IAccessible),
                                            reinterpret_cast<void**>(&object)))) {
        Fail("a child has no accessible client area");
      }
      outer->Release();
    } else if (child.vt == VT_I4) {
      self = child;
    }
    BSTR name = nullptr;
    object->get_accName(self, &name);
    const std::wstring text = name != nullptr ? std::wstring(name, SysStringLen(name)) : L"";
    std::printf("%s\n", Narrow(text).c_str());
    SysFreeString(name);
    if (object != client) object->Release();
    VariantClear(&child);
  }
  client->Release();
  CoUninitialize();
  return 0;
}

// "taskbar app|main" for each of the program's windows that has a taskbar
// button: a visible window without owner (or with WS_EX_APPWINDOW) that is not
// a tool window; "taskbar none" when neither has one.
void PrintTaskbar(HWND main, HWND application) {
  const auto hasButton = [](HWND window) {
    if (window == nullptr || !IsWindowVisible(window)) return false;
    const LONG_PTR exStyle = GetWindowLongPtrW(window, GWL_EXSTYLE);
    if ((exStyle & WS_EX_TOOLWINDOW) != 0) return false;
    return (exStyle & WS_EX_APPWINDOW) != 0 || GetWindow(window, GW_OWNER) == nullptr;
  };
  const bool appHasButton = hasButton(application);
  const bool mainHasButton = hasButton(main);
  if (appHasButton) std::printf("taskbar app\n");
  if (mainHasButton) std::printf("taskbar main\n");
  if (!appHasButton && !mainHasButton) std::printf("taskbar none\n");
}

int Taskbar() {
  PrintTaskbar(MainWindow(), ApplicationWindow());
  return 0;
}

int Geometry() {
  HWND main = RequireMainWindow();
  RECT frame{};
  RECT client{};
  GetWindowRect(main, &frame);
  GetClientRect(main, &client);
  std::printf("%ld %ld %ld %ld %s %d\n", frame.left, frame.top, client.right, client.bottom,
              StateName(main), IsWindowVisible(main) ? 1 : 0);
  HWND application = ApplicationWindow();
  std::printf("app %s\n", application != nullptr ? StateName(application) : "none");
  return 0;
}

// Sends a system command as the title bar or the taskbar does, and waits
// until the window has handled it.
void SysCommand(HWND window, WPARAM command) {
  DWORD_PTR result = 0;
  if (window == nullptr ||
      !SendMessageTimeoutW(window, WM_SYSCOMMAND, command, 0, SMTO_NORMAL, 10000, &result)) {
    Fail("the window did not handle the command");
  }
}

int Window() {
  HWND main = RequireMainWindow();
  HWND application = ApplicationWindow();
  std::printf("caption %s\n", Narrow(WindowText(main)).c_str());
  const LONG_PTR style = GetWindowLongPtrW(main, GWL_STYLE);
  std::printf("frame");
  const struct {
    LONG_PTR bit;
    const char* name;
  } parts[] = {{WS_CAPTION, "caption"},
               {WS_SYSMENU, "sysmenu"},
               {WS_THICKFRAME, "sizeable"},
               {WS_MINIMIZEBOX, "minimize"},
               {WS_MAXIMIZEBOX, "maximize"}};
  for (const auto& part : parts) {
    if ((style & part.bit) == part.bit) std::printf(" %s", part.name);
  }
  if (GetMenu(main) != nullptr) std::printf(" menu");
  std::printf("\n");
  HWND owner = GetWindow(main, GW_OWNER);
  std::printf("owner %s\n", owner == nullptr ? "none" : owner == application ? "app" : "other");
  std::printf("app %s\n", application != nullptr ? Narrow(WindowText(application)).c_str() : "");
  PrintTaskbar(main, application);
  return 0;
}

int Resize(int width, int height) {
  HWND main = RequireMainWindow();
  RECT rect{0, 0, width, height};
  AdjustWindowRectEx(&rect, static_cast<DWORD>(GetWindowLongPtrW(main, GWL_STYLE)), FALSE,
                     static_cast<DWORD>(GetWindowLongPtrW(main, GWL_EXSTYLE)));
  SetWindowPos(main, nullptr, 0, 0, rect.right - rect.left, rect.bottom - rect.top,
               SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
  return 0;
}

int Close(const std::string& route) {
  HWND main = RequireMainWindow();
  if (route == "main") {
    PostMessageW(main, WM_CLOSE, 0, 0);
  } else if (route == "syscommand") {
    PostMessageW(main, WM_SYSCOMMAND, SC_CLOSE, 0);
  } else if (route == "app") {
    HWND application = ApplicationWindow();
    if (application == nullptr) Fail("no application window");
    PostMessageW(application, WM_CLOSE, 0, 0);
  } else if (route == "altf4") {
    PressKeys(main, {VK_MENU, VK_F4});
  } else if (route == "sent") {
    DWORD_PTR answer = 0;
    if (SendMessageTimeoutW(main, WM_CLOSE, 0, 0, SMTO_NORMAL, 5000, &answer) == 0) {
      Fail("the close was not answered within 5 s");
    }
  } else {
    Fail("unknown close route");
  }
  return 0;
}

int EndSession() {
  for (HWND window : {ApplicationWindow(), MainWindow()}) {
    if (window == nullptr) continue;
    DWORD_PTR answer = 0;
    SendMessageTimeoutW(window, WM_QUERYENDSESSION, 0, ENDSESSION_LOGOFF, SMTO_NORMAL, 5000,
                        &answer);
    SendMessageTimeoutW(window, WM_ENDSESSION, TRUE, ENDSESSION_LOGOFF, SMTO_NORMAL, 5000, &answer);
  }
  return 0;
}

int Kill() {
  HWND main = RequireMainWindow();
  DWORD process = 0;
  GetWindowThreadProcessId(main, &process);
  HANDLE handle = OpenProcess(PROCESS_TERMINATE, FALSE, process);
  if (handle == nullptr || !TerminateProcess(handle, 9)) Fail("cannot end the process");
  CloseHandle(handle);
  return 0;
}

// The caption, texts and buttons of a dialog, as `dialog` prints them.
void PrintDialog(HWND dialog) {
  std::printf("caption %s\n", Narrow(WindowText(dialog)).c_str());
  for (HWND child = GetWindow(dialog, GW_CHILD); child != nullptr;
       child = GetWindow(child, GW_HWNDNEXT)) {
    wchar_t name[64] = {};
    GetClassNameW(child, name, 64);
    const LONG_PTR style = GetWindowLongPtrW(child, GWL_STYLE);
    if (_wcsicmp(name, L"Static") == 0 && (style & SS_TYPEMASK) != SS_ICON) {
      std::printf("text %s\n", Escaped(WindowText(child)).c_str());
      RECT rect{};
      GetWindowRect(child, &rect);
      std::printf("textrect %ld %ld %ld %ld\n", rect.left, rect.top, rect.right - rect.left,
                  rect.bottom - rect.top);
    } else if (_wcsicmp(name, L"Button") == 0) {
      const bool isDefault = (style & BS_TYPEMASK) == BS_DEFPUSHBUTTON;
      std::printf("button %d %s %s\n", GetDlgCtrlID(child), Narrow(WindowText(child)).c_str(),
                  isDefault ? "default" : "normal");
    }
  }
}

int Dialog(int ms) {
  HWND dialog = nullptr;
  if (!WaitFor(ms, [&dialog] { return (dialog = ErrorDialog()) != nullptr; })) Fail("no dialog");
  Sleep(100);  // let it finish its layout
  PrintDialog(dialog);
  return 0;
}

// Every visible top-level window of the desktop, for a test's failure
// message: "window HANDLE pid PID CLASS "CAPTION" LEFT TOP WIDTH HEIGHT",
// whether it is hung, and for a dialog its caption, texts and buttons.
int Windows() {
  EnumWindows(
      [](HWND window, LPARAM) -> BOOL {
        if (!IsWindowVisible(window)) return TRUE;
        wchar_t name[64] = {};
        GetClassNameW(window, name, 64);
        DWORD process = 0;
        GetWindowThreadProcessId(window, &process);
        RECT rect{};
        GetWindowRect(window, &rect);
        std::printf("window %p pid %lu %s \"%s\" %ld %ld %ld %ld%s\n", static_cast<void*>(window),
                    process, Narrow(name).c_str(), Narrow(WindowText(window)).c_str(), rect.left,
                    rect.top, rect.right - rect.left, rect.bottom - rect.top,
                    IsHungAppWindow(window) ? " hung" : "");
        if (std::wcscmp(name, kDialogClass) == 0) PrintDialog(window);
        return TRUE;
      },
      0);
  return 0;
}

int Press(const std::string& answer) {
  HWND dialog = ErrorDialog();
  if (dialog == nullptr) Fail("no dialog");
  if (answer == "ok" || answer == "cancel") {
    HWND button = GetDlgItem(dialog, answer == "ok" ? IDOK : IDCANCEL);
    if (button == nullptr) Fail("no such button");
    PostMessageW(button, BM_CLICK, 0, 0);
  } else if (answer == "enter") {
    PressKeys(dialog, {VK_RETURN});
  } else if (answer == "escape") {
    PressKeys(dialog, {VK_ESCAPE});
  } else if (answer == "closebox") {
    PostMessageW(dialog, WM_SYSCOMMAND, SC_CLOSE, 0);
  } else {
    Fail("unknown answer");
  }
  return 0;
}

int Attrib(const char* file, const std::string& attribute) {
  DWORD flag = 0;
  if (attribute == "readonly") flag = FILE_ATTRIBUTE_READONLY;
  if (attribute == "hidden") flag = FILE_ATTRIBUTE_HIDDEN;
  if (attribute == "system") flag = FILE_ATTRIBUTE_SYSTEM;
  if (flag == 0) Fail("unknown attribute");
  const std::wstring name = Widen(file);
  const DWORD old = GetFileAttributesW(name.c_str());
  if (old == INVALID_FILE_ATTRIBUTES || !SetFileAttributesW(name.c_str(), old | flag)) {
    Fail("cannot set the attribute");
  }
  return 0;
}

int Hold(const char* file, const char* until, bool shareWithReaders) {
  const DWORD access = shareWithReaders ? GENERIC_READ : GENERIC_READ | GENERIC_WRITE;
  const DWORD share = shareWithReaders ? FILE_SHARE_READ : 0;
  HANDLE handle = CreateFileW(Widen(file).c_str(), access, share, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) Fail("cannot open the file");
  std::printf("held\n");
  std::fflush(stdout);
  const std::wstring release = Widen(until);
  WaitFor(60000,
          [&release] { return GetFileAttributesW(release.c_str()) != INVALID_FILE_ATTRIBUTES; });
  CloseHandle(handle);
  return 0;
}

// Commands of the save tests, which run two copies and transient holders.
std::vector<HWND> VisibleMainWindows() {
  std::vector<HWND> found;
  EnumWindows(
      [](HWND window, LPARAM data) -> BOOL {
        wchar_t name[64] = {};
        GetClassNameW(window, name, 64);
        if (std::wcscmp(name, kMainClass) == 0 && IsWindowVisible(window)) {
          reinterpret_cast<std::vector<HWND>*>(data)->push_back(window);
        }
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&found));
  return found;
}

int SaveTestCommand(const std::vector<std::string>& args) {
  const std::string& command = args[0];
  if (command == "wait-windows") {
    const std::size_t count = static_cast<std::size_t>(std::atoi(args.at(1).c_str()));
    if (!WaitFor(std::atoi(args.at(2).c_str()),
                 [count] { return VisibleMainWindows().size() == count; })) {
      Fail("not that many main windows");
    }
    Sleep(200);  // let them paint and settle
    return 0;
  }
  if (command == "close-all") {
    for (HWND window : VisibleMainWindows()) PostMessageW(window, WM_CLOSE, 0, 0);
    return 0;
  }
  // hold-for FILE MS [read]
  const bool shareWithReaders = args.size() > 3 && args[3] == "read";
  const DWORD access = shareWithReaders ? GENERIC_READ : GENERIC_READ | GENERIC_WRITE;
  HANDLE handle =
      CreateFileW(Widen(args.at(1).c_str()).c_str(), access, shareWithReaders ? FILE_SHARE_READ : 0,
                  nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) Fail("cannot open the file");
  std::printf("held\n");
  std::fflush(stdout);
  Sleep(static_cast<DWORD>(std::atoi(args.at(2).c_str())));
  CloseHandle(handle);
  return 0;
}

#pragma pack(push, 2)
// An icon group resource: its header, then one entry per image.
struct TIconGroupEntry {
  BYTE width;
  BYTE height;
  BYTE colors;
  BYTE reserved;
  WORD planes;
  WORD bitCount;
  DWORD bytes;
  WORD id;
};
#pragma pack(pop)

// The bytes of resource `name` of type `type` in `module`, or an empty string.
std::string ResourceBytes(HMODULE module, const wchar_t* type, const wchar_t* name) {
  HRSRC found = FindResourceW(module, name, type);
  if (found == nullptr) return {};
  HGLOBAL loaded = LoadResource(module, found);
  const void* data = loaded != nullptr ? LockResource(loaded) : nullptr;
  if (data == nullptr) return {};
  return std::string(static_cast<const char*>(data), SizeofResource(module, found));
}

int Resources(const char* file) {
  const std::wstring path = Widen(file);
  HMODULE module = LoadLibraryExW(path.c_str(), nullptr,
                                  LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
  if (module == nullptr) Fail("cannot load the executable");
  const std::string group = ResourceBytes(module, RT_GROUP_ICON, MAKEINTRESOURCEW(IDI_ZOR514));
  if (group.size() < 6) Fail("no icon 1");
  WORD count = 0;
  std::memcpy(&count, group.data() + 4, sizeof count);
  for (WORD i = 0; i < count && 6 + (i + 1) * sizeof(TIconGroupEntry) <= group.size(); ++i) {
    TIconGroupEntry entry{};
    std::memcpy(&entry, group.data() + 6 + i * sizeof entry, sizeof entry);
    const std::string image = ResourceBytes(module, RT_ICON, MAKEINTRESOURCEW(entry.id));
    const bool isPng = image.compare(0, 8, "\x89PNG\r\n\x1a\n") == 0;
    std::printf("icon %d %d %d %s\n", entry.width == 0 ? 256 : entry.width,
                entry.height == 0 ? 256 : entry.height, entry.bitCount, isPng ? "png" : "dib");
  }
  DWORD ignored = 0;
  std::vector<char> version(GetFileVersionInfoSizeW(path.c_str(), &ignored));
  if (!version.empty() &&
      GetFileVersionInfoW(path.c_str(), 0, static_cast<DWORD>(version.size()), version.data())) {
    for (const wchar_t* name : {L"ProductName", L"FileDescription", L"FileVersion"}) {
      wchar_t* value = nullptr;
      UINT length = 0;
      const std::wstring key = std::wstring(L"\\StringFileInfo\\040904B0\\") + name;
      if (VerQueryValueW(version.data(), key.c_str(), reinterpret_cast<void**>(&value), &length)) {
        std::printf("version %s %s\n", Narrow(name).c_str(), Narrow(value).c_str());
      }
    }
  }
  std::printf("manifest\n%s\n", ResourceBytes(module, RT_MANIFEST, MAKEINTRESOURCEW(1)).c_str());
  FreeLibrary(module);
  return 0;
}

// ---- Real input and what a user sees: the active window, the keyboard
// focus, menus, mouse clicks on the title bar and the taskbar.

// Waits that check a state ask it to hold this long, so that a state the
// program only passes through is not taken for the one it stays in.
constexpr ULONGLONG kSteadyMs = 300;

// The program's GUI thread: the thread of its main or application window.
DWORD ProgramThread() {
  HWND window = MainWindow();
  if (window == nullptr) window = ApplicationWindow();
  return window != nullptr ? GetWindowThreadProcessId(window, nullptr) : 0;
}

// Which of the program's windows `window` is or lies in: main, app, dialog,
// none (no window) or other.
const char* WhoIs(HWND window) {
  if (window == nullptr) return "none";
  HWND main = MainWindow();
  HWND dialog = ErrorDialog();
  if (dialog != nullptr && (window == dialog || IsChild(dialog, window))) return "dialog";
  if (main != nullptr && (window == main || IsChild(main, window))) return "main";
  if (window == ApplicationWindow()) return "app";
  return "other";
}

// A visible popup menu window on the desktop, or null.
HWND PopupMenu() {
  HWND found = nullptr;
  EnumWindows(
      [](HWND window, LPARAM data) -> BOOL {
        wchar_t name[64] = {};
        GetClassNameW(window, name, 64);
        if (std::wcscmp(name, L"#32768") == 0 && IsWindowVisible(window)) {
          *reinterpret_cast<HWND*>(data) = window;
          return FALSE;
        }
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&found));
  return found;
}

// What a user sees of activation and menus, one fact a line:
//   foreground WHO           the active window of the desktop
//   focus WHO                the window that gets the keys
//   menu WHO                 the window in menu mode (none when no menu runs)
//   popup none|LEFT TOP      a popup menu on the screen and where it opened
//   movesize WHO             the window being moved or sized from the
//                            keyboard or by a drag (none when none is)
//   main STATE               hidden, normal, maximized or minimized (the
//                            last three visible), or gone
//   app STATE                the application window: normal, minimized or gone
std::vector<std::string> StateLines() {
  GUITHREADINFO info{};
  info.cbSize = sizeof info;
  const DWORD thread = ProgramThread();
  const bool known = thread != 0 && GetGUIThreadInfo(thread, &info);
  const bool inMenu = known && (info.flags & (GUI_INMENUMODE | GUI_POPUPMENUMODE)) != 0;
  std::vector<std::string> lines;
  lines.push_back(std::string("foreground ") + WhoIs(GetForegroundWindow()));
  lines.push_back(std::string("focus ") + WhoIs(known ? info.hwndFocus : nullptr));
  lines.push_back(std::string("menu ") + (inMenu ? WhoIs(info.hwndMenuOwner) : "none"));
  HWND popup = PopupMenu();
  RECT rect{};
  if (popup != nullptr && GetWindowRect(popup, &rect)) {
    lines.push_back("popup " + std::to_string(rect.left) + " " + std::to_string(rect.top));
  } else {
    lines.emplace_back("popup none");
  }
  const bool inMoveSize = known && (info.flags & GUI_INMOVESIZE) != 0;
  lines.push_back(std::string("movesize ") + (inMoveSize ? WhoIs(info.hwndMoveSize) : "none"));
  HWND main = MainWindow();
  HWND application = ApplicationWindow();
  const char* shown = main == nullptr          ? "gone"
                      : !IsWindowVisible(main) ? "hidden"
                                               : StateName(main);
  lines.push_back(std::string("main ") + shown);
  lines.push_back(std::string("app ") + (application != nullptr ? StateName(application) : "gone"));
  return lines;
}

void PrintLines(const std::vector<std::string>& lines) {
  for (const std::string& line : lines) std::printf("%s\n", line.c_str());
}

int State() {
  PrintLines(StateLines());
  return 0;
}

// True when every line of `wanted` is one of `lines`; the line "popup shown"
// stands for any "popup LEFT TOP".
bool HasAll(const std::vector<std::string>& lines, const std::vector<std::string>& wanted) {
  for (const std::string& want : wanted) {
    bool found = false;
    for (const std::string& line : lines) {
      found = found || line == want ||
              (want == "popup shown" && line.rfind("popup ", 0) == 0 && line != "popup none");
    }
    if (!found) return false;
  }
  return true;
}

// wait-state MS LINE...: waits until the state has every LINE and has kept
// them for kSteadyMs, then prints it; else prints the last state and fails.
int WaitState(int ms, const std::vector<std::string>& wanted) {
  ULONGLONG since = 0;
  std::vector<std::string> lines;
  const bool steady = WaitFor(ms, [&] {
    lines = StateLines();
    if (!HasAll(lines, wanted)) {
      since = 0;
      return false;
    }
    const ULONGLONG now = GetTickCount64();
    if (since == 0) since = now;
    return now - since >= kSteadyMs;
  });
  PrintLines(lines);
  if (!steady) Fail("the state did not come");
  return 0;
}

// A mouse event of `flags` at `point` (desktop coordinates), in the absolute
// coordinates SendInput takes.
INPUT MouseAt(POINT point, DWORD flags) {
  const int width = GetSystemMetrics(SM_CXSCREEN);
  const int height = GetSystemMetrics(SM_CYSCREEN);
  INPUT input{};
  input.type = INPUT_MOUSE;
  input.mi.dx = static_cast<LONG>((point.x * 65536LL + width / 2) / width);
  input.mi.dy = static_cast<LONG>((point.y * 65536LL + height / 2) / height);
  input.mi.dwFlags = flags | MOUSEEVENTF_MOVE | MOUSEEVENTF_ABSOLUTE;
  return input;
}

// Moves the mouse to `point` and waits until the pointer is there.
void MoveMouse(POINT point) {
  INPUT input = MouseAt(point, 0);
  SendInput(1, &input, sizeof input);
  const bool there = WaitFor(2000, [point] {
    POINT now{};
    GetCursorPos(&now);
    return std::abs(now.x - point.x) <= 1 && std::abs(now.y - point.y) <= 1;
  });
  if (!there) Fail("the mouse pointer did not get there");
}

// Clicks the left button `count` times at `point`, as one burst (two make a
// double click). The events carry one time stamp, so that a loaded machine
// that delays some of them cannot split a double click. Each carries the
// point too, as a real mouse's button events do: the desktop's window system
// may still hand Wine a pointer crossing of a moment ago (the pointer over the
// last place clicked), and a button event without a place would then land
// there.
void ClickMouse(POINT point, int count) {
  const DWORD now = GetTickCount();
  std::vector<INPUT> inputs;
  for (int i = 0; i < count; ++i) {
    for (DWORD flag : {MOUSEEVENTF_LEFTDOWN, MOUSEEVENTF_LEFTUP}) {
      INPUT input = MouseAt(point, flag);
      input.mi.time = now;
      inputs.push_back(input);
    }
  }
  SendInput(static_cast<UINT>(inputs.size()), inputs.data(), sizeof(INPUT));
}

POINT Centre(const RECT& rect) {
  return POINT{(rect.left + rect.right) / 2, (rect.top + rect.bottom) / 2};
}

// The part of `window`'s title bar whose hit-test code is `code` (HTCAPTION,
// HTMINBUTTON, ...), found by asking the window itself: for HTCAPTION a spot
// at the bar's middle, for a button the run of its code on the bar's middle
// row, looked for from the right end, where the buttons sit.
RECT FramePart(HWND window, LRESULT code) {
  RECT frame{};
  GetWindowRect(window, &frame);
  const auto hit = [window](int x, int y) {
    DWORD_PTR result = HTNOWHERE;
    SendMessageTimeoutW(window, WM_NCHITTEST, 0, MAKELPARAM(x, y), SMTO_NORMAL, 5000, &result);
    return static_cast<LRESULT>(result);
  };
  const int middle = (frame.left + frame.right) / 2;
  int captionTop = frame.top;
  while (captionTop < frame.bottom && hit(middle, captionTop) != HTCAPTION) ++captionTop;
  int captionBottom = captionTop;
  while (captionBottom < frame.bottom && hit(middle, captionBottom) == HTCAPTION) ++captionBottom;
  if (captionTop >= frame.bottom) Fail("no title bar found");
  const int row = (captionTop + captionBottom) / 2;
  if (code == HTCAPTION) return RECT{middle - 1, row - 1, middle + 1, row + 1};
  int right = frame.right - 1;
  while (right > frame.left && hit(right, row) != code) --right;
  int left = right;
  while (left > frame.left && hit(left - 1, row) == code) --left;
  if (hit(right, row) != code) Fail("no such part of the title bar");
  return RECT{left, captionTop, right + 1, captionBottom};
}

// The application's button on the taskbar of Wine's "shell" desktop: a child
// of the tray window whose id is the window it stands for. The taskbar adds
// it a moment after the application window shows, so this waits for it.
RECT TaskbarButton() {
  RECT found{};
  const bool any = WaitFor(5000, [&found] {
    HWND tray = FindWindowW(L"Shell_TrayWnd", nullptr);
    HWND application = ApplicationWindow();
    if (tray == nullptr || application == nullptr) return false;
    for (HWND child = GetWindow(tray, GW_CHILD); child != nullptr;
         child = GetWindow(child, GW_HWNDNEXT)) {
      if (reinterpret_cast<HWND>(GetWindowLongPtrW(child, GWLP_ID)) == application &&
          IsWindowVisible(child)) {
        GetWindowRect(child, &found);
        return true;
      }
    }
    return false;
  });
  if (!any) Fail("the application has no taskbar button");
  return found;
}

// click WHAT [COUNT]: the left mouse button on taskbar (the application's
// button), minbox, maxbox, closebox or caption of the main window's title bar,
// or ok, cancel or dialog-closebox of the error dialog; COUNT 2 is a double
// click.
int Click(const std::string& what, int count) {
  RECT target{};
  if (what == "taskbar") {
    target = TaskbarButton();
  } else if (what == "ok" || what == "cancel") {
    HWND dialog = ErrorDialog();
    HWND button = dialog != nullptr ? GetDlgItem(dialog, what == "ok" ? IDOK : IDCANCEL) : nullptr;
    if (button == nullptr) Fail("no dialog button");
    GetWindowRect(button, &target);
  } else {
    const struct {
      const char* name;
      LRESULT code;
    } parts[] = {{"minbox", HTMINBUTTON},
                 {"maxbox", HTMAXBUTTON},
                 {"closebox", HTCLOSE},
                 {"caption", HTCAPTION}};
    const bool ofDialog = what.rfind("dialog-", 0) == 0;
    const std::string part = ofDialog ? what.substr(7) : what;
    LRESULT code = HTNOWHERE;
    for (const auto& known : parts) {
      if (part == known.name) code = known.code;
    }
    if (code == HTNOWHERE) Fail("unknown place to click");
    HWND window = ofDialog ? ErrorDialog() : RequireMainWindow();
    if (window == nullptr) Fail("no dialog");
    target = FramePart(window, code);
  }
  const POINT point = Centre(target);
  MoveMouse(point);
  ClickMouse(point, count);
  return 0;
}

// keys CHORD...: types each chord, such as alt+space, escape, alt+f4,
// alt+tab or enter, into whatever window has the keyboard.
int Keys(const std::vector<std::string>& chords) {
  const struct {
    const char* name;
    WORD key;
  } names[] = {{"alt", VK_MENU},    {"shift", VK_SHIFT},   {"ctrl", VK_CONTROL},
               {"space", VK_SPACE}, {"escape", VK_ESCAPE}, {"enter", VK_RETURN},
               {"tab", VK_TAB},     {"f4", VK_F4}};
  for (const std::string& chord : chords) {
    std::vector<WORD> keys;
    std::size_t start = 0;
    while (start <= chord.size()) {
      const std::size_t plus = chord.find('+', start);
      const std::string name =
          chord.substr(start, plus == std::string::npos ? std::string::npos : plus - start);
      WORD key = 0;
      for (const auto& known : names) {
        if (name == known.name) key = known.key;
      }
      if (key == 0 && name.size() == 1 && std::isalnum(static_cast<unsigned char>(name[0]))) {
        key = static_cast<WORD>(std::toupper(static_cast<unsigned char>(name[0])));
      }
      if (key == 0) Fail("unknown key");
      keys.push_back(key);
      if (plus == std::string::npos) break;
      start = plus + 1;
    }
    TypeKeys(keys);
  }
  return 0;
}

// activate WHO: another program brings the main or the application window to
// the front (SetForegroundWindow); show WHO [show|normal|restore]: it calls
// ShowWindow on it with SW_SHOW, SW_SHOWNORMAL or SW_RESTORE.
HWND NamedWindow(const std::string& who) {
  HWND window = who == "app" ? ApplicationWindow() : who == "main" ? MainWindow() : nullptr;
  if (window == nullptr) Fail("no such window");
  return window;
}

// front UNTIL: another program's window comes to the front; prints "front"
// once it is the active window and keeps it open until a file named UNTIL
// exists (60 s at most).
int Front(const char* until) {
  WNDCLASSW windowClass{};
  windowClass.lpfnWndProc = DefWindowProcW;
  windowClass.hInstance = GetModuleHandleW(nullptr);
  windowClass.hbrBackground = reinterpret_cast<HBRUSH>(static_cast<INT_PTR>(COLOR_WINDOW + 1));
  windowClass.lpszClassName = L"Zor514DriverFront";
  RegisterClassW(&windowClass);
  HWND window = CreateWindowExW(0, windowClass.lpszClassName, L"Another program",
                                WS_OVERLAPPEDWINDOW | WS_VISIBLE, 200, 200, 400, 300, nullptr,
                                nullptr, windowClass.hInstance, nullptr);
  if (window == nullptr) Fail("cannot create a window");
  SetForegroundWindow(window);
  const auto pump = [] {
    MSG message{};
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&message);
  };
  if (!WaitFor(5000, [&] {
        pump();
        return GetForegroundWindow() == window;
      })) {
    Fail("the window did not come to the front");
  }
  std::printf("front\n");
  std::fflush(stdout);
  const std::wstring release = Widen(until);
  WaitFor(60000, [&] {
    pump();
    return GetFileAttributesW(release.c_str()) != INVALID_FILE_ATTRIBUTES;
  });
  DestroyWindow(window);
  return 0;
}

int Run(const std::vector<std::string>& args) {
  const std::string& command = args[0];
  const auto number = [&args](std::size_t i) {
    if (i >= args.size()) Fail("missing argument");
    return std::atoi(args[i].c_str());
  };
  const auto text = [&args](std::size_t i) -> const std::string& {
    if (i >= args.size()) Fail("missing argument");
    return args[i];
  };
  if (command == "desktop") {
    const int width = number(1);
    const int height = number(2);
    const bool ready = WaitFor(number(3), [width, height] {
      RECT rect{};
      GetWindowRect(GetDesktopWindow(), &rect);
      return rect.right - rect.left == width && rect.bottom - rect.top == height;
    });
    if (!ready) Fail("no virtual desktop of that size");
    return 0;
  }
  if (command == "wait-window") {
    const bool shown = WaitFor(number(1), [] {
      HWND main = MainWindow();
      return main != nullptr && IsWindowVisible(main);
    });
    if (!shown) Fail("the main window did not appear");
    Sleep(200);  // let it paint and settle
    return 0;
  }
  if (command == "wait-gone") {
    if (!WaitFor(number(1), [] { return MainWindow() == nullptr; })) Fail("still there");
    return 0;
  }
  if (command == "labels") return Labels(args.size() > 1 && args[1] == "screen");
  if (command == "accessible") return Accessible();
  if (command == "geometry") return Geometry();
  if (command == "window") return Window();
  if (command == "taskbar") return Taskbar();
  if (command == "move") {
    SetWindowPos(RequireMainWindow(), nullptr, number(1), number(2), 0, 0,
                 SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
    return 0;
  }
  if (command == "resize") return Resize(number(1), number(2));
  // Sent, not posted: the command returns once the program has done it.
  // "minimize app": as Windows' taskbar does for the application in front.
  if (command == "minimize" || command == "maximize") {
    HWND window = args.size() > 1 && args[1] == "app" ? ApplicationWindow() : RequireMainWindow();
    SysCommand(window, command == "minimize" ? SC_MINIMIZE : SC_MAXIMIZE);
    return 0;
  }
  // Another program minimises the window (as a shortcut's "Run: Minimised" does).
  if (command == "showminimized") {
    ShowWindow(RequireMainWindow(), SW_MINIMIZE);
    return 0;
  }
  if (command == "restore") {
    HWND main = RequireMainWindow();
    SysCommand(IsWindowVisible(main) ? main : ApplicationWindow(), SC_RESTORE);
    return 0;
  }
  if (command == "close") return Close(text(1));
  if (command == "state") return State();
  if (command == "wait-state") {
    return WaitState(number(1), std::vector<std::string>(args.begin() + 2, args.end()));
  }
  if (command == "click") return Click(text(1), args.size() > 2 ? number(2) : 1);
  if (command == "keys") return Keys(std::vector<std::string>(args.begin() + 1, args.end()));
  if (command == "activate") return SetForegroundWindow(NamedWindow(text(1))) ? 0 : 1;
  if (command == "show") {
    const std::string how = args.size() > 2 ? args[2] : "show";
    const int show = how == "normal" ? SW_SHOWNORMAL : how == "restore" ? SW_RESTORE : SW_SHOW;
    ShowWindow(NamedWindow(text(1)), show);
    return 0;
  }
  if (command == "front") return Front(text(1).c_str());
  if (command == "endsession") return EndSession();
  if (command == "kill") return Kill();
  if (command == "dialog") return Dialog(number(1));
  if (command == "windows") return Windows();
  if (command == "press") return Press(text(1));
  if (command == "wait-no-dialog") {
    if (!WaitFor(number(1), [] { return ErrorDialog() == nullptr; })) Fail("dialog still open");
    return 0;
  }
  if (command == "attrib") return Attrib(text(1).c_str(), text(2));
  if (command == "resources") return Resources(text(1).c_str());
  if (command == "hold") {
    return Hold(text(1).c_str(), text(2).c_str(), args.size() > 3 && args[3] == "read");
  }
  if (command == "wait-windows" || command == "close-all" || command == "hold-for") {
    return SaveTestCommand(args);
  }
  Fail("unknown command");
}

}  // namespace

int main(int argc, char** argv) {
  _setmode(_fileno(stdout), _O_BINARY);  // lines end with LF alone
  if (argc < 2) Fail("no command");
  const std::vector<std::string> args(argv + 1, argv + argc);
  const int result = Run(args);
  std::fflush(stdout);
  return result;
}
