// The program's entry, callable from tests.
#pragma once

// Creates the application and its main window, runs the event loop until the
// window is closed, releases both and returns the exit code 0.
int ZOR514Main();
