// The Windows build takes its icon from the executable's ICON resource: no
// pixels are compiled in.
#include "resources/program_icon.h"

std::span<const forms::TIconImage> ProgramIcon() { return {}; }
