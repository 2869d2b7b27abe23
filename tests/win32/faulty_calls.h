// Failing system calls for the tests of the Win32 file layer, on the
// generic harness of support/call_faults.h that the POSIX layer's tests use
// too. While a FaultyCalls object lives, the table of rtl/fileio_win32.h
// holds its calls: each is recorded, then makes the call underneath (the
// system's own, or a stand-in a test put in Under() to answer as another
// system or file system would), unless one of the object's faults hits it;
// then it fails with that fault's error code or moves fewer bytes. Its
// clock is stopped: it moves on only by the layer's own pauses, which cost
// no time, so that a test sees how long the layer would have waited. A test
// traces a clean save first and then fails each of its steps in turn; a
// fault that never fired is reported by Missed(), so that a case that tested
// nothing fails.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <map>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "rtl/fileio_win32.h"
#include "support/call_faults.h"

namespace win32_test {

// The Win32 table, as the generic fault harness sees it.
struct Win32Calls {
  // The calls of the table, one for each of its entries.
  enum class Call {
#define ZOR514_TEST_CALL_ID(result, name, failed, parameters, arguments) k##name,
    ZOR514_WIN32_FILE_CALLS(ZOR514_TEST_CALL_ID)
#undef ZOR514_TEST_CALL_ID
  };
  using Char = wchar_t;
  using Error = DWORD;
  using Report = support::NoReport;

  static const char* Name(Call call) {
    static const char* const kNames[] = {
#define ZOR514_TEST_CALL_NAME(result, name, failed, parameters, arguments) #name,
        ZOR514_WIN32_FILE_CALLS(ZOR514_TEST_CALL_NAME)
#undef ZOR514_TEST_CALL_NAME
    };
    return kNames[static_cast<int>(call)];
  }

  // The errors each call can really give during a read or a save, for
  // sweeping every step of one. (ReplaceFileW's outcomes that move files are
  // its stand-in's part: a plain failure cannot show them.)
  static std::vector<DWORD> PlausibleErrors(Call call) {
    switch (call) {
      case Call::kCreateFileW:
        return {ERROR_ACCESS_DENIED, ERROR_SHARING_VIOLATION, ERROR_DISK_FULL, ERROR_FILE_NOT_FOUND,
                ERROR_TOO_MANY_OPEN_FILES};
      case Call::kReadFile:
        return {ERROR_IO_DEVICE, ERROR_LOCK_VIOLATION};
      case Call::kWriteFile:
        return {ERROR_DISK_FULL, ERROR_HANDLE_DISK_FULL, ERROR_IO_DEVICE, ERROR_LOCK_VIOLATION};
      case Call::kFlushFileBuffers:
        return {ERROR_IO_DEVICE, ERROR_DISK_FULL};
      case Call::kGetFileAttributesW:
        return {ERROR_ACCESS_DENIED, ERROR_FILE_NOT_FOUND, ERROR_PATH_NOT_FOUND};
      case Call::kSetFileInformationByHandle:
        // A rename's errors too: refused, held, another volume, none on this
        // file system, an error no documentation names.
        return {ERROR_ACCESS_DENIED,     ERROR_DISK_FULL,       ERROR_NOT_SUPPORTED,
                ERROR_SHARING_VIOLATION, ERROR_NOT_SAME_DEVICE, ERROR_INVALID_PARAMETER};
      case Call::kDeleteFileW:
        return {ERROR_ACCESS_DENIED, ERROR_SHARING_VIOLATION};
      case Call::kFindFirstFileW:
        return {ERROR_ACCESS_DENIED, ERROR_FILE_NOT_FOUND};
      case Call::kGetFinalPathNameByHandleW:
        return {ERROR_NOT_ENOUGH_MEMORY, ERROR_PATH_NOT_FOUND, ERROR_INVALID_FUNCTION};
      case Call::kGetFullPathNameW:
        return {ERROR_NOT_ENOUGH_MEMORY, ERROR_PATH_NOT_FOUND};
      case Call::kNtQuerySecurityObject:
        return {ERROR_ACCESS_DENIED};
      case Call::kSetEndOfFile:
        return {ERROR_DISK_FULL, ERROR_ACCESS_DENIED};
      case Call::kCloseHandle:
      case Call::kGetFileType:
      case Call::kGetFileSizeEx:
      case Call::kGetFileInformationByHandleEx:
      case Call::kNtQueryInformationFile:
      case Call::kSetFilePointerEx:
      case Call::kFindNextFileW:
      case Call::kFindClose:
        return {ERROR_INVALID_HANDLE};
      case Call::kNtOpenProcessToken:
      case Call::kNtQueryInformationToken:
        return {ERROR_ACCESS_DENIED};
      case Call::kGetTickCount64:
      case Call::kSleepEx:
        return {};
    }
    return {};
  }

  static bool MovesBytes(Call call) { return call == Call::kReadFile || call == Call::kWriteFile; }

  static std::string ErrorText(DWORD err) { return std::to_string(err); }
};

using Call = Win32Calls::Call;
using Fault = support::Fault<Win32Calls>;
using Traced = support::Traced<Win32Calls>;

using support::Describe;
using support::EveryFaultOf;

// The call fails with `err`.
inline Fault Fails(Call call, DWORD err, std::wstring_view on = {}) {
  return {.call = call, .err = err, .on = on};
}
// ReadFile, WriteFile: the call moves at most `bytes` bytes.
inline Fault Moves(Call call, DWORD bytes, std::wstring_view on = {}) {
  return {.call = call, .on = on, .moves = bytes};
}

class FaultyCalls : public support::CallFaults<Win32Calls> {
 public:
  explicit FaultyCalls(std::vector<Fault> faults = {}) : CallFaults(Acted(std::move(faults))) {
    if (active_ != nullptr) std::abort();  // one at a time
    active_ = this;
    under_ = rtl::win32::kSystemCalls;
    under_.SleepEx = [](DWORD, BOOL) WINAPI -> DWORD { return 0; };  // the time passes at once
    rtl::win32::calls = {
// NOLINTNEXTLINE(bugprone-macro-parentheses): a designator
#define ZOR514_TEST_CALL_ENTRY(result, name, failed, parameters, arguments) .name = &name,
        ZOR514_WIN32_FILE_CALLS(ZOR514_TEST_CALL_ENTRY)
#undef ZOR514_TEST_CALL_ENTRY
            .RandomToken = [] { return Self().under_.RandomToken(); },
        .decided =
            [](const rtl::plan::Decision& decision) {
              Self().decisions_.push_back(decision);
              Self().under_.decided(decision);
            },
    };
    rtl::win32::calls.ReadFile = &ReadFileMoving;
    rtl::win32::calls.WriteFile = &WriteFileMoving;
    rtl::win32::calls.CloseHandle = &CloseHandleAlways;
    rtl::win32::calls.GetTickCount64 = &StoppedClock;
    rtl::win32::calls.SleepEx = &PauseMovingTheClock;
    rtl::win32::calls.FindClose = &FindCloseAlways;
  }
  ~FaultyCalls() {
    rtl::win32::calls = rtl::win32::kSystemCalls;
    active_ = nullptr;
  }
  FaultyCalls(const FaultyCalls&) = delete;
  FaultyCalls& operator=(const FaultyCalls&) = delete;

  // The calls that the faulty ones make: the system's, unless replaced.
  rtl::win32::SystemCalls& Under() { return under_; }

  // The table's clock, for stand-ins that answer by the time: it moves on
  // only by the layer's pauses.
  static ULONGLONG Now() { return Self().now_; }

  // How long the layer paused in all.
  ULONGLONG Waited() const { return waited_; }

  // The decisions of the saves, in order (rtl/save_plan.h).
  const std::vector<rtl::plan::Decision>& Decisions() const { return decisions_; }

 private:
  static FaultyCalls& Self() { return *active_; }

  // The faults, where these stand-ins act on every one: they fail calls and
  // cut transfers short, but neither pretend a call nor change a report.
  static std::vector<Fault> Acted(std::vector<Fault> faults) {
    for (const Fault& f : faults) {
      if (f.pretend || f.edit) {
        throw std::invalid_argument(std::string("no Win32 stand-in pretends or reports: ") +
                                    Win32Calls::Name(f.call));
      }
    }
    return faults;
  }

  // What a call is about: a name, or the name a handle was opened under.
  static std::wstring SubjectOf(LPCWSTR name) { return name != nullptr ? name : L""; }
  static std::wstring SubjectOf(HANDLE h) {
    const auto found = Self().names_.find(h);
    return found == Self().names_.end() ? std::wstring() : found->second;
  }
  static std::wstring SubjectOf(DWORD) { return {}; }  // the pause's length
  static std::wstring FirstSubject() { return {}; }    // the clock
  template <class First, class... Rest>
  static std::wstring FirstSubject(First first, Rest...) {
    return SubjectOf(first);
  }

  // A call: recorded, failed where a fault hits it, made otherwise; the
  // handles it opens are named after what they were opened on.
  template <class R, class Make>
  static R Made(Call call, const std::wstring& subject, R failed, Make make) {
    FaultyCalls& self = Self();
    if (Fault* f = self.Hit(call, subject); f != nullptr && f->err != 0) {
      SetLastError(f->err);
      return failed;
    }
    const R result = make();
    if constexpr (std::is_same_v<R, HANDLE>) {
      if (result != INVALID_HANDLE_VALUE) self.names_[result] = subject;
    }
    return result;
  }

#define ZOR514_TEST_CALL_FAKE(result, name, failed, parameters, arguments) \
  static result WINAPI name parameters {                                   \
    return Made<result>(Call::k##name, FirstSubject arguments, failed,     \
                        [&] { return Self().under_.name arguments; });     \
  }
  ZOR514_WIN32_FILE_CALLS(ZOR514_TEST_CALL_FAKE)
#undef ZOR514_TEST_CALL_FAKE

  // ReadFile and WriteFile, which a fault may also make move fewer bytes.
  template <class Buffer, class Make>
  static BOOL Moving(Call call, HANDLE h, DWORD& size, Make make) {
    if (Fault* f = Self().Hit(call, SubjectOf(h))) {
      if (f->err != 0) {
        SetLastError(f->err);
        return FALSE;
      }
      if (f->moves) size = static_cast<DWORD>(std::min<std::size_t>(size, *f->moves));
    }
    return make();
  }
  static BOOL WINAPI ReadFileMoving(HANDLE h, LPVOID buffer, DWORD size, LPDWORD done,
                                    LPOVERLAPPED overlapped) {
    return Moving<LPVOID>(Call::kReadFile, h, size, [&] {
      return Self().under_.ReadFile(h, buffer, size, done, overlapped);
    });
  }
  static BOOL WINAPI WriteFileMoving(HANDLE h, LPCVOID buffer, DWORD size, LPDWORD done,
                                     LPOVERLAPPED overlapped) {
    return Moving<LPCVOID>(Call::kWriteFile, h, size, [&] {
      if (size == 0) {
        *done = 0;
        return TRUE;
      }
      return Self().under_.WriteFile(h, buffer, size, done, overlapped);
    });
  }

  // A handle is let go also when a fault makes its closing fail, as a
  // system that reports a close's error has still closed it.
  template <class Close>
  static BOOL Closing(Call call, HANDLE h, Close close) {
    FaultyCalls& self = Self();
    Fault* f = self.Hit(call, SubjectOf(h));
    self.names_.erase(h);
    const BOOL ok = close();
    if (f != nullptr && f->err != 0) {
      SetLastError(f->err);
      return FALSE;
    }
    return ok;
  }
  static BOOL WINAPI CloseHandleAlways(HANDLE h) {
    return Closing(Call::kCloseHandle, h, [&] { return Self().under_.CloseHandle(h); });
  }
  // The stopped clock, and the pause that moves it on before it makes the
  // pause underneath (none, unless a test put one there).
  static ULONGLONG WINAPI StoppedClock() {
    Self().Hit(Call::kGetTickCount64, {});
    return Self().now_;
  }
  static DWORD WINAPI PauseMovingTheClock(DWORD milliseconds, BOOL alertable) {
    Self().Hit(Call::kSleepEx, {});
    Self().now_ += milliseconds;
    Self().waited_ += milliseconds;
    return Self().under_.SleepEx(milliseconds, alertable);
  }

  static BOOL WINAPI FindCloseAlways(HANDLE h) {
    return Closing(Call::kFindClose, h, [&] { return Self().under_.FindClose(h); });
  }

  inline static FaultyCalls* active_ = nullptr;
  rtl::win32::SystemCalls under_{};
  std::vector<rtl::plan::Decision> decisions_;
  ULONGLONG now_ = 1'000'000;
  ULONGLONG waited_ = 0;
  std::map<HANDLE, std::wstring> names_;
};

}  // namespace win32_test
