#include "usage.h"

#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "test_support.h"

namespace qv {

namespace {

// Only "/?" alone asks for the usage; anything else keeps its run, since a
// single argument is a staged run.
TEST(Usage, OnlySlashQuestionMarkAloneAsks) {
  struct Case {
    std::vector<std::string> args;
    bool asks;
  };
  const Case cases[] = {
      {{"/?"}, true},       {{}, false},      {{"/?", "x"}, false},
      {{"x", "/?"}, false}, {{"/?x"}, false}, {{" /?"}, false},
      {{"-?"}, false},      {{"/h"}, false},  {{"/help"}, false},
      {{"?"}, false},       {{"//?"}, false}, {{""}, false},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = c.args;
    std::vector<char*> argv = {const_cast<char*>("qvupdate")};
    for (std::string& a : args) argv.push_back(&a[0]);
    argv.push_back(nullptr);
    SCOPED_TRACE(testing::PrintToString(c.args));
    EXPECT_EQ(IsUsageRequest(static_cast<int>(args.size() + 1), argv.data()),
              c.asks);
  }
}

// Console lines, each ended by CR LF and short enough for an 80-column
// console, naming both forms of the run and the log.
TEST(Usage, ConsoleLinesThatFitTheConsole) {
  testsupport::StdoutCapture capture;
  PrintUsage();
  std::string out = capture.Finish();
  ASSERT_FALSE(out.empty());
  ASSERT_EQ(out.substr(out.size() - 2), "\r\n");
  size_t start = 0;
  while (start < out.size()) {
    size_t end = out.find("\r\n", start);
    ASSERT_NE(end, std::string::npos);
    std::string line = out.substr(start, end - start);
    EXPECT_LE(line.size(), 79u) << line;
    EXPECT_EQ(line.find_first_of("\r\n\t"), std::string::npos) << line;
    start = end + 2;
  }
  for (const char* part :
       {"  qvupdate  ", "  qvupdate FOLDER ", "  qvupdate /? ", "C:\\QVTEMP",
        "%systemdrive%\\QVLOG\\QV.log", "Exit status:"})
    EXPECT_NE(out.find(part), std::string::npos) << part;
}

}  // namespace

}  // namespace qv
