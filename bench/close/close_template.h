// The settings template both close baselines save when there is no file:
// its eleven lines, 247 bytes, as the program writes them.
#pragma once

namespace close_work {

inline constexpr char kTemplate[] =
    ";ini file for ZOR514\r\n;\r\n[Previously]\r\n"
    ";Records minutes past hour application last opened.\r\nOpened At=255\r\n"
    "[Position and size]\r\n;Records position and size of application's form\r\n"
    "Top of window- from top of screen=10\r\nLeft=50\r\nHeight=65\r\nWidth=620\r\n";

}  // namespace close_work
