// Settings files that several suites use: the engine's rewriting tests and
// the program's opening scenarios check the same example at their own level.
#pragma once

#include <string>

namespace examples {

// A file written by hand: LF line ends, other letter case, blanks, a stray
// line and an extra section. It reads as "Opened At" 12, Top 10 (the default,
// "abc" is no number), Left 40, Height 100 and Width 300.
inline const std::string kHandWritten =
    "; my settings\n"
    "[previously]\n"
    "opened at = 12\n"
    "; note\n"
    "junk line\n"
    "\n"
    "[Position and size]\n"
    "  Top of window- from top of screen=abc\n"
    "Left = 40\n"
    "Height=$64\n"
    "Width=\"300\"\n"
    "[Extra]\n"
    "Foo=Bar\n";

// kHandWritten after a close at opening minute 7 with the window as it was read.
inline const std::string kHandWrittenClosedAt7 =
    "; my settings\r\n"
    "[previously]\r\n"
    "opened at=7\r\n"
    "; note\r\n"
    "=junk line\r\n"
    "\r\n"
    "[Position and size]\r\n"
    "Top of window- from top of screen=10\r\n"
    "Left=40\r\n"
    "Height=100\r\n"
    "Width=300\r\n"
    "\r\n"
    "[Extra]\r\n"
    "Foo=Bar\r\n";

}  // namespace examples
