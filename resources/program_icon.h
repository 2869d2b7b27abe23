// The program's icon for the window systems that take it as pixels.
#pragma once

#include <span>

#include "forms/widgetset.h"

// The icon in the sizes a window manager shows (16, 32, 48 and 64 pixels
// square), decoded from resources/icons/ at build time; none in the Windows
// build, where the icon is the executable's ICON resource IDI_ZOR514.
std::span<const forms::TIconImage> ProgramIcon();
