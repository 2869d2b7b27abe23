// The Win32 file layer's tests; started with "--saves-forever" or
// "--saves-once", the program is instead one of the copies that the kill
// rounds start (kill_rounds_test.cpp).
#include <gtest/gtest.h>

namespace win32_test {
bool SaveMode(int argc, char** argv);
}

int main(int argc, char** argv) {
  if (win32_test::SaveMode(argc, argv)) return 0;
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
