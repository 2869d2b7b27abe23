// Sizes as Windows gives them to a program that declares no DPI awareness:
// at 96 dots per inch, whatever the screen's setting. Windows itself already
// reports 96 to such a program (and scales its picture); a system that
// reports the screen's own DPI (as Wine does) gets the same layout from these.
#pragma once

#include <windows.h>

namespace forms::win32 {

// The desktop's message font at its 96-DPI size.
LOGFONTW MessageFontAt96Dpi();

// The side of a large icon (SM_CXICON) at 96 DPI.
int IconSizeAt96Dpi();

}  // namespace forms::win32
