// The programs built by the tests stay alive with their watchdog threads and
// runtime workers (an update check may still be running), so the process ends
// without running static destructors under them, as the program's own main does.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
  ::testing::InitGoogleMock(&argc, argv);
  const int code = RUN_ALL_TESTS();
  std::fflush(nullptr);
  std::_Exit(code);
}
