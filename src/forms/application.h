// TApplication, the application object: initialises the window system,
// creates the forms, runs the event loop until it is told to end, and shows
// every error that reaches the class library in the error dialog.
#pragma once

#include <exception>
#include <functional>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "forms/forms.h"
#include "forms/widgetset.h"

namespace forms {

class TApplication {
 public:
  TApplication() = default;
  // Releases the forms, last created first.
  ~TApplication();
  TApplication(const TApplication&) = delete;
  TApplication& operator=(const TApplication&) = delete;

  // The executable's file name without folder and extension.
  std::string Title() const;

  // Initialises the window system for the program that `names` names.
  void Initialize(const TSystemNames& names);

  // Creates a form of class T: `reference` points at the new object before it
  // is constructed, so that its create handler can reach it through it. The
  // form is constructed invisible, its layout description is applied and its
  // OnCreate runs; the first form created becomes the main form and gets its
  // system window.
  template <class T>
  void CreateForm(T*& reference);

  TForm* MainForm() const { return mainForm_; }

  // Shows the main form, then dispatches events until Terminate().
  void Run();
  // Tells the application to end: the event loop returns as soon as control
  // comes back to it, also from inside a menu or another modal loop.
  void Terminate();
  // True once Terminate() has been called.
  bool Terminated() const { return terminated_; }

  // Shows `error` in the error dialog. Returns when the user answers OK;
  // Cancel (or Escape, or the close box) ends the process at once with code 0.
  void ShowException(const std::exception& error);

 private:
  void AfterConstruction(TForm& form, std::type_index formClass);

  std::vector<std::unique_ptr<TForm>> forms_;
  TForm* mainForm_ = nullptr;
  bool terminated_ = false;
};

// The error dialog's text for a message: a full stop is appended when it does
// not end with one, then the two lines on what OK and Cancel do follow.
std::string ErrorDialogText(const std::string& message);

// The application object of the running program. It is created on first use
// and released by Release(), which also releases its forms.
class TApplicationRef {
 public:
  TApplication* operator->();
  TApplication& operator*() { return *operator->(); }
  void Release();
  bool Exists() const { return static_cast<bool>(object_); }

 private:
  std::unique_ptr<TApplication> object_;
};

extern TApplicationRef Application;

// Runs the program's entry. An error that escapes it is shown in the error
// dialog; OK then ends the process with exit code 217, Cancel with 0.
int RunEntry(const std::function<int()>& entry);

template <class T>
void TApplication::CreateForm(T*& reference) {
  void* storage = ::operator new(sizeof(T));
  reference = static_cast<T*>(storage);
  T* form = nullptr;
  try {
    form = new (storage) T();
  } catch (...) {
    ::operator delete(storage);
    reference = nullptr;
    throw;
  }
  forms_.emplace_back(form);
  AfterConstruction(*form, typeid(T));
}

}  // namespace forms
