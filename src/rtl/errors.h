// Errors the run-time layer raises, each with the message a user sees in the
// error dialog. The messages carry no final full stop; the dialog adds one.
#pragma once

#include <exception>
#include <string>
#include <utility>

// Base of every error this program reports to the user.
class Exception : public std::exception {
 public:
  explicit Exception(std::string message) : message_(std::move(message)) {}
  const char* what() const noexcept override { return message_.c_str(); }
  const std::string& Message() const noexcept { return message_; }

 private:
  std::string message_;
};

// A file that exists could not be opened for reading.
class EFOpenError : public Exception {
 public:
  explicit EFOpenError(const std::string& fileName)
      : Exception("Unable to open file \"" + fileName + "\"") {}
};

// A file could not be created or its contents replaced.
class EFCreateError : public Exception {
 public:
  explicit EFCreateError(const std::string& fileName)
      : Exception("Unable to create file \"" + fileName + "\"") {}
};

// Not all bytes of a save could be written (the disk is full).
class EWriteError : public Exception {
 public:
  EWriteError() : Exception("Stream write error") {}
};

// A resource the program needs, such as a form's layout description, is missing.
class EResNotFound : public Exception {
 public:
  explicit EResNotFound(const std::string& name) : Exception("Resource " + name + " not found") {}
};
