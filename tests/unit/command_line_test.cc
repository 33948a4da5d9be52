// The line the Win32 backend hands to CreateProcessA.
#include "platform/command_line.h"

#include <cstring>
#include <string>

#include "gtest/gtest.h"
#include "launch/installer_runner.h"

namespace qv {

namespace {

TEST(CommandLine, WrapsTheInstallerCommandForCmd) {
  char line[plat::kCommandLineCapacity];
  ASSERT_TRUE(plat::BuildCommandLine(kInstallerCommand, line));
  EXPECT_STREQ(line, "cmd /d /c \"setup.exe -d adpu160m -f\"");
}

TEST(CommandLine, LongestCommandThatFitsAndOneMore) {
  char line[plat::kCommandLineCapacity];
  // 11 bytes of prefix, the closing quote and the zero leave 247.
  std::string command(247, 'x');
  ASSERT_TRUE(plat::BuildCommandLine(command.c_str(), line));
  EXPECT_EQ(std::strlen(line), 259u);
  EXPECT_EQ(line[258], '"');

  command += 'x';
  EXPECT_FALSE(plat::BuildCommandLine(command.c_str(), line));
  EXPECT_STREQ(line, "");
}

}  // namespace

}  // namespace qv
