// zor514_kernel_settings: the suite's fixture for the kernel's settings for
// shared folders (support/kernel_setting.h). Run before and after the tests:
// puts back what a killed run left changed, and prints the values. Without
// root there is nothing to put back (only root can change them).
#include <unistd.h>

#include <cstdio>
#include <exception>

#include "support/kernel_setting.h"

int main() {
  if (::geteuid() != 0) {
    std::printf("not root: the tests that change the kernel's settings skip\n");
    return 0;
  }
  try {
    std::printf("%s", support::RestoreRecordedKernelSettings().c_str());
  } catch (const std::exception& e) {
    std::fprintf(stderr, "zor514_kernel_settings: %s\n", e.what());
    return 1;
  }
  return 0;
}
