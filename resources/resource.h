// What the executable's resources and windows share with the code that loads
// or finds them: the resource script (zor514.rc), the program (which gives
// the window system these names) and the Wine test driver. Plain macros, so
// that the resource compiler reads it as well as the C++ compiler.
#ifndef ZOR514_RESOURCE_H
#define ZOR514_RESOURCE_H

// The application icon: the windows', the taskbar's and the file's.
#define IDI_ZOR514 1

// The window classes of the main window and of the hidden application window
// that owns it and carries the taskbar entry.
// Narrow text (UTF-8); `L"" ZOR514_MAIN_WINDOW_CLASS` is the wide form.
#define ZOR514_MAIN_WINDOW_CLASS "Zor514Window"
#define ZOR514_APPLICATION_WINDOW_CLASS "Zor514Application"

#endif  // ZOR514_RESOURCE_H
