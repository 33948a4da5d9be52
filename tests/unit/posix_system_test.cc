// The POSIX backend's system values: the system folder, time, version,
// environment and console output.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "platform/platform.h"
#include "posix_test_fixture.h"
#include "test_support.h"

namespace {

using posixtest::PlatformPosixTest;
using testsupport::ScopedEnv;
using testsupport::StdoutCapture;

TEST_F(PlatformPosixTest, SystemDirFollowsWindowsSizeRule) {
  char buffer[256];
  // The result is the text's length without its zero: "C:\" is 3, "WINNT\" 6 and "system32" 8, so
  // 17. A buffer of 18 therefore just fits. One of 17 is too small, and the call then returns the
  // size needed, zero included, which is 18.
  EXPECT_EQ(plat::GetSystemDir(buffer, sizeof buffer), 17u);
  EXPECT_STREQ(buffer, "C:\\WINNT\\system32");
  EXPECT_EQ(plat::GetSystemDir(buffer, 18), 17u);
  char small[17] = {};
  EXPECT_EQ(plat::GetSystemDir(small, sizeof small), 18u);
  EXPECT_EQ(small[0], '\0');
}

TEST_F(PlatformPosixTest, TickCountMeasuresSleeps) {
  uint32_t start = plat::GetTickCountNow();
  plat::SleepFor(50);
  // Unsigned subtraction gives the right difference even if the counter wraps between the two
  // readings.
  uint32_t elapsed = plat::GetTickCountNow() - start;
  EXPECT_GE(elapsed, 50u);
  EXPECT_LT(elapsed, 5000u);
}

TEST(PlatformPosixVersionTest, ReportsTheSystemNamedByWine) {
  struct Case {
    const char* name;  // null: unset
    uint32_t platformId, major, minor;
  };
  // Upper case is accepted too. An unset, empty or unknown name gives 10.0 on platform 2.
  const Case cases[] = {
      {"nt40", 2, 4, 0},  {"win2k", 2, 5, 0},  {"winxp", 2, 5, 1},
      {"win95", 1, 4, 0}, {"win98", 1, 4, 10}, {"winme", 1, 4, 90},
      {"NT40", 2, 4, 0},  {nullptr, 2, 10, 0}, {"win31", 2, 10, 0},
      {"", 2, 10, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name ? c.name : "(unset)");
    ScopedEnv env("QVUPDATE_WINVER", c.name);
    plat::VersionInfo info = {};
    ASSERT_TRUE(plat::QueryVersion(&info));
    EXPECT_EQ(info.platformId, c.platformId);
    EXPECT_EQ(info.majorVersion, c.major);
    EXPECT_EQ(info.minorVersion, c.minor);
  }
}

TEST(PlatformPosixEnvTest, NamesMatchWithoutRegardToCase) {
  ScopedEnv var("QvTest_Variable", "value");
  char buffer[16] = {};
  EXPECT_EQ(plat::GetEnvVar("QVTEST_VARIABLE", buffer, sizeof buffer), 5u);
  EXPECT_STREQ(buffer, "value");
  // Five bytes hold "value" but not its zero, so the call reports 6, the size needed.
  EXPECT_EQ(plat::GetEnvVar("qvtest_variable", buffer, 5), 6u);
  EXPECT_EQ(plat::GetEnvVar("QVTEST_VARIABL", buffer, sizeof buffer), 0u);
  ScopedEnv empty("QvTest_Empty", "");
  EXPECT_EQ(plat::GetEnvVar("QVTEST_EMPTY", buffer, sizeof buffer), 0u);
}

TEST(PlatformPosixEnvTest, SystemDriveDefaultsToC) {
  // Lookup ignores case, so the default shows only when no spelling of the name is set.
  ScopedEnv cleared(ScopedEnv::AnyCase{}, "systemdrive");
  char buffer[16] = {};
  EXPECT_EQ(plat::GetEnvVar("systemdrive", buffer, sizeof buffer), 2u);
  EXPECT_STREQ(buffer, "C:");
  EXPECT_EQ(plat::GetEnvVar("SYSTEMDRIVE", buffer, 2), 3u);
  {
    ScopedEnv set("SystemDrive", "Z:");
    EXPECT_EQ(plat::GetEnvVar("systemdrive", buffer, sizeof buffer), 2u);
    EXPECT_STREQ(buffer, "Z:");
  }
  {
    // A variable set to nothing still counts as set: the result is 0, not the default "C:".
    ScopedEnv set("SYSTEMDRIVE", "");
    EXPECT_EQ(plat::GetEnvVar("systemdrive", buffer, sizeof buffer), 0u);
  }
}

TEST(PlatformPosixOutputTest, WriteStdoutWritesTheBytesAsTheyAre) {
  StdoutCapture capture;
  plat::WriteStdout("line\r\n\0x", 8);
  // The length is given because the text holds a zero; without it the expected string would end
  // after 6 of the 8 bytes.
  EXPECT_EQ(capture.Finish(), std::string("line\r\n\0x", 8));
}

// Output nobody reads: the write fails and the process goes on.
TEST(PlatformPosixOutputTest, WriteStdoutToAPipeWithoutReaderGoesOn) {
  int pipeFds[2];
  ASSERT_EQ(pipe(pipeFds), 0);
  // With no reader left, a write raises SIGPIPE, whose default action would end the test process.
  close(pipeFds[0]);
  // Text still buffered must leave before descriptor 1 becomes the pipe, or it could be lost
  // there.
  fflush(stdout);
  int saved = dup(1);
  ASSERT_GE(saved, 0);
  ASSERT_EQ(dup2(pipeFds[1], 1), 1);
  plat::WriteStdout("lost\r\n", 6);
  dup2(saved, 1);
  close(saved);
  close(pipeFds[1]);
  SUCCEED() << "still running";
}

}  // namespace
