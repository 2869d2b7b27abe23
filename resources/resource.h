// What the executable's resources and windows share with the code that loads
// or finds them: the resource script (zor514.rc), the Win32 widget set and the
// Wine test driver. Plain macros, so that the resource compiler reads it as
// well as the C++ compiler.
#ifndef ZOR514_RESOURCE_H
#define ZOR514_RESOURCE_H

// The application icon: the windows', the taskbar's and the file's.
#define IDI_ZOR514 1

// The window classes of the main window and of the hidden application window
// that owns it and carries the taskbar entry.
#define ZOR514_MAIN_WINDOW_CLASS L"Zor514Window"
#define ZOR514_APPLICATION_WINDOW_CLASS L"Zor514Application"

#endif  // ZOR514_RESOURCE_H
