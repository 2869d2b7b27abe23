/*
 * Searches the argument list for the few options the program knows and returns an empty optional
 * when the start should simply go on. main asks AnswerCommandLine first, so a launch error whose
 * message is exactly "--help" prints the usage instead.
 */
#include "command_line.h"

#include <algorithm>

namespace {

// Matches whole arguments, case included: "--help=x" does not count as "--help".
bool Has(const std::vector<std::string>& arguments, const char* option) {
  return std::find(arguments.begin(), arguments.end(), option) != arguments.end();
}

}  // namespace

std::optional<TCommandLineAnswer> AnswerCommandLine(const std::vector<std::string>& arguments) {
  if (Has(arguments, "--help")) {
    return TCommandLineAnswer{
        "Usage: ZOR514 [--help | --version]\n"
        "Shows the minute of the hour at which ZOR514 was last opened and the minute\n"
        "of this opening, and reopens its window where it stood when it was last\n"
        "closed. The record is kept in ZOR514ini.txt in the current folder.\n"
        "\n"
        "  --help     show this help and exit\n"
        "  --version  show the version and exit\n"
        "\n"
        "Other arguments are ignored. See ZOR514(1).\n",
        0};
  }
  if (Has(arguments, "--version")) {
    return TCommandLineAnswer{"ZOR514 " ZOR514_VERSION_TEXT "\n", 0};
  }
  return std::nullopt;
}

std::optional<std::string> LaunchError(const std::vector<std::string>& arguments) {
  // The size test must come first, as it guards both indexed reads; "--launch-error" alone
  // therefore starts the program normally.
  if (arguments.size() < 2 || arguments[0] != "--launch-error") return std::nullopt;
  return arguments[1];
}
