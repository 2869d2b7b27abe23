// Linked into a copy of ZOR514.exe that the end-to-end tests run under Wine:
// its file layer replaces files with ReplaceFileW, as it does on Windows,
// instead of the rename it uses under Wine. Nothing else differs: the same
// sources, libraries and resources.
#include "rtl/fileio_win32.h"

namespace {

// The table is filled before anything else as the program starts, so this,
// made as it starts, stands.
const bool kAsOnWindows = [] {
  rtl::win32::calls.RunsOnWine = [] { return false; };
  return true;
}();

}  // namespace
