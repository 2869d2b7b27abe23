// What the Linux program does with its command line: --help and --version
// are answered, as Linux programs answer them, before anything of the window
// system starts; every other argument is ignored, as the Windows program
// ignores all of its.
#pragma once

#include <optional>
#include <string>
#include <vector>

// The text to print and the exit code for `arguments` (those after the
// program's name): --help anywhere gives the usage, otherwise --version the
// version; nothing when the program is to run.
struct TCommandLineAnswer {
  std::string text;
  int exitCode = 0;
};
std::optional<TCommandLineAnswer> AnswerCommandLine(const std::vector<std::string>& arguments);

// The message of `--launch-error MESSAGE`, given as the first arguments: the
// menu launcher could not start the program where it should (its folder could
// not be made), and the program is to show why as it shows an error that
// stops its start, in its error dialog. Nothing otherwise.
std::optional<std::string> LaunchError(const std::vector<std::string>& arguments);
