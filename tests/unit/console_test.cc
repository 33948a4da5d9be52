#include "console.h"

#include <string>

#include "gtest/gtest.h"
#include "test_support.h"

namespace qv {

namespace {

// Every line comes out whole and ended by CR LF, also one too long for the
// console's line buffer.
TEST(Console, LinesComeOutWholeWithCrLf) {
  const std::string longPath = "C:\\" + std::string(2000, 'p');
  struct Case {
    const char* name;
    std::string text, path;
  };
  const Case cases[] = {
      {"fixed text", "Log File Creation Failed!", ""},
      {"text and path", "Unable to remove temp file ", "C:\\QVTEMP\\a.txt"},
      {"longer than the line buffer", "Path too long to copy: ", longPath},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testsupport::StdoutCapture capture;
    if (c.path.empty())
      PrintLine(c.text.c_str());
    else
      PrintLineWithPath(c.text.c_str(), c.path.c_str());
    EXPECT_EQ(capture.Finish(), c.text + c.path + "\r\n");
  }
}

}  // namespace

}  // namespace qv
