// The table's settings come as --NAME=VALUE arguments (QVTEST_NAME in the
// environment works too), since CTest keeps one list per test.
#include "gtest/gtest.h"
#include "harness.h"
#include "test_support.h"

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  testsupport::SettingsFromArguments(argc, argv);
  int result = RUN_ALL_TESTS();
  e2e::Target::EndOfRun(result == 0);
  return result;
}
