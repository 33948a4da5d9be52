// The POSIX backend's process start: the status, the program found in the
// current folder, and signals.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>

#include "platform/platform.h"
#include "posix_test_fixture.h"
#include "test_support.h"

namespace {

using posixtest::PlatformPosixTest;
using posixtest::RunLine;
using posixtest::ZPath;
using testsupport::Exists;
using testsupport::ReadFile;
using testsupport::WriteFile;

TEST_F(PlatformPosixTest, RunProcessReturnsTheExitStatus) {
  struct Case {
    const char* command;
    uint32_t status;
  };
  const Case cases[] = {
      {"exit 0", 0},
      {"exit 7", 7},
      {"exit 255", 255},
      {"true", 0},  // the search path still serves
      {"qvupdate_no_such_command_x -d -f", 127},
      // Ended by a signal: 128 + its number, as a shell reports it.
      {"kill -9 $$", 137},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    EXPECT_EQ(RunLine(c.command), c.status);
  }
}

TEST_F(PlatformPosixTest, RunProcessFindsProgramsInTheCurrentFolderFirst) {
  ASSERT_EQ(chdir(zDir_.c_str()), 0);
  WriteFile(zDir_ + "/setup.exe",
            "#!/bin/sh\n[ \"$1 $2 $3 $4\" = '-d adpu160m -f ' ] || exit 1\n"
            "[ -f here.txt ] || exit 2\nexit 42\n");
  ASSERT_EQ(chmod((zDir_ + "/setup.exe").c_str(), 0755), 0);
  WriteFile(zDir_ + "/here.txt", "");
  EXPECT_EQ(RunLine("setup.exe -d adpu160m -f"), 42u);
  // A file here named like a program on the search path wins, as with cmd.
  WriteFile(zDir_ + "/true", "#!/bin/sh\nexit 9\n");
  ASSERT_EQ(chmod((zDir_ + "/true").c_str(), 0755), 0);
  EXPECT_EQ(RunLine("true"), 9u);
  // Elsewhere the same name is not found.
  ASSERT_EQ(chdir(driveC_.c_str()), 0);
  EXPECT_EQ(RunLine("setup.exe -d adpu160m -f"), 127u);
}

// Windows passes at most 247 characters to cmd and starts nothing for a
// longer command.
TEST_F(PlatformPosixTest, RunProcessRefusesCommandsTooLongForCmd) {
  ASSERT_EQ(chdir(zDir_.c_str()), 0);
  std::string longest = "touch ran; exit 3 #";
  longest.resize(247, 'x');
  EXPECT_EQ(RunLine(longest), 3u);
  EXPECT_TRUE(Exists(zDir_ + "/ran"));
  ASSERT_EQ(unlink((zDir_ + "/ran").c_str()), 0);
  uint32_t status = 0;
  EXPECT_FALSE(plat::RunProcess((longest + "x").c_str(), &status));
  EXPECT_EQ(status, plat::kErrorBadLength);
  EXPECT_FALSE(Exists(zDir_ + "/ran"));
}

// Whatever the dispositions this process inherited, the status is read and
// the child starts with SIGCHLD and SIGPIPE at their defaults.
TEST_F(PlatformPosixTest, RunProcessSeesStatusWhateverSignalsAreIgnored) {
  struct sigaction ignore = {};
  ignore.sa_handler = SIG_IGN;
  struct sigaction savedChild, savedPipe;
  ASSERT_EQ(sigaction(SIGCHLD, &ignore, &savedChild), 0);
  ASSERT_EQ(sigaction(SIGPIPE, &ignore, &savedPipe), 0);
  EXPECT_EQ(RunLine("exit 7"), 7u);
  EXPECT_EQ(RunLine("exit 0"), 0u);
  // SIGPIPE (bit 12) and SIGCHLD (bit 16) are not in the child's ignored set.
  EXPECT_EQ(RunLine("m=0x$(sed -n 's/^SigIgn:[[:space:]]*//p' "
                    "/proc/$$/status); exit $(((m & 0x11000) != 0))"),
            0u);
  struct sigaction now = {};
  sigaction(SIGCHLD, nullptr, &now);
  EXPECT_EQ(now.sa_handler, SIG_IGN);  // given back as it was
  sigaction(SIGCHLD, &savedChild, nullptr);
  sigaction(SIGPIPE, &savedPipe, nullptr);
}

// SIGINT and SIGQUIT play Ctrl+C and Ctrl+Break: they only note a stop.
// A command started then gets SIGINT ignored, as cmd gets Ctrl+C, and
// SIGQUIT at its default; the program found here is the shell's own
// process, so that a shell never ends before it. In a process of its own:
// the note stays for the process's life, and cancels a copy, which leaves
// nothing behind.
TEST_F(PlatformPosixTest, ConsoleSignalsNoteAStopAndReachCommandsAsOnWindows) {
  ASSERT_EQ(chdir(zDir_.c_str()), 0);
  // Sends SIGQUIT to its parent: the shell when it waits, else this test.
  WriteFile(zDir_ + "/setup.exe", "#!/bin/sh\nkill -QUIT $PPID\nexit 7\n");
  ASSERT_EQ(chmod((zDir_ + "/setup.exe").c_str(), 0755), 0);
  WriteFile(zDir_ + "/large.dat", std::string(1 << 20, 'x'));
  const std::string from = ZPath(zDir_ + "/large.dat");
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    plat::HandleConsoleEvents();
    int faults = plat::StopRequested() ? 1 : 0;
    if (!plat::CopyToNewFile(from.c_str(), ZPath(zDir_ + "/before").c_str()))
      faults |= 64;
    raise(SIGINT);
    if (!plat::StopRequested()) faults |= 2;
    if (plat::CopyToNewFile(from.c_str(), ZPath(zDir_ + "/after").c_str()) ||
        plat::LastErrorCode() != plat::kErrorRequestAborted ||
        Exists(zDir_ + "/after"))
      faults |= 128;
    raise(SIGQUIT);
    if (RunLine("kill -INT $$; exit 5") != 5) faults |= 4;
    if (RunLine("kill -QUIT $$; exit 5") != 131) faults |= 8;
    if (RunLine("setup.exe -d adpu160m -f") != 7) faults |= 16;
    // Its own handling is back after each start.
    struct sigaction now = {};
    sigaction(SIGINT, nullptr, &now);
    if (now.sa_handler == SIG_IGN || now.sa_handler == SIG_DFL) faults |= 32;
    _exit(faults);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST_F(PlatformPosixTest, RunProcessFindsTheInstallerInAnyCase) {
  ASSERT_EQ(chdir(zDir_.c_str()), 0);
  WriteFile(zDir_ + "/SETUP.EXE", "#!/bin/sh\nexit 42\n");
  ASSERT_EQ(chmod((zDir_ + "/SETUP.EXE").c_str(), 0755), 0);
  EXPECT_EQ(RunLine("setup.exe -d adpu160m -f"), 42u);
  // A folder of that name is not a program.
  ASSERT_EQ(unlink((zDir_ + "/SETUP.EXE").c_str()), 0);
  ASSERT_EQ(mkdir((zDir_ + "/Setup.exe").c_str(), 0777), 0);
  EXPECT_EQ(RunLine("setup.exe -d adpu160m -f"), 127u);
}

// Every process the command starts is waited for, though the command and
// the one between have ended: a grandchild that outlives both is this
// process's own to wait for, and a wait shorter than it gives up in time.
TEST_F(PlatformPosixTest, DescendantsAreWaitedForThoughTheirParentsEnded) {
  const std::string done = zDir_ + "/done";
  const std::string line =
      "sh -c '(sleep 0.6; touch " + done + ") >/dev/null 2>&1 &'; exit 3";
  EXPECT_EQ(RunLine(line.c_str()), 3u);
  EXPECT_FALSE(Exists(done));
  auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(plat::DescendantsEnded(100));
  EXPECT_GE(std::chrono::steady_clock::now() - start,
            std::chrono::milliseconds(100));
  EXPECT_TRUE(plat::DescendantsEnded(10000));
  EXPECT_TRUE(Exists(done));
  EXPECT_TRUE(plat::DescendantsEnded(0));
}

// The queue of the restart: a deletion is appended after what is there,
// as "\??\" and the path, then an empty destination; without a queue file
// nothing is queued or read.
TEST_F(PlatformPosixTest, DeletionsAreQueuedAfterTheRenamesThere) {
  const std::string queue = zDir_ + "/renames";
  const char* list = nullptr;
  uint32_t length = 0;
  testsupport::SetEnv("QVUPDATE_PENDING_RENAMES", nullptr);
  EXPECT_FALSE(plat::DeleteAtRestart("C:\\QVTEMP"));
  EXPECT_EQ(plat::LastErrorCode(), plat::kErrorAccessDenied);
  EXPECT_FALSE(plat::ReadPendingRenames(&list, &length));
  testsupport::SetEnv("QVUPDATE_PENDING_RENAMES", queue.c_str());
  EXPECT_FALSE(plat::ReadPendingRenames(&list, &length));
  const std::string before("\\??\\C:\\a\0!\\??\\C:\\b\0", 20);
  WriteFile(queue, before);
  EXPECT_TRUE(plat::DeleteAtRestart("C:\\QVTEMP"));
  const std::string after = before + std::string("\\??\\C:\\QVTEMP\0\0", 15);
  EXPECT_EQ(ReadFile(queue), after);
  ASSERT_TRUE(plat::ReadPendingRenames(&list, &length));
  EXPECT_EQ(std::string(list, length), after);
  testsupport::SetEnv("QVUPDATE_PENDING_RENAMES", nullptr);
}

}  // namespace
