// The program's entry.
#include "ZOR514.h"

#include "forms/application.h"
#include "forms/forms.h"
#include "resources/program_icon.h"
#include "resources/resource.h"
#include "zor514u1.h"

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
// An error that escapes start-up is shown; OK then ends with 217, Cancel with 0.
int main() { return forms::RunEntry(ZOR514Main); }
#endif
