// The program's icon as pixels, compiled in from the PNGs (icon_pixels.inc,
// made at build time by icon_pixels.cpp).
#include "resources/program_icon.h"

namespace {

using IconPixels = forms::TIconImage;
#include "icon_pixels.inc"

}  // namespace

std::span<const forms::TIconImage> ProgramIcon() { return kIconPixels; }
