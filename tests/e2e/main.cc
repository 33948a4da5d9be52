// The table's settings come as --NAME=VALUE arguments (QVTEST_NAME in the
// environment works too), since CTest keeps one list per test.
#include <cstdlib>
#include <cstring>
#include <string>

#include "gtest/gtest.h"
#include "harness.h"

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    size_t eq = arg.find('=');
    if (arg.rfind("--", 0) != 0 || eq == std::string::npos) continue;
    std::string name = "QVTEST_" + arg.substr(2, eq - 2);
    for (char& ch : name) ch = static_cast<char>(std::toupper(ch));
    setenv(name.c_str(), arg.substr(eq + 1).c_str(), 1);
  }
  int result = RUN_ALL_TESTS();
  e2e::Target::EndOfRun(result == 0);
  return result;
}
