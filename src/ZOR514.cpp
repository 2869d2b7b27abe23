// The program's entry.
#include "ZOR514.h"

#include <algorithm>
#include <cstdio>

#include "forms/application.h"
#include "forms/forms.h"
#include "resources/program_icon.h"
#include "resources/resource.h"
#include "zor514u1.h"
#ifndef _WIN32
#include <string>
#include <vector>

#include "command_line.h"
#include "rtl/errors.h"
#endif

namespace {

// How the window system knows the program's windows, and its icon.
const forms::TSystemNames kSystemNames{ZOR514_MAIN_WINDOW_CLASS, ZOR514_APPLICATION_WINDOW_CLASS,
                                       IDI_ZOR514, ProgramIcon()};

}  // namespace

int ZOR514Main() {
  // Every form class comes up from its layout description.
  forms::RequireDerivedFormResource = true;
  forms::Application->Initialize(kSystemNames);
  // Runs FormCreate, then creates the main window.
  forms::Application->CreateForm(ZOR514f1);
  // Shows the window and runs until it is closed.
  forms::Application->Run();
  // Releases the application and with it the window.
  forms::Application.Release();
  return 0;
}

#ifndef ZOR514_NO_MAIN
#ifdef _WIN32
// An error that escapes start-up is shown; OK then ends with 217, Cancel with 0.
int main() { return forms::RunEntry(ZOR514Main); }
#else
// As on Windows, after --help and --version have been answered; the menu
// launcher's failure is shown as an error that stops the start.
int main(int argc, char** argv) {
  const std::vector<std::string> arguments(argv + std::min(argc, 1), argv + argc);
  if (const auto answer = AnswerCommandLine(arguments)) {
    std::fputs(answer->text.c_str(), stdout);
    return std::fflush(stdout) == 0 ? answer->exitCode : 1;
  }
  if (const auto error = LaunchError(arguments)) {
    // On standard error first: where no display opens, the dialog's message
    // is that one's.
    std::fprintf(stderr, "ZOR514: %s\n", error->c_str());
    return forms::RunEntry([&]() -> int {
      forms::Application->Initialize(kSystemNames);
      throw Exception(*error);
    });
  }
  return forms::RunEntry(ZOR514Main);
}
#endif
#endif
