// The window-system boundary. Window procedures and signal handlers are
// called from the window system's own C frames, which no C++ exception may
// unwind. The form already catches every error of the program's handlers and
// shows it in the error dialog (forms.cpp); anything else that reaches a
// callback is a fault of the class library itself. AtBoundary logs it through
// the widget set's LogUnexpected and gives the window system the callback's
// fallback answer, so that the event loop goes on.
#pragma once

#include <exception>

namespace forms {

// Writes "unexpected error in <where>: <what>" to this widget set's log. Each
// widget set defines it; it never throws.
void LogUnexpected(const char* where, const char* what) noexcept;

// Runs a callback's body: its result, or `fallback` once an escaping
// exception has been logged.
template <class Result, class Body>
Result AtBoundary(const char* where, Result fallback, Body&& body) noexcept {
  try {
    return body();
  } catch (const std::exception& error) {
    LogUnexpected(where, error.what());
  } catch (...) {
    LogUnexpected(where, "an exception of unknown type");
  }
  return fallback;
}

// The same for a callback that answers nothing.
template <class Body>
void AtBoundary(const char* where, Body&& body) noexcept {
  try {
    body();
  } catch (const std::exception& error) {
    LogUnexpected(where, error.what());
  } catch (...) {
    LogUnexpected(where, "an exception of unknown type");
  }
}

}  // namespace forms
