// One table of cases for the whole program, run against the native build
// (POSIX stand-in) and against qvupdate.exe under Wine, each case on the
// Windows versions it needs. The rows and their bodies are here; a case's
// context (Ctx), what it expects (Expected) and their checker are in
// case.h.
//
// Adding a case:
// - A row of Cases() holds the case's name, the Windows versions it runs
//   on, its body, and two skip reasons (Skip, in case.h): why Wine cannot run
//   it (a native-only case), and why the stand-in cannot (a Wine-only
//   case). A target is left out only where it cannot show the behaviour
//   (Wine always sets SystemDrive=C:; only Wine has shares), never to hide
//   a difference: where the stand-in and Wine differ, the stand-in is
//   wrong. A new reason goes into Skip, with its text in Why().
// - A body gets a Ctx: a package with version.id and the test installer,
//   a fresh drive C:, an installer status of 0 and RunOptions to change. It
//   sets up what is special to it and calls c.Run(), which checks that
//   drive C: changes nowhere but in QVTEMP and QVLOG, that the package
//   stays as it was and that nothing is written to standard error. It then
//   fills in c.expect (Expected, in case.h): the exact output and status, and
//   as the case needs whether the installer ran, its record, the log's
//   records or no log folder, and whether C:\QVTEMP is left. One checker,
//   CheckExpected, checks these after the body; a case that runs the
//   program must give its output and status. The body itself checks only
//   what is special to it.
// - Safety: a staging case that fails may delete its drive C:. Natively
//   each case gets a drive C: of its own inside the work folder
//   (QVUPDATE_DRIVE_C); under Wine drive C: is the drive_c of a prefix made
//   for the table inside the work folder, never the user's (do not point
//   QVTEST_WINEPREFIX at a prefix you keep). A case that needs another
//   drive C: gives the target a folder of its own below c.dir (UseDriveC),
//   never a real one.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "case.h"
#include "gtest/gtest.h"
#include "harness.h"
#include "media.h"
#include "platform/platform.h"
#include "runlog/run_logger.h"

namespace fs = std::filesystem;

namespace e2e {
namespace {

// What the program prints, line by line.
constexpr char kLogCreationFailed[] = "Log File Creation Failed!\r\n";
constexpr char kCannotReadVersion[] =
    "qvLogger: Cannot Read Version.id file\r\n";
constexpr char kCannotWriteLog[] = "qvLogger: Cannot Write QV.log file\r\n";
constexpr char kNoCurrentFolder[] =
    "Unable to determine current directory.  Aborting update!\r\n";
constexpr char kNetworkInPlace[] =
    "The update cannot run in place from a network path.\r\n"
    "Map a drive letter to it, or name the folder as the argument.\r\n";
constexpr char kNotEnoughSpace[] =
    "Not enough disk space to copy necessary files.\r\n";
constexpr char kNoStagingFolder[] = "Unable to create temporary directory!\r\n";
constexpr char kNoStagingSubFolder[] =
    "Unable to create temporary sub-directory!\r\n";
constexpr char kFileNotCopied[] =
    "Unable to copy files from QV CD to hard drive.\r\n";
constexpr char kSubFolderNotCopied[] =
    "Unable to copy sub-directory update files to the hard drive.\r\n";
constexpr char kTreeNotCopied[] =
    "Unable to copy update files to the hard drive.\r\n";
constexpr char kCopyFailed[] =
    "Copying update files to the hard drive failed.\r\n";
constexpr char kStagingSubFolderLeft[] =
    "Could not remove temporary sub-directory.\r\n";
constexpr char kStagingFolderLeft[] =
    "Could not remove temporary directory.\r\n";
constexpr char kCopyStopped[] = "Copy stopped by Ctrl+C or Ctrl+Break.\r\n";
constexpr char kWaitingForPrograms[] =
    "Waiting for programs in the temporary directory.\r\n";
constexpr char kGaveUpWaiting[] = "No longer waiting for programs.\r\n";
constexpr char kNoSourceFolder[] =
    "Unable to determine update files directory.\r\n";
constexpr char kRemovedAtRestart[] =
    "Update files are in use until the restart; C:\\QVTEMP is removed "
    "then.\r\n";

// Characters of a folder path too long to be made current.
constexpr size_t kTooLongToBeCurrent = 260;

std::string Overlap(const std::string& path) {
  return "Update files directory overlaps the temporary directory: " + path +
         "\r\n";
}
std::string PathTooLong(const std::string& path) {
  return "Path too long to copy: " + path + "\r\n";
}
std::string FileLeft(const std::string& path) {
  return "Unable to remove temp file " + path + "\r\n";
}

// What a failed copy prints: its own line, one line per enclosing folder
// level, then the staging lines.
std::string CopyCascade(const std::string& cause, int levels) {
  std::string out = cause;
  for (int i = 0; i < levels; ++i) out += kSubFolderNotCopied;
  return out + kTreeNotCopied + kCopyFailed;
}

// An earlier run's record, as a log may already hold it.
using testsupport::kOldLogRecord;

// A log that holds `content`, in a log folder made for it on drive C:, as
// an earlier run leaves it; its host path.
std::string PutLog(const Ctx& c, const std::string& content,
                   const std::string& folder = "QVLOG",
                   const std::string& file = "QV.log") {
  MakeDirs(c.DriveC() + "/" + folder);
  std::string log = c.DriveC() + "/" + folder + "/" + file;
  WriteFile(log, content);
  return log;
}

// --- The cases ---------------------------------------------------------

Body InPlace(std::vector<std::string> args, uint32_t installerStatus) {
  return [=](Ctx& c) {
    c.SetStatus(installerStatus);
    c.options.args = args;
    c.Run();
    c.expect.out = "";
    c.expect.status = c.t.HostStatus(installerStatus);
    c.expect.record = c.ExpectedRecord(c.pkg, {"setup.exe", "version.id"});
    c.expect.logRecords = {c.t.ProgramResult(installerStatus)};
    c.expect.stagingFolderLeft = false;
  };
}

void GateFails(Ctx& c) {
  c.SetStatus(0);
  c.Run();
  c.expect.out = "";
  c.expect.FailsBeforeInstaller();
  c.expect.logRecords = {1};
}

void FullStatusFromWindows(Ctx& c) {
  const uint32_t status = 3000000000u;
  c.SetStatus(status);
  std::string statusFile = c.dir + "/windows-status";
  c.options.windowsStatusFile = statusFile;
  c.Run();
  c.expect.out = "";
  EXPECT_EQ(ReadFile(statusFile), "3000000000");
  // The launcher ends with it too, so the host sees its usual part.
  c.expect.status = c.t.HostStatus(status);
  c.expect.logRecords = {-1294967296};
}

// cmd's status for a command it cannot find, which a run whose folder
// holds no setup.exe takes without starting anything.
constexpr uint32_t kNoInstallerStatus = 9009;

// What stands in the place of the package's setup.exe.
enum class NoSetup { kMissing, kFolder, kInSystem32 };

// A folder without setup.exe starts nothing, not even another setup.exe
// that cmd would find along the search path: under Wine one planted in
// system32, of a prefix of the case's own. In place the record is written
// as for any run.
Body NoInstaller(NoSetup what, bool staged) {
  return [=](Ctx& c) {
    fs::remove(c.pkg + "/setup.exe");
    if (what == NoSetup::kFolder) MakeDirs(c.pkg + "/SETUP.EXE");
    if (what == NoSetup::kInSystem32) {
      std::string system32 = c.t.UseThrowawayPrefix(c.dir + "/prefix");
      c.PutInstaller(system32);
    }
    if (staged) c.options.args = {c.t.WindowsPath(c.pkg)};
    c.Run();
    c.expect.out =
        "setup.exe not found in " +
        (staged ? std::string("C:\\QVTEMP\\") : c.t.WindowsPath(c.pkg)) +
        "\r\n";
    c.expect.status = c.t.HostStatus(kNoInstallerStatus);
    c.expect.installerRan = false;
    c.expect.stagingFolderLeft = false;
    if (staged)
      c.expect.noLogFolder = true;
    else
      c.expect.logRecords = {kNoInstallerStatus};
  };
}

void SecondRunAppends(Ctx& c) {
  c.SetStatus(3);
  ASSERT_EQ(c.Run().status, 3);
  std::string first = c.Log();
  c.SetStatus(0);
  c.Run();
  c.expect.out = "";
  c.expect.status = 0;
  c.expect.logRecords = {0};
  c.expect.logBefore = first;
  ExpectLogRecords(c, {3, 0});
}

void UnixLineEndsReadTheSame(Ctx& c) {
  WriteFile(c.pkg + "/version.id",
            "QV Driver Update\n2.1\nignored third line\n");
  c.Run();
  c.expect.out = "";
  c.expect.status = 0;
  c.expect.logRecords = {0};
}

// Missing, or a named pipe nobody writes to, which must not stop the run.
// The log was made sure of before the installer ran, so it is there, empty.
Body NoVersionFile(bool namedPipe) {
  return [=](Ctx& c) {
    fs::remove(c.pkg + "/version.id");
    if (namedPipe) {
      ASSERT_EQ(mkfifo((c.pkg + "/version.id").c_str(), 0644), 0);
    }
    c.options.timeoutSeconds = 30;
    c.SetStatus(5);
    c.Run();
    c.expect.out = kCannotReadVersion;
    c.expect.status = 5;
    c.expect.installerRan = true;
    c.expect.logRecords = std::vector<int32_t>{};
    EXPECT_TRUE(Exists(c.DriveC() + "/QVLOG/QV.log"));
  };
}

// A log that cannot be opened ends an in-place run before the installer:
// status 1 then means that nothing was installed.
void LogFolderBlockedByFile(Ctx& c) {
  WriteFile(c.DriveC() + "/QVLOG", "not a folder");
  c.SetStatus(0);
  c.Run();
  c.expect.out = kLogCreationFailed;
  c.expect.status = 1;
  c.expect.installerRan = false;
  EXPECT_EQ(ReadFile(c.DriveC() + "/QVLOG"), "not a folder");
}

void LogEndingInCtrlZ(Ctx& c) {
  const std::string old = "[Old]\r\nUpdate to 1.0 \x1a inside\r\n\r\n";
  PutLog(c, old + "\x1a");
  c.Run();
  c.expect.out = "";
  c.expect.status = 0;
  c.expect.logRecords = {0};
  c.expect.logBefore = old;
}

void EmptyLogFolder(Ctx& c) {
  MakeDirs(c.DriveC() + "/QVLOG");
  c.Run();
  c.expect.out = "";
  c.expect.status = 0;
  c.expect.logRecords = {0};
  EXPECT_EQ(fs::directory_iterator(c.DriveC() + "/QVLOG")->path().filename(),
            "QV.log");
}

Body SystemDriveUnusable(std::string value) {
  return [=](Ctx& c) {
    c.options.env["systemdrive"] = value;
    c.options.unsetEnv.push_back("SYSTEMDRIVE");
    c.options.unsetEnv.push_back("SystemDrive");
    c.Run();
    c.expect.out = kLogCreationFailed;
    c.expect.status = 1;
    c.expect.installerRan = false;
    c.expect.noLogFolder = true;
  };
}

// A start folder too long for its buffer counts as one that cannot be read:
// the record is written with result 1, and nothing is staged or installed.
Body StartFolderTooLong(std::vector<std::string> args) {
  return [=](Ctx& c) {
    std::string deep = c.pkg;
    while (c.t.WindowsPath(deep).size() <= 270) deep += "/long-folder-name";
    MakeDirs(deep);
    WriteFile(deep + "/version.id", kVersionId);
    c.PutInstaller(deep);
    c.options.cwd = deep;
    c.options.args = args;
    c.Run();
    c.expect.out = kNoCurrentFolder;
    c.expect.FailsBeforeInstaller();
    c.expect.stagingFolderLeft = false;
    c.expect.logRecords = {1};
  };
}

void StartFolderDeleted(Ctx& c) {
  c.options.cwd = c.dir + "/removed";
  MakeDirs(c.options.cwd);
  c.options.removeCwdBeforeStart = true;
  c.Run();
  c.expect.out = std::string(kNoCurrentFolder) + kCannotReadVersion;
  c.expect.FailsBeforeInstaller();
  c.expect.noLogFolder = true;
}

// The folder as an administrator quotes it, "X:\pkg\": the C runtime reads
// the final \" as a quote and hands over X:\pkg". Under Wine the launcher
// quotes every argument; natively the argument is what that runtime hands
// over. `folder` ends with a backslash.
void PassQuoted(Ctx& c, const std::string& folder) {
  if (c.t.isWine()) {
    c.options.windowsStatusFile = c.dir + "/windows-status";
    c.options.args = {folder};
  } else {
    c.options.args = {folder.substr(0, folder.size() - 1) + "\""};
  }
}

// Staged runs start from a read-only copy of the package.
Body Staged(uint32_t installerStatus, bool quoted = false) {
  return [=](Ctx& c) {
    c.AddTree();
    if (!c.StageFromReadOnlyMedium()) return;
    c.SetStatus(installerStatus);
    c.options.args = {c.t.WindowsPath(c.pkg)};
    if (quoted) PassQuoted(c, c.t.WindowsPath(c.pkg) + "\\");
    c.Run();
    c.expect.out = "";
    bool installs = c.version == "nt40";
    if (installs) {
      c.expect.status = c.t.HostStatus(installerStatus);
      c.expect.record =
          c.ExpectedRecord(c.DriveC() + "/QVTEMP", c.PackageFiles());
    } else {
      c.expect.FailsBeforeInstaller();
    }
    c.expect.stagingFolderLeft = false;
    c.expect.noLogFolder = true;
  };
}

// An argument that cannot be made current names no package: nothing is
// created or installed, least of all the package of the start folder.
// A device (Wine makes NUL current) is refused before anything is made too.
enum class Unreachable { kMissingFolder, kFile, kTooLong, kDevice };
Body StagedArgumentUnreachable(Unreachable what) {
  return [=](Ctx& c) {
    std::string argument = "Q:\\no\\such\\folder";
    if (what == Unreachable::kDevice) {
      argument = "NUL";
    } else if (what == Unreachable::kFile) {
      argument = c.t.WindowsPath(c.pkg + "/version.id");
    } else if (what == Unreachable::kTooLong) {
      // One character more than a current folder can have.
      std::string deep = c.dir + "/deep";
      while (c.t.WindowsPath(deep + "/long-folder-name").size() < 240)
        deep += "/long-folder-name";
      deep += "/" +
              std::string(
                  kTooLongToBeCurrent - c.t.WindowsPath(deep).size() - 1, 'd');
      MakeDirs(deep);
      argument = c.t.WindowsPath(deep);
      ASSERT_EQ(argument.size(), kTooLongToBeCurrent);
    }
    c.options.args = {argument};
    c.Run();
    c.expect.out = std::string(kNoSourceFolder) + kCopyFailed;
    c.expect.status = 1;
    c.expect.installerRan = false;
    c.expect.stagingFolderLeft = false;
    c.expect.noLogFolder = true;
  };
}

Body LeftoverStagingFolder(std::string name) {
  return [=](Ctx& c) {
    std::string leftover = c.DriveC() + "/" + name;
    MakeDirs(leftover);
    WriteFile(leftover + "/from-an-earlier-run", "keep me");
    c.options.args = {c.t.WindowsPath(c.pkg)};
    c.Run();
    c.expect.out = std::string(kNoStagingFolder) + kCopyFailed;
    c.expect.FailsBeforeInstaller();
    EXPECT_EQ(ReadFile(leftover + "/from-an-earlier-run"), "keep me");
    c.expect.noLogFolder = true;
  };
}

// With standard output a pipe nobody reads, every line is lost but the run
// goes on to its end and its result.
Body InstallerLeavesReadOnlyFile(bool stdoutUnread) {
  return [=](Ctx& c) {
    c.AddTree();
    if (!c.StageFromReadOnlyMedium()) return;
    c.SetStatus(4);
    c.options.env["QVTEST_READONLY"] = "left.txt";
    c.options.stdoutClosedPipe = stdoutUnread;
    c.options.timeoutSeconds = 60;
    c.Run();
    c.expect.out = stdoutUnread
                       ? ""
                       : FileLeft("C:\\QVTEMP\\left.txt") + kStagingFolderLeft;
    c.expect.status = 4;
    std::vector<std::string> left;
    for (auto& e : fs::recursive_directory_iterator(c.DriveC() + "/QVTEMP"))
      left.push_back(e.path().filename().string());
    EXPECT_EQ(left, std::vector<std::string>{"left.txt"});
  };
}

// An installer whose last output has no line end. Redirected, the bytes
// stay as the two programs wrote them; on a console the program's line
// starts a line of its own (under Wine: what the terminal showed, with its
// escape sequences and carriage returns taken out).
Body OutputWithoutLineEnd(bool onTerminal) {
  return [=](Ctx& c) {
    const std::string said = "Installing...";
    fs::remove(c.pkg + "/version.id");
    c.options.env["QVTEST_SAY"] = said;
    c.options.outputOnTerminal = onTerminal;
    Outcome o = c.Run();
    c.expect.status = 0;
    c.expect.installerRan = true;
    c.expect.logRecords = std::vector<int32_t>{};
    c.expect.out = said + kCannotReadVersion;
    if (!onTerminal) return;
    std::string shown = std::regex_replace(
        o.out, std::regex("\x1b\\[[0-9;?]*[A-Za-z]|\x1b\\][^\x07]*\x07|\r"),
        "");
    EXPECT_EQ(shown, said + "\nqvLogger: Cannot Read Version.id file\n");
    c.expect.out = o.out;
  };
}

// A file that cannot be copied three folders down: its own line, one line
// per enclosing folder, then the staging lines.
// Natively the file is a dangling link, or a named pipe, which must never
// be waited on; under Wine, which does not list dangling links, a file that
// another process holds open without sharing.
Body CopyFailsDeepInTree(bool namedPipe) {
  return [=](Ctx& c) {
    c.AddTree();
    std::string unreadable = "/drivers/win/nt4/held.dll";
    if (c.t.isWine()) {
      WriteFile(c.pkg + unreadable, "held open");
    } else if (namedPipe) {
      ASSERT_EQ(mkfifo((c.pkg + unreadable).c_str(), 0644), 0);
    } else {
      fs::create_symlink(c.dir + "/missing", c.pkg + unreadable);
    }
    c.options.timeoutSeconds = 60;
    if (!c.StageFromReadOnlyMedium()) return;
    std::unique_ptr<Target::Holder> holder;
    if (c.t.isWine()) holder = c.t.HoldOpen(c.pkg + unreadable);
    c.Run();
    c.expect.out = CopyCascade(kFileNotCopied, 3);
    c.expect.FailsBeforeInstaller();
    // The partial copy is gone, so the next staged run is not refused.
    c.expect.stagingFolderLeft = false;
  };
}

// Results of the records in the log, in the order written; fails the test
// unless the log is nothing but whole records.
std::vector<int32_t> LoggedResults(const std::string& log) {
  static const std::regex record(
      RecordPatternFor("QV Driver Update", "2.1", "(-?[0-9]+)"));
  std::vector<int32_t> results;
  size_t covered = 0;
  for (std::sregex_iterator it(log.begin(), log.end(), record), end; it != end;
       ++it) {
    EXPECT_EQ(static_cast<size_t>(it->position()), covered)
        << "not a whole record at " << covered << ":\n"
        << log;
    covered = it->position() + it->length();
    results.push_back(std::stoi((*it)[1]));
  }
  EXPECT_EQ(covered, log.size()) << "log:\n" << log;
  return results;
}

// Waits, for at most 150 seconds, until every one of `files` exists.
void WaitUntilAllExist(const std::vector<std::string>& files) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(150);
  while (!std::all_of(files.begin(), files.end(), Exists) &&
         std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

// Runs to start at once, run i's installer ending with status 10 + i and
// writing a record of its own.
std::vector<RunOptions> RunsEachWithItsStatus(const Ctx& c, int count) {
  std::vector<RunOptions> runs;
  for (int i = 0; i < count; ++i) {
    RunOptions run = c.options;
    run.env["QVTEST_STATUS"] = std::to_string(10 + i);
    run.env["QVTEST_RECORD"] = c.Seen(c.dir + "/record-" + std::to_string(i));
    runs.push_back(run);
  }
  return runs;
}

// Each of the runs above prints nothing and ends with its own installer's
// status, and the log holds one whole record of each, in any order.
void ExpectEachRunItsOwn(const Ctx& c, const std::vector<Outcome>& outcomes) {
  std::vector<int32_t> expected;
  for (size_t i = 0; i < outcomes.size(); ++i) {
    SCOPED_TRACE("run " + std::to_string(i));
    EXPECT_EQ(outcomes[i].out, "");
    EXPECT_EQ(outcomes[i].err, "");
    EXPECT_EQ(outcomes[i].status, 10 + static_cast<int>(i));
    expected.push_back(10 + static_cast<int32_t>(i));
  }
  std::vector<int32_t> logged = LoggedResults(c.Log());
  std::sort(logged.begin(), logged.end());
  EXPECT_EQ(logged, expected);
}

// Eight in-place runs whose installers end together: every run logs a whole
// record of its own and ends with its own installer's status.
void EightRunsAtOnce(Ctx& c) {
  const int kRuns = 8;
  std::vector<RunOptions> runs = RunsEachWithItsStatus(c, kRuns);
  std::vector<std::string> ready;
  std::string release = c.dir + "/release";
  for (int i = 0; i < kRuns; ++i) {
    ready.push_back(c.dir + "/ready-" + std::to_string(i));
    runs[i].env["QVTEST_READY"] = c.Seen(ready.back());
    runs[i].env["QVTEST_RELEASE"] = c.Seen(release);
  }
  std::vector<Outcome> outcomes = c.Checked([&] {
    return c.t.RunAtOnce(runs, [&] {
      WaitUntilAllExist(ready);
      WriteFile(release, "");
    });
  });
  for (int i = 0; i < kRuns; ++i) {
    EXPECT_TRUE(Exists(ready[i])) << "run " << i;
  }
  ExpectEachRunItsOwn(c, outcomes);
}

// Another program has the log open as the C runtime's "a+" opens it: the
// record is still appended. Natively there are no share modes; the log is
// held open all the same.
void LogHeldOpenShared(Ctx& c) {
  std::string log = PutLog(c, kOldLogRecord);
  std::unique_ptr<Target::Holder> holder;
  int fd = -1;
  if (c.t.isWine())
    holder = c.t.HoldOpen(log, true);
  else
    fd = open(log.c_str(), O_RDWR | O_APPEND);
  c.SetStatus(0);
  c.Run();
  holder.reset();
  if (fd >= 0) close(fd);
  c.expect.out = "";
  c.expect.status = 0;
  c.expect.logRecords = {0};
  c.expect.logBefore = kOldLogRecord;
}

// A copy that clear mode could not list (its path with "\*.*" over 259
// characters) is refused before it is made, though its source, from a
// shorter folder, could be listed; the partial copy is removed, so the next
// staged run goes ahead.
void StagingPathTooLongToClear(Ctx& c) {
  std::string source = c.DriveC() + "/P";
  RemoveTree(source);
  MakeDirs(source);
  WriteFile(source + "/version.id", kVersionId);
  c.PutInstaller(source);
  std::string sub = "C:\\QVTEMP\\sub\\";
  std::string name(257 - sub.size(), 'n');
  MakeDirs(source + "/sub/" + name);
  c.options.args = {"C:\\P"};
  c.SetStatus(3);
  Outcome o = c.Run();
  EXPECT_EQ(o.out, CopyCascade(PathTooLong(sub + name), 1));
  EXPECT_EQ(o.status, 1);
  EXPECT_FALSE(c.InstallerRan());
  EXPECT_FALSE(Exists(c.DriveC() + "/QVTEMP"));

  RemoveTree(source + "/sub/" + name);
  c.Run();
  c.expect.out = "";
  c.expect.status = 3;
  c.expect.record =
      c.ExpectedRecord(c.DriveC() + "/QVTEMP", {"setup.exe", "version.id"});
  c.expect.stagingFolderLeft = false;
  RemoveTree(source);
}

// The installer takes the start folder away, as an ejected medium goes: the
// system drive's root is made current instead, so the staging folder is no
// longer current and can be removed.
void StartFolderGoneAfterInstaller(Ctx& c) {
  c.AddTree();
  if (!c.StageFromReadOnlyMedium()) return;
  std::string start = c.dir + "/start";
  MakeDirs(start);
  c.options.cwd = start;
  c.options.env["QVTEST_REMOVE"] = c.Seen(start);
  c.SetStatus(6);
  c.Run();
  c.expect.out = "";
  c.expect.status = 6;
  c.expect.record = c.ExpectedRecord(c.DriveC() + "/QVTEMP", c.PackageFiles());
  EXPECT_FALSE(Exists(start));
  c.expect.stagingFolderLeft = false;
  c.expect.noLogFolder = true;
}

// A sub-folder of the package that cannot be listed is a failed copy, never
// an empty folder: the installer does not run from a partial package.
void SubFolderThatCannotBeListed(Ctx& c) {
  c.AddTree();
  chmod((c.pkg + "/drivers/win").c_str(), 0);
  if (!c.StageFromReadOnlyMedium()) return;
  c.options.withoutPermissionOverride = true;
  c.Run();
  c.expect.out = CopyCascade(kFileNotCopied, 2);
  c.expect.FailsBeforeInstaller();
  c.expect.stagingFolderLeft = false;
}

// The system drive's root holds the staging folder: copying it into itself
// would never end.
void SourceContainsStagingFolder(Ctx& c) {
  WriteFile(c.DriveC() + "/version.id", kVersionId);
  c.options.cwd = c.DriveC();
  c.options.args = {"C:\\"};
  c.Run();
  c.expect.out = Overlap("C:\\") + kCopyFailed;
  c.expect.FailsBeforeInstaller();
  c.expect.stagingFolderLeft = false;
}

// A package as a plain ISO 9660 CD shows it: names in upper case.
void UpperCaseNames(Ctx& c) {
  fs::rename(c.pkg + "/setup.exe", c.pkg + "/SETUP.EXE");
  fs::rename(c.pkg + "/version.id", c.pkg + "/VERSION.ID");
  c.SetStatus(6);
  c.Run();
  c.expect.out = "";
  c.expect.status = 6;
  c.expect.record = c.ExpectedRecord(c.pkg, {"SETUP.EXE", "VERSION.ID"});
  c.expect.logRecords = {6};
}

// The log folder and file of an earlier run, in lower case: the record goes
// into them, and no second folder appears.
void LowerCaseLogFolder(Ctx& c) {
  c.changing.push_back("qvlog");
  const std::string old = kOldLogRecord;
  PutLog(c, old, "qvlog", "qv.log");
  c.Run();
  c.expect.out = "";
  c.expect.status = 0;
  std::vector<std::string> logFolders, logFiles;
  for (auto& e : fs::directory_iterator(c.DriveC())) {
    std::string name = e.path().filename().string();
    if (name == "qvlog" || name == "QVLOG") logFolders.push_back(name);
  }
  for (auto& e : fs::directory_iterator(c.DriveC() + "/qvlog"))
    logFiles.push_back(e.path().filename().string());
  EXPECT_EQ(logFolders, std::vector<std::string>{"qvlog"});
  EXPECT_EQ(logFiles, std::vector<std::string>{"qv.log"});
  std::string log = ReadFile(c.DriveC() + "/qvlog/qv.log");
  ASSERT_EQ(log.substr(0, old.size()), old);
  EXPECT_TRUE(
      std::regex_match(log.substr(old.size()),
                       std::regex(RecordPattern("QV Driver Update", "2.1", 0))))
      << log;
}

// A parent that ignores SIGCHLD still gets the installer's own status.
void ParentIgnoresChildSignal(Ctx& c) {
  c.options.ignoreChildSignal = true;
  c.options.timeoutSeconds = 60;
  InPlace({}, 7)(c);
}

// The package pressed on a CD, names in upper case and every entry
// read-only. The run starts in the CD's root: natively the mount point on
// Z:, under Wine drive D:.
Body FromCd(bool staged, bool quoted = false) {
  return [=](Ctx& c) {
    std::string source = c.dir + "/pressed";
    MakeDirs(source + "/DRIVERS/WIN");
    WriteFile(source + "/VERSION.ID", kVersionId);
    fs::copy_file(c.t.setupProgram(), source + "/SETUP.EXE");
    fs::permissions(source + "/SETUP.EXE", fs::perms(0755));
    WriteFile(source + "/README.TXT", "read me\r\n");
    WriteFile(source + "/DRIVERS/ADPU160M.SYS", std::string(70000, 'x'));
    WriteFile(source + "/DRIVERS/WIN/OEM.INF", "[Version]\r\n");
    c.cd = std::make_unique<CdMedium>(c.t, source, c.dir + "/medium");
    if (!c.cd->mounted()) GTEST_SKIP() << c.cd->why();
    c.pkg = c.cd->root();
    c.options.cwd = c.pkg;
    c.SetStatus(staged ? 0 : 3);
    // Natively the CD is where it is mounted; D: names no drive.
    if (staged)
      c.options.args = {c.t.isWine() ? "D:\\" : c.t.WindowsPath(c.pkg)};
    if (quoted)
      PassQuoted(c, c.t.isWine() ? "D:\\" : c.t.WindowsPath(c.pkg) + "\\");
    c.Run();
    c.expect.out = "";
    std::vector<std::string> files = c.PackageFiles();
    EXPECT_EQ(files.size(), 5u);
    if (staged) {
      c.expect.status = 0;
      c.expect.record = c.ExpectedRecord(c.DriveC() + "/QVTEMP", files);
      c.expect.stagingFolderLeft = false;
      c.expect.noLogFolder = true;
    } else {
      c.expect.status = 3;
      std::string expected = c.ExpectedRecord(c.pkg, files);
      if (c.t.isWine())
        expected = kInstallerArgs + std::string("cwd=D:\\\n") +
                   expected.substr(expected.find("\nfile=") + 1);
      c.expect.record = expected;
      c.expect.logRecords = {3};
    }
  };
}

// Drive C: on a small file system of its own.
Body SmallDrive(uint64_t bytes, std::string expected) {
  return [=](Ctx& c) {
    c.AddTree();
    WriteFile(c.pkg + "/big.cab", std::string(3000000, 'z'));
    std::string small = c.dir + "/small-drive";
    if (!MountTmpfs(small, bytes)) GTEST_SKIP() << Why(Skip::kNoTmpfs);
    c.mounts.push_back(small);
    c.t.UseDriveC(small);
    if (!c.StageFromReadOnlyMedium()) return;
    c.Run();
    c.expect.out = expected;
    c.expect.FailsBeforeInstaller();
  };
}

// "/?" alone shows the usage on any version and touches nothing: no
// installer, no staging folder, no log record.
void UsageTouchesNothing(Ctx& c) {
  c.options.args = {"/?"};
  Outcome o = c.Run();
  EXPECT_EQ(o.out.rfind("qvupdate applies ", 0), 0u) << o.out;
  EXPECT_NE(o.out.find("\r\n  qvupdate /? "), std::string::npos) << o.out;
  EXPECT_EQ(o.out.substr(o.out.size() - 2), "\r\n");
  c.expect.outCheckedByBody = true;
  c.expect.status = 0;
  c.expect.installerRan = false;
  c.expect.stagingFolderLeft = false;
  c.expect.noLogFolder = true;
}

// Code page 932: natively the stand-in's QVUPDATE_CODEPAGE, with host names
// in its bytes; under Wine a Japanese host locale, with host names in
// UTF-8.
void UseCodePage932(Ctx& c) {
  if (c.t.isWine()) {
    c.options.env["LANG"] = "ja_JP.UTF-8";
    c.options.env["LOCPATH"] = c.t.locales();
    c.options.unsetEnv.push_back("LC_ALL");
    c.options.unsetEnv.push_back("LC_CTYPE");
  } else {
    c.options.env["QVUPDATE_CODEPAGE"] = "932";
  }
}

// 表 is 0x95 0x5C in code page 932: its second byte is that of "\".
std::string Hyou(const Target& t) { return t.isWine() ? "表" : "\x95\x5C"; }

// A package folder whose name ends in a character whose second byte is
// "\": staged whole, and its name kept.
void PackageNameEndsInTwoByteCharacter(Ctx& c) {
  if (c.t.isWine() && !Exists(c.t.locales() + "/ja_JP.UTF-8/LC_CTYPE"))
    GTEST_SKIP() << Why(Skip::kNoJapaneseLocale);
  UseCodePage932(c);
  std::string folder = c.dir + "/pkg" + Hyou(c.t);
  fs::rename(c.pkg, folder);
  c.pkg = folder;
  c.options.cwd = folder;
  c.AddTree();
  MakeDirs(folder + "/sub" + Hyou(c.t));
  WriteFile(folder + "/sub" + Hyou(c.t) + "/data" + Hyou(c.t) + ".bin", "d");
  c.SetStatus(2);
  c.options.args = {c.t.WindowsPath(folder)};
  c.Run();
  c.expect.out = "";
  c.expect.status = 2;
  c.expect.record = c.ExpectedRecord(c.DriveC() + "/QVTEMP", c.PackageFiles());
  c.expect.stagingFolderLeft = false;
}

// The lead bytes the rules above read by are the system's own, in every
// Far East code page (tests/fixtures/lead_bytes.cc).
void LeadBytesAreTheSystems(Ctx& c) {
  std::string tool =
      fs::path(c.t.setupProgram()).parent_path().string() + "/lead_bytes.exe";
  Outcome o = c.t.RunTool({"wine", tool});
  EXPECT_EQ(o.out, "");
  EXPECT_EQ(o.status, 0);
}

// Wine's share \\qvserver\share, the case's own folder.
std::string ShareCaseFolder(Ctx& c) {
  std::string unc = c.t.prefix() + "/dosdevices/unc/qvserver";
  MakeDirs(unc);
  std::error_code ec;
  fs::remove(unc + "/share", ec);
  fs::create_symlink(c.dir, unc + "/share");
  return "\\\\qvserver\\share";
}

// Started in a folder of a network share: in place, the installer is not
// started, since cmd cannot run in such a folder; staged, it runs in the
// staging folder as from any other folder.
Body FromShare(bool staged) {
  return [=](Ctx& c) {
    std::string share = ShareCaseFolder(c);
    std::string statusFile = c.dir + "/windows-status";
    c.options.windowsStatusFile = statusFile;
    c.options.env["QVTEST_START_FOLDER"] = share + "\\pkg";
    c.SetStatus(5);
    if (staged) c.options.args = {share + "\\pkg"};
    c.Run();
    fs::remove(c.t.prefix() + "/dosdevices/unc/qvserver/share");
    if (staged) {
      c.expect.out = "";
      c.expect.status = c.t.HostStatus(5);
      EXPECT_EQ(ReadFile(statusFile), "5");
      c.expect.record =
          c.ExpectedRecord(c.DriveC() + "/QVTEMP", c.PackageFiles());
      c.expect.noLogFolder = true;
    } else {
      // Where nothing is installed anyway, nothing is said either.
      c.expect.out = c.version != "nt40" ? "" : kNetworkInPlace;
      c.expect.FailsBeforeInstaller();
      EXPECT_EQ(ReadFile(statusFile), "1");
      c.expect.logRecords = {1};
    }
    c.expect.stagingFolderLeft = false;
  };
}

// A drive letter mapped to a folder is no network path: in place as ever.
void FromMappedDrive(Ctx& c) {
  std::string link = c.t.prefix() + "/dosdevices/n:";
  std::error_code ec;
  fs::remove(link, ec);
  fs::create_symlink(c.dir, link);
  std::string statusFile = c.dir + "/windows-status";
  c.options.windowsStatusFile = statusFile;
  c.options.env["QVTEST_START_FOLDER"] = "N:\\pkg";
  c.SetStatus(5);
  c.Run();
  fs::remove(link, ec);
  c.expect.out = "";
  c.expect.status = c.t.HostStatus(5);
  EXPECT_EQ(ReadFile(statusFile), "5");
  c.expect.record = kInstallerArgs + std::string("cwd=N:\\pkg\n") +
                    "file=setup.exe\nfile=version.id\n";
  c.expect.logRecords = {5};
}

// A cmd.exe in the package is never the interpreter: it would record the
// interpreter's arguments in place of the installer's.
void CmdInPackage(Ctx& c) {
  fs::copy_file(c.t.setupProgram(), c.pkg + "/cmd.exe");
  fs::permissions(c.pkg + "/cmd.exe", fs::perms(0755));
  c.SetStatus(4);
  c.Run();
  c.expect.out = "";
  c.expect.status = 4;
  c.expect.record =
      c.ExpectedRecord(c.pkg, {"cmd.exe", "setup.exe", "version.id"});
  c.expect.logRecords = {4};
}

// What the program asks of kernel32, from Wine's trace of its calls: the
// error mode that fails critical errors without a box before anything
// else, added to the mode the program was started with; and the system's
// cmd.exe by its full path, started with creation flags 0 while the
// started-with mode is back, so that the installer inherits what the
// program's caller set. Wine passes no mode on to a child, so the trace is
// what shows it.
void CallsSeenByTheSystem(Ctx& c) {
  c.options.env["WINEDEBUG"] = "+relay";
  c.interpreterComplains = true;  // the trace goes to standard error
  Outcome o = c.Run();
  c.expect.out = "";
  c.expect.status = 0;
  c.expect.installerRan = true;
  // "<thread>:Call KERNEL32.<name>(<arguments>) ret=<address>" and
  // "<thread>:Ret  KERNEL32.<name>() retval=<value> ret=<address>". The
  // program's own calls return into its image at 0x400000 (so do those of
  // the installer, in another thread); its thread is the one that starts
  // the interpreter. A call's value follows it, "=<value>".
  static const std::regex line(
      R"re(^([0-9a-f]+):(Call|Ret ) KERNEL32\.(\w+)\((.*)\) (?:retval=([0-9a-f]+) )?ret=0040[0-9a-f]{4}$)re");
  std::vector<std::pair<std::string, std::string>> calls;
  std::string thread;
  std::istringstream lines(o.err);
  for (std::string text; std::getline(lines, text);) {
    std::smatch m;
    if (!std::regex_match(text, m, line)) continue;
    if (m[2] == "Ret ") {
      if (!calls.empty() && calls.back().first == m[1])
        calls.back().second += "=" + m[5].str();
      continue;
    }
    calls.push_back({m[1], m[3].str() + "(" + m[4].str() + ")"});
    if (thread.empty() && m[3] == "CreateProcessA") thread = m[1];
  }
  ASSERT_FALSE(thread.empty()) << "no CreateProcessA in the trace";
  std::vector<std::string> own;
  for (const auto& c2 : calls)
    if (c2.first == thread) own.push_back(c2.second);
  // SetErrorMode(<mode>)=<previous>, as numbers.
  static const std::regex setMode(
      R"re(^SetErrorMode\(([0-9a-f]{8})\)=([0-9a-f]{8})$)re");
  auto modes = [](const std::string& call) {
    std::smatch m;
    if (!std::regex_match(call, m, setMode))
      return std::pair<long, long>{-1, -1};
    return std::pair<long, long>{std::stol(m[1], nullptr, 16),
                                 std::stol(m[2], nullptr, 16)};
  };
  ASSERT_GE(own.size(), 2u);
  auto [first, inherited] = modes(own[0]);
  EXPECT_EQ(first, 0x8001) << own[0];
  EXPECT_EQ(modes(own[1]).first, inherited | 0x8001) << own[1];
  // Application name, command line, two security records, inherit, flags.
  static const std::regex start(
      R"re(^CreateProcessA\([0-9a-f]+ "(.*)",[0-9a-f]+ "cmd /d /c \\"setup\.exe -d adpu160m -f\\"",00000000,00000000,00000000,([0-9a-f]{8}),.*$)re");
  auto created = std::find_if(own.begin(), own.end(), [](const std::string& f) {
    return f.rfind("CreateProcessA(", 0) == 0;
  });
  ASSERT_NE(created, own.begin());
  std::smatch m;
  ASSERT_TRUE(std::regex_match(*created, m, start)) << *created;
  EXPECT_EQ(m[1], "C:\\\\windows\\\\system32\\\\cmd.exe");
  EXPECT_EQ(m[2], "00000000");
  // Just before the start, the mode the program was started with; before
  // the wait, its own again.
  const std::pair<long, long> before = modes(*(created - 1));
  const long ownMode = before.second;
  EXPECT_EQ(before.first, inherited) << *(created - 1);
  EXPECT_EQ(ownMode, inherited | 0x8001) << *(created - 1);
  auto waited = std::find_if(created, own.end(), [](const std::string& f) {
    return f.rfind("WaitForSingleObject(", 0) == 0;
  });
  auto restored = std::find_if(created, waited, [&](const std::string& f) {
    return modes(f).first == ownMode;
  });
  EXPECT_NE(restored, waited) << "the program's own mode is not set again "
                                 "before the wait";
}

// The command interpreter cannot be started: the run's result is the
// system's error code, logged like any installer's status. Natively the
// interpreter's file is made a file that cannot be run, in a mount
// namespace of the run's own; under Wine drive C: is a throwaway copy of
// the prefix's, its system folder without cmd.exe.
void InterpreterCannotStart(Ctx& c) {
  uint32_t code;
  if (c.t.isWine()) {
    std::string drive = c.dir + "/drive-without-cmd";
    std::string real = c.DriveC();
    MakeDirs(drive + "/windows/system32");
    for (auto& e : fs::directory_iterator(real + "/windows"))
      if (e.path().filename() != "system32")
        fs::create_symlink(e.path(),
                           drive + "/windows/" + e.path().filename().string());
    for (auto& e : fs::directory_iterator(real + "/windows/system32"))
      if (e.path().filename() != "cmd.exe")
        fs::create_symlink(e.path(), drive + "/windows/system32/" +
                                         e.path().filename().string());
    c.t.UseDriveC(drive);
    code = plat::kErrorFileNotFound;
  } else {
    if (std::system("unshare --mount -- true >/dev/null 2>&1") != 0)
      GTEST_SKIP() << Why(Skip::kNoMountNamespace);
    std::string notAProgram = c.dir + "/not-a-program";
    WriteFile(notAProgram, "");
    c.options.wrapper = {
        "unshare",  "--mount", "--",
        "/bin/sh",  "-c",      "mount --bind \"$0\" /bin/sh && exec \"$@\"",
        notAProgram};
    code = plat::kErrorAccessDenied;
  }
  c.SetStatus(0);
  c.Run();
  c.expect.out = "";
  c.expect.status = c.t.HostStatus(code);
  c.expect.installerRan = false;
  c.expect.logRecords = {static_cast<int32_t>(code)};
}

// The installer runs from copies with the package's bytes, none of them
// read-only, hidden or system. Under Wine two of the package's files are
// marked hidden and system (Wine keeps the system mark of a host file);
// Wine shows every dot-file hidden whatever its attributes, so those are
// left out there.
bool IsDotFile(const std::string& path) {
  return path[0] == '.' || path.find("/.") != std::string::npos;
}

void StagedCopiesWholeAndUnmarked(Ctx& c) {
  c.AddTree();
  if (c.t.isWine()) {
    for (const char* file : {"/readme.txt", "/drivers/adpu160m.sys"}) {
      Outcome set = c.t.RunTool(
          {"wine", "attrib", "+h", "+s", c.t.WindowsPath(c.pkg + file)});
      ASSERT_EQ(set.status, 0) << set.out << set.err;
    }
  }
  if (!c.StageFromReadOnlyMedium()) return;
  std::string copy = c.dir + "/copy";
  std::string marks = c.dir + "/marks";
  c.options.env["QVTEST_COPY"] = c.Seen(copy);
  c.options.env["QVTEST_MARKS"] = c.Seen(marks);
  c.Run();
  c.expect.out = "";
  c.expect.status = 0;
  EXPECT_EQ(Snapshot(copy, testsupport::FileMarks::kContentOnly),
            Snapshot(c.pkg, testsupport::FileMarks::kContentOnly));
  std::string expected;
  for (const std::string& f : c.PackageFiles())
    if (!c.t.isWine() || !IsDotFile(f)) expected += f + "\n";
  std::string listed;
  std::istringstream lines(ReadFile(marks));
  for (std::string line; std::getline(lines, line);)
    if (!c.t.isWine() || !IsDotFile(line)) listed += line + "\n";
  EXPECT_EQ(listed, expected);
}

// Two folders, or two files, whose names differ only in case, as a
// case-sensitive host (a share, the stand-in's host) can hold them, are one
// entry on Windows: the second cannot be made in the staging folder, and
// the copy fails rather than one file taking the other's place and the
// package installing without it.
Body EntriesDifferingInCase(bool folders) {
  return [=](Ctx& c) {
    if (folders) {
      MakeDirs(c.pkg + "/sub");
      MakeDirs(c.pkg + "/SUB");
      WriteFile(c.pkg + "/sub/a.txt", "a");
      WriteFile(c.pkg + "/SUB/b.txt", "b");
    } else {
      WriteFile(c.pkg + "/Twin.dat", "upper");
      WriteFile(c.pkg + "/twin.dat", "lower");
    }
    // The installer, version.id and the twins, unless the host folds case.
    if (std::distance(fs::directory_iterator(c.pkg), {}) != 4)
      GTEST_SKIP() << Why(Skip::kNoCaseTwins);
    c.options.args = {c.t.WindowsPath(c.pkg)};
    c.Run();
    c.expect.out =
        CopyCascade(folders ? kNoStagingSubFolder : kFileNotCopied, 0);
    c.expect.FailsBeforeInstaller();
    c.expect.stagingFolderLeft = false;
  };
}

// A log that cannot be opened for writing ends the run with status 1 before
// the installer, and stays as it was.
Body LogCannotBeWritten(bool heldWithoutSharing) {
  return [=](Ctx& c) {
    const std::string old = kOldLogRecord;
    std::string log = PutLog(c, old);
    std::unique_ptr<Target::Holder> holder;
    if (heldWithoutSharing)
      holder = c.t.HoldOpen(log);
    else
      chmod(log.c_str(), 0444);
    c.SetStatus(7);
    c.Run();
    holder.reset();
    c.expect.out = kLogCreationFailed;
    c.expect.status = 1;
    c.expect.installerRan = false;
    EXPECT_EQ(ReadFile(log), old);
  };
}

// A log folder or log that a user other than the administrators, SYSTEM
// and the run's own could have made or linked is never written: the run
// says the log cannot be made and installs nothing, and the file a link
// leads to is left as it is. Natively a folder others may write to is
// refused too.
enum class NotOwners { kFolderOwner, kFolderOpen, kLogLinked, kSecondName };
Body LogNotTheOwners(NotOwners how) {
  return [=](Ctx& c) {
    const std::string folder = c.DriveC() + "/QVLOG";
    const std::string log = PutLog(c, kOldLogRecord);
    const std::string elsewhere = c.dir + "/elsewhere.log";
    WriteFile(elsewhere, kOldLogRecord);
    switch (how) {
      case NotOwners::kFolderOwner:
        ASSERT_EQ(chown(log.c_str(), 65534, 65534), 0);
        ASSERT_EQ(chown(folder.c_str(), 65534, 65534), 0);
        break;
      case NotOwners::kFolderOpen:
        ASSERT_EQ(chmod(folder.c_str(), 0777), 0);
        break;
      case NotOwners::kLogLinked:
        fs::remove(log);
        ASSERT_EQ(symlink(elsewhere.c_str(), log.c_str()), 0);
        break;
      case NotOwners::kSecondName:
        fs::remove(log);
        ASSERT_EQ(link(elsewhere.c_str(), log.c_str()), 0);
        break;
    }
    c.SetStatus(7);
    c.Run();
    c.expect.out = kLogCreationFailed;
    c.expect.status = 1;
    c.expect.installerRan = false;
    EXPECT_EQ(ReadFile(log), kOldLogRecord);
    EXPECT_EQ(ReadFile(elsewhere), kOldLogRecord);
  };
}

// The drive fills part way through the record: none of it stays in the
// log, the run says so, and its status is still the installer's. The old
// log ends 40 bytes short of a page, and no page is left.
void LogOnFullDrive(Ctx& c) {
  std::string small = c.dir + "/small-drive";
  if (!MountTmpfs(small, 1 << 20)) GTEST_SKIP() << Why(Skip::kNoTmpfs);
  c.mounts.push_back(small);
  c.t.UseDriveC(small);
  const std::string old = std::string(4096 - 40 - 2, 'o') + "\r\n";
  std::string log = PutLog(c, old);
  int fd = open((small + "/filler").c_str(), O_WRONLY | O_CREAT, 0644);
  ASSERT_GE(fd, 0);
  const std::string block(4096, 'f');
  while (write(fd, block.data(), block.size()) > 0) {
  }
  close(fd);
  c.SetStatus(6);
  c.Run();
  c.expect.out = kCannotWriteLog;
  c.expect.status = 6;
  std::string now = ReadFile(log);
  EXPECT_TRUE(now == old) << "the log now ends in "
                          << testing::PrintToString(now.substr(
                                 std::min(now.size(), old.size() - 2)));
}

// A run that stopped while it had its turn at the log keeps the queue for
// good: the others wait their time for it, then still write one at a time,
// each its whole record.
void RunsPastTheWaitTakeTurns(Ctx& c) {
  MakeDirs(c.DriveC() + "/QVLOG");
  std::string log = c.DriveC() + "/QVLOG/QV.log";
  WriteFile(log, "");
  std::unique_ptr<Target::Holder> stopped =
      c.t.HoldLockByte(log, qv::qvLogger::kQueueByte);
  const int kRuns = 16;
  std::vector<RunOptions> runs = RunsEachWithItsStatus(c, kRuns);
  for (RunOptions& run : runs) run.timeoutSeconds = 240;
  auto start = std::chrono::steady_clock::now();
  std::vector<Outcome> outcomes =
      c.Checked([&] { return c.t.RunAtOnce(runs, [] {}); });
  auto waited = std::chrono::steady_clock::now() - start;
  stopped.reset();
  EXPECT_GE(waited,
            std::chrono::milliseconds(qv::qvLogger::kTurnWaitMilliseconds));
  ExpectEachRunItsOwn(c, outcomes);
}

// A run that stopped while it wrote keeps the write byte for good: the next
// run waits its time for it, then writes nothing, not even the dropping of
// the log's final Ctrl-Z, says so, and ends with its installer's status.
void WriteByteHeldPastTheWait(Ctx& c) {
  MakeDirs(c.DriveC() + "/QVLOG");
  std::string log = c.DriveC() + "/QVLOG/QV.log";
  const std::string old = "[Old]\r\nUpdate to 1.0 at earlier\r\n\r\n\x1a";
  WriteFile(log, old);
  std::unique_ptr<Target::Holder> stopped =
      c.t.HoldLockByte(log, qv::qvLogger::kWriteByte);
  c.SetStatus(6);
  auto start = std::chrono::steady_clock::now();
  c.Run();
  auto waited = std::chrono::steady_clock::now() - start;
  stopped.reset();
  EXPECT_GE(waited,
            std::chrono::milliseconds(qv::qvLogger::kTurnWaitMilliseconds));
  c.expect.out = "qvLogger: Cannot Write QV.log file\r\n";
  c.expect.status = 6;
  c.expect.installerRan = true;
  EXPECT_EQ(ReadFile(log), old);
}

// Holds the file `windowsPath` (under Wine) from outside the run, as a
// program the installer did not start, once the run has made it: opened
// `how` (file_holder's mode) until the holder is released, at the latest
// when it goes. setup.exe waits until the file is held.
class HeldFromOutside {
 public:
  HeldFromOutside(Ctx& c, const std::string& windowsPath,
                  const std::string& how)
      : release_(c.dir + "/" + how + "-release") {
    std::string ready = release_ + "-ready";
    c.options.env["QVTEST_WAIT_FOR"] = c.Seen(ready);
    Target& t = c.t;
    std::vector<std::string> argv = {"wine",
                                     t.holderProgram(),
                                     windowsPath,
                                     t.WindowsPath(ready),
                                     t.WindowsPath(release_),
                                     how};
    holder_ = std::thread([&t, argv] { t.RunTool(argv); });
  }
  ~HeldFromOutside() { Release(); }
  void Release() {
    if (!holder_.joinable()) return;
    WriteFile(release_, "");
    holder_.join();
  }

 private:
  std::string release_;
  std::thread holder_;
};

// A program outside the installer's processes holds a file of the package
// open without sharing two levels down: the clean-up names it, then
// reports its folder and the staging folder.
void FileLeftOpen(Ctx& c) {
  c.AddTree();
  c.SetStatus(4);
  WriteFile(c.pkg + "/drivers/held.dat", "held");
  HeldFromOutside held(c, "C:\\QVTEMP\\drivers\\held.dat", "later");
  c.options.args = {c.t.WindowsPath(c.pkg)};
  c.Run();
  held.Release();
  c.expect.out = FileLeft("C:\\QVTEMP\\drivers\\held.dat") +
                 kStagingSubFolderLeft + kStagingFolderLeft;
  c.expect.status = 4;
}

// A staged run whose installer waits until `whileWaiting` has changed the
// host's folders, as another process may while it runs; under Wine too, the
// change is made from the host.
void RunWhileInstallerWaits(Ctx& c, const std::function<void()>& whileWaiting) {
  std::string ready = c.dir + "/ready";
  std::string release = c.dir + "/release";
  c.options.env["QVTEST_READY"] = c.Seen(ready);
  c.options.env["QVTEST_RELEASE"] = c.Seen(release);
  c.options.args = {c.t.WindowsPath(c.pkg)};
  std::vector<Outcome> outcomes = c.Checked([&] {
    return c.t.RunAtOnce({c.options}, [&] {
      WaitUntilAllExist({ready});
      EXPECT_TRUE(Exists(ready)) << "the installer did not start";
      whileWaiting();
      WriteFile(release, "");
    });
  });
  c.Ran(outcomes[0]);
}

// What another user may do while a staged run's installer waits, with
// the drive open to everyone, the run's umask 000 and a package whose
// files and folder allow everyone everything: nothing in C:\QVTEMP. They
// reach the drive (their own file there is made), but make no entry in
// the staging folder and write to no copy, and no copy, nor the staging
// folder, is writable by others.
void StagingFolderClosedToOthers(Ctx& c) {
  MakeDirs(c.pkg + "/drivers");
  WriteFile(c.pkg + "/drivers/adpu160m.sys", "driver");
  const std::vector<std::string> copies = {"setup.exe", "version.id", "drivers",
                                           "drivers/adpu160m.sys"};
  for (const std::string& f : copies) chmod((c.pkg + "/" + f).c_str(), 0777);
  const std::string drive = c.DriveC();
  struct stat driveStat;
  ASSERT_EQ(stat(drive.c_str(), &driveStat), 0);
  // Open to all as /tmp is: each user may rename only their own entries.
  chmod(drive.c_str(), 01777);
  const std::string staging = drive + "/QVTEMP";
  std::string script = "d='" + drive + "'\n: > \"$d/other\" && echo other\n";
  script += "mkdir \"$d/QVTEMP/made\" 2>/dev/null && echo made\n";
  for (const std::string& f : copies)
    script += "(: >> \"$d/QVTEMP/" + f + "\") 2>/dev/null && echo " + f + "\n";
  std::string asOther;
  std::map<std::string, unsigned> modes;
  const mode_t mask = umask(0);
  RunWhileInstallerWaits(c, [&] {
    asOther = c.t.RunTool({"setpriv", "--reuid=65534", "--regid=65534",
                           "--clear-groups", "/bin/sh", "-c", script})
                  .out;
    modes["QVTEMP"] = ModeOf(staging);
    for (const std::string& f : copies) modes[f] = ModeOf(staging + "/" + f);
    fs::remove(drive + "/other");
  });
  umask(mask);
  chmod(drive.c_str(), driveStat.st_mode & 07777);
  EXPECT_EQ(asOther, "other\n");
  // Wine gives the staging folder the mode of its DACL, with no bit for
  // others; a copy in it, made without a descriptor of its own, gets a
  // mode of Wine's own rather than what it inherits, so only the folder
  // itself closes them off there.
  EXPECT_EQ(modes["QVTEMP"] & 07, 0u);
  if (!c.t.isWine()) {
    EXPECT_EQ(modes["QVTEMP"], 0700u);
    for (const auto& [name, mode] : modes) {
      SCOPED_TRACE(name);
      EXPECT_NE(mode, 0u);
      EXPECT_EQ(mode & 022, 0u);
    }
  }
  c.expect.out = "";
  c.expect.status = 0;
  c.expect.stagingFolderLeft = false;
}

// A drive C: whose folder lets other users rename its entries (writable
// by them, no sticky bit): no hold of the stand-in's could keep C:\QVTEMP
// from being swapped there, so none is made, and nothing is installed.
void DriveOpenToRenames(Ctx& c) {
  const std::string drive = c.DriveC();
  struct stat driveStat;
  ASSERT_EQ(stat(drive.c_str(), &driveStat), 0);
  chmod(drive.c_str(), 0777);
  c.options.args = {c.t.WindowsPath(c.pkg)};
  c.Run();
  chmod(drive.c_str(), driveStat.st_mode & 07777);
  c.expect.out = std::string(kNoStagingFolder) + kCopyFailed;
  c.expect.FailsBeforeInstaller();
  c.expect.stagingFolderLeft = false;
}

// What the installer finds of its folder: it works there as before, nobody
// can rename the folder under Wine (the run holds it, and it is the current
// folder of the run and of cmd; the stand-in has no sharing modes, so
// natively it can), and its DACL grants Everyone
// nothing. Wine keeps no DACL but reads one back from the folder's mode,
// so no ACE for Everyone is what it can show; natively the mode is 0700.
void InstallersFolder(Ctx& c) {
  const std::string report = c.dir + "/folder-report";
  c.options.env["QVTEST_FOLDER"] = c.Seen(report);
  c.options.args = {c.t.WindowsPath(c.pkg)};
  c.Run();
  c.expect.out = "";
  c.expect.status = 0;
  c.expect.stagingFolderLeft = false;
  const std::string seen = ReadFile(report);
  EXPECT_NE(seen.find("work=ok\n"), std::string::npos) << seen;
  if (!c.t.isWine()) {
    EXPECT_NE(seen.find("mode=700\n"), std::string::npos) << seen;
    return;
  }
  EXPECT_NE(seen.find("rename=32\n"), std::string::npos) << seen;
  EXPECT_NE(seen.find("ace="), std::string::npos) << seen;
  EXPECT_EQ(seen.find("ace=S-1-1-0 "), std::string::npos) << seen;
}

// A log folder the run makes is its owners' alone, whatever the umask, so
// no other user can read the log or hold it against a run; the log made in
// it is readable by all who may enter. One that was there, and its log,
// keep their modes. Wine gives the folder the mode of its DACL, with no
// bit for others.
Body LogFolderModes(bool existing) {
  return [=](Ctx& c) {
    const std::string folder = c.DriveC() + "/QVLOG";
    if (existing) {
      MakeDirs(folder);
      WriteFile(folder + "/QV.log", "");
      chmod(folder.c_str(), 0700);
      chmod((folder + "/QV.log").c_str(), 0600);
    }
    const mode_t mask = umask(077);
    c.Run();
    umask(mask);
    c.expect.out = "";
    c.expect.status = 0;
    c.expect.logRecords = {0};
    const mode_t folderMode = ModeOf(folder);
    const mode_t logMode = ModeOf(folder + "/QV.log");
    if (existing) {
      EXPECT_EQ(folderMode, 0700u);
      EXPECT_EQ(logMode, 0600u);
    } else if (c.t.isWine()) {
      EXPECT_EQ(folderMode & 07, 0u);
    } else {
      EXPECT_EQ(folderMode, 0700u);
      EXPECT_EQ(logMode, 0644u);
    }
  };
}

// Names a listing hands over that are not one component, such as "..\",
// are never joined into a path. The clean-up leaves such an entry, with its
// usual line, and the staging folder with it; nothing else on drive C:
// changes.
void StagingFolderNameHoldingBackslash(Ctx& c) {
  WriteFile(c.DriveC() + "/keep.txt", "keep");
  MakeDirs(c.DriveC() + "/data");
  WriteFile(c.DriveC() + "/data/also.txt", "also");
  std::string staging = c.DriveC() + "/QVTEMP";
  c.SetStatus(5);
  RunWhileInstallerWaits(c, [&] {
    MakeDirs(staging + "/..\\");
    WriteFile(staging + "/..\\/inner", "inner");
  });
  c.expect.out = std::string(kStagingSubFolderLeft) + kStagingFolderLeft;
  c.expect.status = c.t.HostStatus(5);
  std::map<std::string, std::string> left = {{"..\\", "folder"},
                                             {"..\\/inner", "rw:inner"}};
  EXPECT_EQ(Snapshot(staging), left);
  if (c.t.isWine()) {
    EXPECT_TRUE(Exists(c.DriveC() + "/windows/system32"));
  }
  // Under Wine drive C: stays from case to case.
  RemoveTree(c.DriveC() + "/keep.txt");
  RemoveTree(c.DriveC() + "/data");
}

// A package entry named "..\note.txt" would read the file beside the
// package and write one beside the staging folder: the copy fails instead.
void PackageNameHoldingBackslash(Ctx& c) {
  WriteFile(c.dir + "/note.txt", "beside the package");
  WriteFile(c.pkg + "/..\\note.txt", "odd name");
  c.options.args = {c.t.WindowsPath(c.pkg)};
  c.Run();
  c.expect.out = CopyCascade(kFileNotCopied, 0);
  c.expect.FailsBeforeInstaller();
  c.expect.stagingFolderLeft = false;
  EXPECT_FALSE(Exists(c.DriveC() + "/note.txt"));
}

// File names that end in 表 (0x95 0x5C), in the package and left by the
// installer in the staging folder: each copied, and each removed with the
// staging folder, in code page 932.
void FileNamesEndInTwoByteCharacter(Ctx& c) {
  if (c.t.isWine() && !Exists(c.t.locales() + "/ja_JP.UTF-8/LC_CTYPE"))
    GTEST_SKIP() << Why(Skip::kNoJapaneseLocale);
  UseCodePage932(c);
  WriteFile(c.pkg + "/a" + Hyou(c.t), "a");
  MakeDirs(c.pkg + "/sub");
  WriteFile(c.pkg + "/sub/b" + Hyou(c.t), "b");
  const std::string left = c.DriveC() + "/QVTEMP/left" + Hyou(c.t);
  c.SetStatus(3);
  RunWhileInstallerWaits(c, [&] { WriteFile(left, "left"); });
  c.expect.out = "";
  c.expect.status = 3;
  c.expect.record = c.ExpectedRecord(c.DriveC() + "/QVTEMP", c.PackageFiles());
  c.expect.stagingFolderLeft = false;
}

// A heading whose 125th and 126th bytes are one character, in code page
// 932: the log keeps the heading up to the character before, never the
// first byte of it alone before "]".
void HeadingCutAtAWholeCharacter(Ctx& c) {
  if (c.t.isWine() && !Exists(c.t.locales() + "/ja_JP.UTF-8/LC_CTYPE"))
    GTEST_SKIP() << Why(Skip::kNoJapaneseLocale);
  UseCodePage932(c);
  const std::string kept(124, 'H');
  WriteFile(c.pkg + "/version.id", kept + "\x95\x5C" + "\r\n2.1\r\n");
  c.Run();
  c.expect.out = "";
  c.expect.status = 0;
  c.expect.installerRan = true;
  EXPECT_TRUE(
      std::regex_match(c.Log(), std::regex(RecordPattern(kept, "2.1", 0))))
      << c.Log();
}

// Stages the package, whose copy fails at its top level: the cascade, status
// 1, no installer and no staging folder left.
void StageExpectingCopyFailure(Ctx& c) {
  c.options.args = {c.t.WindowsPath(c.pkg)};
  c.Run();
  c.expect.out = CopyCascade(kFileNotCopied, 0);
  c.expect.status = 1;
  c.expect.installerRan = false;
  c.expect.stagingFolderLeft = false;
}

// A package entry whose name Windows reads as another name (a trailing dot
// or space, which path parsing drops; a DOS device name) is never copied
// as the entry it would reach, which sits beside it (`data`, of the same
// kind): the copy fails instead, as a file and as a folder.
Body PackageNameReadAsAnother(std::string name, bool asFolder) {
  return [=](Ctx& c) {
    for (const std::string& entry : {std::string("data"), name}) {
      if (asFolder) {
        MakeDirs(c.pkg + "/" + entry);
        WriteFile(c.pkg + "/" + entry + "/inner.txt", entry);
      } else {
        WriteFile(c.pkg + "/" + entry, entry);
      }
    }
    StageExpectingCopyFailure(c);
  };
}

// Under Wine, in code page 1252, a file named U+FF0E (fullwidth full stop)
// and a folder named two of them are listed as "." and "..", after the
// package folder's own: names in disguise, which fail the copy rather than
// be left out of it.
void FullwidthDotNames(Ctx& c) {
  const std::string dot = "\xEF\xBC\x8E";
  WriteFile(c.pkg + "/" + dot, "a file");
  MakeDirs(c.pkg + "/" + dot + dot);
  WriteFile(c.pkg + "/" + dot + dot + "/inner.txt", "inner");
  StageExpectingCopyFailure(c);
}

// The installer leaves an entry whose name Windows reads as another name:
// the clean-up never joins it, so it stays with its usual line, and so does
// what it holds; the staging folder is reported, as for a name holding
// "\".
Body StagingEntryReadAsAnother(std::string name, bool asFolder) {
  return [=](Ctx& c) {
    std::string staging = c.DriveC() + "/QVTEMP";
    c.SetStatus(5);
    RunWhileInstallerWaits(c, [&] {
      if (asFolder) {
        MakeDirs(staging + "/" + name);
        WriteFile(staging + "/" + name + "/inner", "inner");
      } else {
        WriteFile(staging + "/" + name, "left");
      }
    });
    c.expect.out =
        (asFolder ? std::string("Could not remove temporary "
                                "sub-directory.\r\n")
                  : "Unable to remove temp file C:\\QVTEMP\\" + name + "\r\n") +
        "Could not remove temporary directory.\r\n";
    c.expect.status = c.t.HostStatus(5);
    std::map<std::string, std::string> left = {{name, "rw:left"}};
    if (asFolder) left = {{name, "folder"}, {name + "/inner", "rw:inner"}};
    EXPECT_EQ(Snapshot(staging), left);
  };
}

// The installer moves the staging folder away and puts a link to another
// folder, or another folder, in its place: the clean-up checks that the
// name still holds the folder this run made, and never empties what it
// finds instead. A link is removed itself where it shows as one (natively);
// Wine shows a host link as the folder it leads to, which is not this run's
// and is left with the usual line. The folder moved away is left as it is.
Body StagingFolderSwapped(bool forLink) {
  return [=](Ctx& c) {
    std::string outside = c.dir + "/outside";
    MakeDirs(outside + "/sub");
    WriteFile(outside + "/keep.txt", "keep");
    WriteFile(outside + "/sub/also.txt", "also");
    const auto outsideBefore = Snapshot(outside);
    std::string staging = c.DriveC() + "/QVTEMP";
    // Under Wine drive C: stays from case to case.
    std::string moved = c.DriveC() + "/QVOLD";
    ASSERT_TRUE(RemoveTree(moved));
    c.changing.push_back("QVOLD");
    c.SetStatus(5);
    RunWhileInstallerWaits(c, [&] {
      fs::rename(staging, moved);
      if (forLink) {
        fs::create_directory_symlink(outside, staging);
      } else {
        MakeDirs(staging);
        WriteFile(staging + "/other.txt", "another folder");
      }
    });
    c.expect.status = c.t.HostStatus(5);
    EXPECT_EQ(Snapshot(outside), outsideBefore);
    EXPECT_EQ(Snapshot(moved), Snapshot(c.pkg));
    bool linkRemoved = forLink && !c.t.isWine();
    c.expect.out = linkRemoved ? "" : kStagingFolderLeft;
    if (linkRemoved) {
      EXPECT_FALSE(Exists(staging));
    } else if (forLink) {
      EXPECT_TRUE(fs::is_symlink(staging));
    } else {
      EXPECT_EQ(ReadFile(staging + "/other.txt"), "another folder");
    }
    RemoveTree(moved);
  };
}

// A package that holds the staging folder under another spelling: a link
// in the package to it (the copy follows links), or, natively, drive C:
// itself inside the package, as with drive C:'s default folder below a home
// staged from the home. The copy refuses when it reaches the staging
// folder, by identity; the partial copy is cleared.
Body PackageHoldsStagingFolder(bool driveInside) {
  return [=](Ctx& c) {
    int levels = 0;
    if (driveInside) {
      std::string drive = c.pkg + "/inner/drive_c";
      MakeDirs(drive);
      c.t.UseDriveC(drive);
      levels = 2;
    } else {
      fs::create_directory_symlink(c.DriveC() + "/QVTEMP",
                                   c.pkg + "/staging-link");
    }
    c.options.args = {c.t.WindowsPath(c.pkg)};
    c.Run();
    c.expect.out = CopyCascade(Overlap(c.t.WindowsPath(c.pkg) + "\\"), levels);
    c.expect.FailsBeforeInstaller();
    c.expect.stagingFolderLeft = false;
  };
}

// Under Wine, drive C's own folder named on drive Z: is C:\ by identity,
// though not by its text: refused before anything is created.
void SourceIsDriveCOnDriveZ(Ctx& c) {
  std::string drive = fs::canonical(c.DriveC()).string();
  WriteFile(drive + "/version.id", kVersionId);
  std::string spelled = testsupport::WindowsPath(drive);
  c.options.args = {spelled};
  c.Run();
  c.expect.out = Overlap(spelled) + kCopyFailed;
  c.expect.FailsBeforeInstaller();
  c.expect.stagingFolderLeft = false;
  fs::remove(drive + "/version.id");
}

// --- Console control events; programs the installer leaves running ----

// Under Wine through the launcher, which reads the full status.
std::string WithWindowsStatus(Ctx& c) {
  std::string statusFile = c.dir + "/windows-status";
  if (c.t.isWine()) c.options.windowsStatusFile = statusFile;
  return statusFile;
}

// Ctrl+C or Ctrl+Break once the staging folder exists: the copy stops
// before its next entry and is cleared, nothing is installed, status 1.
// Enough files that the event comes while they are copied; one that came
// before the first entry would stop the copy there, with the same lines.
Body EventDuringCopy(bool ctrlBreak) {
  return [=](Ctx& c) {
    for (int i = 0; i < 3000; ++i)
      WriteFile(c.pkg + "/file" + std::to_string(i) + ".dat", "data\r\n");
    c.options.args = {c.t.WindowsPath(c.pkg)};
    c.options.ctrlWhenExists = c.DriveC() + "/QVTEMP";
    c.options.ctrlBreak = ctrlBreak;
    std::string statusFile = WithWindowsStatus(c);
    c.Run();
    c.expect.out = std::string(kCopyStopped) +
                   "Unable to copy update files to the hard drive.\r\n" +
                   kCopyFailed;
    c.expect.status = 1;
    if (c.t.isWine()) {
      EXPECT_EQ(ReadFile(statusFile), "1");
    }
    c.expect.installerRan = false;
    c.expect.stagingFolderLeft = false;
    c.expect.noLogFolder = true;
  };
}

// The installer sends Ctrl+C or Ctrl+Break to its whole console while it
// runs. The program ignores both and waits for the installer, which ignores
// the event (Ctrl+C as it was handed on, Ctrl+Break by a handler of its
// own) and ends with its own status a second later, or ends on it; cmd (or
// the shell) must not end before the installer does.
Body EventDuringInstaller(const std::string& event, bool installerEnds,
                          bool staged) {
  return [=](Ctx& c) {
    c.SetStatus(7);
    c.options.onConsole = true;
    c.options.env["QVTEST_CTRL_EVENT"] = event;
    if (installerEnds) c.options.env["QVTEST_CTRL_ENDS"] = "1";
    if (staged) {
      c.AddTree();
      c.options.args = {c.t.WindowsPath(c.pkg)};
    }
    std::string statusFile = WithWindowsStatus(c);
    c.Run();
    // An installer ended by the event: STATUS_CONTROL_C_EXIT on Windows,
    // natively the signal as a shell reports it.
    uint32_t status = 7;
    if (installerEnds)
      status = c.t.isWine() ? 0xC000013Au : 128u + (event == "break" ? 3 : 2);
    c.expect.out = "";
    c.expect.status = c.t.HostStatus(status);
    if (c.t.isWine()) {
      EXPECT_EQ(ReadFile(statusFile), std::to_string(status));
    }
    if (staged) {
      c.expect.record =
          c.ExpectedRecord(c.DriveC() + "/QVTEMP", c.PackageFiles());
      c.expect.stagingFolderLeft = false;
      c.expect.noLogFolder = true;
    } else {
      c.expect.record = c.ExpectedRecord(c.pkg, {"setup.exe", "version.id"});
      c.expect.logRecords = {c.t.ProgramResult(status)};
    }
  };
}

// A staged run that waited for what the installer left running, then
// cleared the staging folder: the wait's line alone, and no record.
void WaitedAndCleared(Ctx& c, int status = 0) {
  c.expect.out = kWaitingForPrograms;
  c.expect.status = status;
  c.expect.stagingFolderLeft = false;
  c.expect.noLogFolder = true;
}

// What the reader that setup.exe leaves running writes once it has read
// every file of the package whole.
std::string ReaderList(const Ctx& c) {
  std::string list;
  for (const std::string& f : c.PackageFiles())
    list += f + " " + std::to_string(fs::file_size(c.pkg + "/" + f)) + "\n";
  return list + "end\n";
}

// setup.exe starts a reader from the staging folder and ends at once; the
// reader reads every file three seconds later. The clean-up waits for it.
// `outside`: the reader is the installer's helper, copied outside the
// package (as to %TEMP%), that runs with the staging folder current: it is
// waited for though it runs no file of the package.
Body ReaderHandedOn(bool outside) {
  return [=](Ctx& c) {
    c.AddTree();
    if (outside) {
      std::string helperDir = c.dir + "/temp";
      MakeDirs(helperDir);
      c.options.env["QVTEST_HELPER_DIR"] = c.Seen(helperDir);
    }
    std::string list = c.dir + "/reader-list";
    c.options.env["QVTEST_READER"] = c.Seen(list);
    c.options.args = {c.t.WindowsPath(c.pkg)};
    c.Run();
    EXPECT_EQ(ReadFile(list), ReaderList(c));
    WaitedAndCleared(c);
  };
}

// A program the installer leaves opens the package's DLLs for reading,
// sharing reads only, again and again: none of its opens fails while the
// run waits for it.
void PackageDllsOpenedInALoop(Ctx& c) {
  for (int i = 0; i < 6; ++i)
    WriteFile(c.pkg + "/part" + std::to_string(i) + ".dll", "MZ library");
  std::string record = c.dir + "/opens";
  c.options.env["QVTEST_OPENS"] = c.Seen(record);
  c.options.args = {c.t.WindowsPath(c.pkg)};
  c.Run();
  EXPECT_EQ(ReadFile(record), "opens=some failed=0\n");
  WaitedAndCleared(c);
}

// setup.exe hands a batch file of the package to the interpreter and ends;
// the batch copies a file of the package a moment later.
void BatchFileHandedOn(Ctx& c) {
  std::string copy = c.dir + "/copied.id";
  c.options.env["QVTEST_BATCH_COPY"] = c.Seen(copy);
  if (c.t.isWine()) {
    WriteFile(c.pkg + "/stage2.bat",
              "@ping -n 3 127.0.0.1 > nul\r\n"
              "@copy version.id \"%QVTEST_BATCH_COPY%\" > nul\r\n");
    c.options.env["QVTEST_HAND_ON"] = "stage2.bat";
  } else {
    WriteFile(c.pkg + "/stage2.bat",
              "sleep 2\ncp version.id \"$QVTEST_BATCH_COPY\"\n");
    c.options.env["QVTEST_HAND_ON"] = "sh stage2.bat";
  }
  c.options.args = {c.t.WindowsPath(c.pkg)};
  c.Run();
  EXPECT_EQ(ReadFile(copy), kVersionId);
  WaitedAndCleared(c);
}

// Natively, the restart: the stand-in's queue carried out in order, a
// source "\??\C:\..." on drive C:, a destination "!\??\<host path>", an
// empty one a deletion.
void RestartNatively(Ctx& c, const std::string& queue) {
  std::string text = ReadFile(queue);
  std::vector<std::string> parts;
  for (size_t at = 0; at < text.size();) {
    size_t end = text.find('\0', at);
    if (end == std::string::npos) end = text.size();
    parts.push_back(text.substr(at, end - at));
    at = end + 1;
  }
  auto host = [&](std::string path) {
    path = path.substr(path.rfind('\\', 4) + 1);
    if (path.rfind("C:\\", 0) == 0) {
      path = c.DriveC() + "/" + path.substr(3);
      std::replace(path.begin(), path.end(), '\\', '/');
    }
    return path;
  };
  for (size_t i = 0; i + 1 < parts.size(); i += 2) {
    std::error_code ec;
    if (parts[i + 1].empty())
      fs::remove(host(parts[i]), ec);
    else
      fs::rename(host(parts[i]), parts[i + 1].substr(5), ec);
  }
  fs::remove(queue);
}

// The installer queues a driver of the package to replace the system's at
// the restart, and ends with 3010. The driver stays, the rest is cleared,
// and what is left is queued for deletion after it, with one line. A
// staged run before the restart finds the folder and stops; after it the
// driver is in place, the folder gone, and the next staged run succeeds.
void RenameQueuedForTheRestart(Ctx& c) {
  if (c.t.isWine()) c.t.UseThrowawayPrefix(c.dir + "/prefix");
  c.AddTree();
  MakeDirs(c.pkg + "/driver");
  WriteFile(c.pkg + "/driver/x.sys", "new driver");
  WriteFile(c.pkg + "/driver/x.inf", "inf");
  std::string system = c.dir + "/drivers";
  MakeDirs(system);
  WriteFile(system + "/x.sys", "old driver");
  std::string queue = c.dir + "/pending-renames";
  c.options.env["QVUPDATE_PENDING_RENAMES"] = queue;
  c.options.env["QVTEST_RESTART_FROM"] = "C:\\QVTEMP\\driver\\x.sys";
  c.options.env["QVTEST_RESTART_TO"] = c.Seen(system + "/x.sys");
  c.SetStatus(3010);
  c.options.args = {c.t.WindowsPath(c.pkg)};
  c.Run();
  c.expect.out = kRemovedAtRestart;
  c.expect.status = c.t.HostStatus(3010);
  EXPECT_EQ(c.last.out, kRemovedAtRestart);
  EXPECT_EQ(Snapshot(c.DriveC() + "/QVTEMP"),
            (std::map<std::string, std::string>{
                {"driver", "folder"}, {"driver/x.sys", "rw:new driver"}}));
  c.options.env.erase("QVTEST_RESTART_FROM");
  c.options.env.erase("QVTEST_RESTART_TO");
  c.SetStatus(0);
  Outcome before = c.Run();
  EXPECT_EQ(before.out, std::string(kNoStagingFolder) + kCopyFailed);
  EXPECT_EQ(before.status, 1);
  if (c.t.isWine()) {
    Outcome boot = c.t.RunTool({"wineboot", "-r"});
    EXPECT_EQ(boot.status, 0) << boot.err;
  } else {
    RestartNatively(c, queue);
  }
  EXPECT_EQ(ReadFile(system + "/x.sys"), "new driver");
  EXPECT_FALSE(Exists(c.DriveC() + "/QVTEMP"));
  c.Run();
  c.expect.out = "";
  c.expect.status = 0;
  c.expect.stagingFolderLeft = false;
  c.expect.noLogFolder = true;
}

// Ctrl+C while the copy of one large file is under way: the copy ends
// within a moment, with the stop's lines, and nothing is started.
void CtrlCDuringALargeFile(Ctx& c) {
  {
    std::ofstream big(c.pkg + "/zz-large.dat", std::ios::binary);
    big.seekp((std::streamoff{1} << 30) - 1);
    big.put('\0');
  }
  c.options.args = {c.t.WindowsPath(c.pkg)};
  c.options.ctrlWhenExists = c.DriveC() + "/QVTEMP/zz-large.dat";
  std::string statusFile = WithWindowsStatus(c);
  auto start = std::chrono::steady_clock::now();
  c.Run();
  auto took = std::chrono::steady_clock::now() - start;
  c.expect.out = std::string(kCopyStopped) + kTreeNotCopied + kCopyFailed;
  c.expect.status = 1;
  if (c.t.isWine()) {
    EXPECT_EQ(ReadFile(statusFile), "1");
  }
  EXPECT_LT(took, std::chrono::seconds(60));
  c.expect.installerRan = false;
  c.expect.stagingFolderLeft = false;
  c.expect.noLogFolder = true;
  fs::remove(c.pkg + "/zz-large.dat");
}

// A file of the built tests beside the installer stand-in; the case is
// skipped when the build made none.
std::string BuiltBeside(const Ctx& c, const std::string& name) {
  std::string path =
      (fs::path(c.t.setupProgram()).parent_path() / name).string();
  return Exists(path) ? path : std::string();
}

// A program outside the installer's tree holds a file of the package
// open, sharing deletes: the delete is left pending, so the emptied folder
// cannot be removed, and the entry still listed is named.
void FileHeldSharingDeletes(Ctx& c) {
  WriteFile(c.pkg + "/held.dat", "held");
  HeldFromOutside held(c, "C:\\QVTEMP\\held.dat", "share-delete");
  c.options.args = {c.t.WindowsPath(c.pkg)};
  c.Run();
  held.Release();
  c.expect.out = FileLeft("C:\\QVTEMP\\held.dat") + kStagingFolderLeft;
  c.expect.status = 0;
  c.expect.stagingFolderLeft = true;
  c.expect.noLogFolder = true;
}

// Under Wine the first program of a Wine session to make a window starts
// Wine's desktop process as its own child, which lives as long as the
// session: were that an installer's program, the run would wait for it to
// its limit. Windows has no such process. Started here first, by the test.
void StartWineDesktop(Ctx& c) {
  c.t.RunTool({"wine", "rundll32.exe", "user32.dll,GetDesktopWindow"});
}

// setup.exe hands a DLL of the package to rundll32 and ends at once; the
// DLL copies version.id from its folder a second later.
void PackageDllHandedToRundll32(Ctx& c) {
  std::string dll = BuiltBeside(c, "inst.dll");
  ASSERT_FALSE(dll.empty()) << "no inst.dll beside " << c.t.setupProgram();
  fs::copy_file(dll, c.pkg + "/inst.dll");
  StartWineDesktop(c);
  std::string record = c.dir + "/dll-record";
  c.options.env["QVTEST_DLL_RECORD"] = c.Seen(record);
  c.options.env["QVTEST_HAND_ON"] = "rundll32 C:\\QVTEMP\\inst.dll,Install";
  c.options.args = {c.t.WindowsPath(c.pkg)};
  c.Run();
  EXPECT_EQ(ReadFile(record), kVersionId);
  WaitedAndCleared(c);
}

// An installer made with NSIS, silent, that hands its work to a command
// through Exec and ends at once with 3010: the status passes through, and
// the command finds the package.
void NsisInstallerHandsOn(Ctx& c) {
  std::string installer = BuiltBeside(c, "nsis_setup.exe");
  if (installer.empty()) GTEST_SKIP() << Why(Skip::kNoInstallerTools);
  fs::remove(c.pkg + "/setup.exe");
  fs::copy_file(installer, c.pkg + "/setup.exe");
  StartWineDesktop(c);
  std::string copy = c.dir + "/copied.id";
  c.options.env["QVTEST_NSIS_COPY"] = c.Seen(copy);
  c.options.args = {c.t.WindowsPath(c.pkg)};
  c.Run();
  EXPECT_EQ(ReadFile(copy), kVersionId);
  WaitedAndCleared(c, c.t.HostStatus(3010));
}

// A bootstrapper starts msiexec on the package's .msi, made with wixl, and
// ends at once: the package is installed before the folder goes. It
// installs outside drive C:, in a prefix of the case's own.
void MsiStartedByABootstrapper(Ctx& c) {
  std::string msi = BuiltBeside(c, "package.msi");
  if (msi.empty()) GTEST_SKIP() << Why(Skip::kNoInstallerTools);
  c.t.UseThrowawayPrefix(c.dir + "/prefix");
  fs::copy_file(msi, c.pkg + "/package.msi");
  StartWineDesktop(c);
  std::string target = c.dir + "/installed";
  c.options.env["QVTEST_HAND_ON"] =
      "msiexec /i package.msi /qn QVTESTDIR=" + c.t.WindowsPath(target);
  c.options.args = {c.t.WindowsPath(c.pkg)};
  c.Run();
  EXPECT_EQ(ReadFile(target + "/payload.txt"), "installed by the package\r\n");
  WaitedAndCleared(c);
}

// A reader that runs past the wait, which the stand-in's setting makes
// short: the program gives up, says so, and clears. The stand-in deletes a
// running program, which Windows refuses, so nothing of the folder stays.
void ProgramLeftRunningPastTheWait(Ctx& c) {
  std::string list = c.dir + "/reader-list";
  std::string release = c.dir + "/reader-release";
  const int kWaitMilliseconds = 1500;
  c.options.env["QVTEST_READER"] = list;
  c.options.env["QVTEST_READER_RELEASE"] = release;
  c.options.env["QVUPDATE_PROGRAM_WAIT_MS"] = std::to_string(kWaitMilliseconds);
  c.options.args = {c.t.WindowsPath(c.pkg)};
  auto start = std::chrono::steady_clock::now();
  c.Run();
  auto waited = std::chrono::steady_clock::now() - start;
  WriteFile(release, "");
  WaitUntilAllExist({list});
  EXPECT_EQ(ReadFile(list), "end\n") << "the reader found the folder";
  EXPECT_GE(waited, std::chrono::milliseconds(kWaitMilliseconds));
  c.expect.out = std::string(kWaitingForPrograms) + kGaveUpWaiting;
  c.expect.status = 0;
  c.expect.stagingFolderLeft = false;
  c.expect.noLogFolder = true;
}

std::vector<Case> Cases() {
  const std::vector<std::string> nt40 = {"nt40"};
  const std::vector<std::string> notNt4 = {"win2k", "winxp", "win98"};
  return {
      {"no_argument_status_0", nt40, InPlace({}, 0)},
      {"no_argument_status_7", nt40, InPlace({}, 7)},
      {"two_arguments_status_0", nt40, InPlace({"C:\\", "extra"}, 0)},
      {"two_arguments_status_7", nt40, InPlace({"one", "two"}, 7)},
      {"usage", {"nt40", "winxp"}, UsageTouchesNothing},
      {"usage_mark_and_a_second_argument", nt40, InPlace({"/?", "x"}, 0)},
      {"status_3000000000_seen_by_the_host", nt40, InPlace({}, 3000000000u)},
      {"status_3000000000_from_windows", nt40, FullStatusFromWindows,
       Skip::kNone, Skip::kHostSeesLowByte},
      {"not_nt4_nothing_started", notNt4, GateFails},
      {"no_setup_exe", nt40, NoInstaller(NoSetup::kMissing, false)},
      {"no_setup_exe_staged", nt40, NoInstaller(NoSetup::kMissing, true)},
      {"setup_exe_a_folder", nt40, NoInstaller(NoSetup::kFolder, false)},
      {"setup_exe_in_system32_only", nt40,
       NoInstaller(NoSetup::kInSystem32, false), Skip::kNone,
       Skip::kNoSearchPath},
      {"setup_exe_in_system32_only_staged", nt40,
       NoInstaller(NoSetup::kInSystem32, true), Skip::kNone,
       Skip::kNoSearchPath},
      {"second_run_appends", nt40, SecondRunAppends},
      {"unix_line_ends", nt40, UnixLineEndsReadTheSame},
      {"no_version_id", nt40, NoVersionFile(false)},
      {"version_id_a_named_pipe", nt40, NoVersionFile(true), Skip::kHostOnly},
      {"upper_case_names", nt40, UpperCaseNames},
      {"lower_case_log_folder", nt40, LowerCaseLogFolder},
      {"parent_ignores_sigchld", nt40, ParentIgnoresChildSignal,
       Skip::kHostOnly},
      {"log_folder_blocked_by_file", nt40, LogFolderBlockedByFile},
      {"log_ending_in_ctrl_z", nt40, LogEndingInCtrlZ},
      {"empty_log_folder", nt40, EmptyLogFolder},
      {"systemdrive_empty", nt40, SystemDriveUnusable(""),
       Skip::kWineSetsSystemDrive},
      {"systemdrive_too_long", nt40, SystemDriveUnusable(std::string(115, 'C')),
       Skip::kWineSetsSystemDrive},
      {"start_folder_too_long", nt40, StartFolderTooLong({}),
       Skip::kWineNeedsStartFolder},
      {"start_folder_too_long_staged", nt40, StartFolderTooLong({"C:\\"}),
       Skip::kWineNeedsStartFolder},
      {"start_folder_deleted", nt40, StartFolderDeleted,
       Skip::kWineNeedsStartFolder},
      {"staged_status_0", {"nt40", "winxp"}, Staged(0)},
      {"staged_status_7", nt40, Staged(7)},
      {"staged_argument_names_no_folder", nt40,
       StagedArgumentUnreachable(Unreachable::kMissingFolder)},
      {"staged_argument_names_a_file", nt40,
       StagedArgumentUnreachable(Unreachable::kFile)},
      {"staged_argument_too_long_to_be_current", nt40,
       StagedArgumentUnreachable(Unreachable::kTooLong)},
      {"staged_argument_a_device", nt40,
       StagedArgumentUnreachable(Unreachable::kDevice)},
      {"staged_argument_quoted_with_final_backslash", nt40, Staged(0, true)},
      {"leftover_staging_folder", nt40, LeftoverStagingFolder("QVTEMP")},
      {"leftover_staging_folder_lower_case", nt40,
       LeftoverStagingFolder("qvtemp")},
      {"installer_leaves_read_only_file", nt40,
       InstallerLeavesReadOnlyFile(false)},
      {"stdout_a_pipe_nobody_reads", nt40, InstallerLeavesReadOnlyFile(true)},
      {"installer_output_without_line_end", nt40, OutputWithoutLineEnd(false)},
      {"installer_output_without_line_end_on_console", nt40,
       OutputWithoutLineEnd(true), Skip::kNone, Skip::kNoConsoleCursor},
      {"copy_fails_deep_in_tree", nt40, CopyFailsDeepInTree(false)},
      {"named_pipe_in_package", nt40, CopyFailsDeepInTree(true),
       Skip::kHostOnly},
      {"cd_in_place", nt40, FromCd(false)},
      {"cd_staged", nt40, FromCd(true)},
      {"cd_staged_quoted_drive_root", nt40, FromCd(true, true)},
      {"eight_runs_at_once", nt40, EightRunsAtOnce},
      {"log_held_open_shared", nt40, LogHeldOpenShared},
      {"staging_path_too_long_to_clear", nt40, StagingPathTooLongToClear},
      {"start_folder_gone_after_installer", nt40,
       StartFolderGoneAfterInstaller},
      {"sub_folder_that_cannot_be_listed", nt40, SubFolderThatCannotBeListed},
      {"source_contains_staging_folder", nt40, SourceContainsStagingFolder},
      {"drive_below_two_million_bytes", nt40,
       SmallDrive(1900000, std::string(kNotEnoughSpace) + kCopyFailed)},
      {"interpreter_cannot_start", nt40, InterpreterCannotStart},
      {"staged_copies_whole_and_unmarked", nt40, StagedCopiesWholeAndUnmarked},
      {"folders_differing_in_case", nt40, EntriesDifferingInCase(true)},
      {"files_differing_in_case", nt40, EntriesDifferingInCase(false)},
      {"log_read_only", nt40, LogCannotBeWritten(false), Skip::kWineRootWrites},
      {"log_held_without_sharing", nt40, LogCannotBeWritten(true), Skip::kNone,
       Skip::kNoShareModes},
      {"log_folder_of_another_user", nt40,
       LogNotTheOwners(NotOwners::kFolderOwner)},
      {"log_folder_open_to_others", nt40,
       LogNotTheOwners(NotOwners::kFolderOpen), Skip::kHostModes},
      {"log_linked_to_another_file", nt40,
       LogNotTheOwners(NotOwners::kLogLinked), Skip::kWineShowsLinkTarget},
      {"log_with_a_second_name", nt40, LogNotTheOwners(NotOwners::kSecondName)},
      {"log_on_full_drive", nt40, LogOnFullDrive},
      {"runs_past_the_wait_take_turns", nt40, RunsPastTheWaitTakeTurns},
      {"write_byte_held_past_the_wait", nt40, WriteByteHeldPastTheWait},
      {"file_left_open", nt40, FileLeftOpen, Skip::kNone, Skip::kNoShareModes},
      {"staging_folder_name_holding_backslash", nt40,
       StagingFolderNameHoldingBackslash},
      {"package_name_holding_backslash", nt40, PackageNameHoldingBackslash},
      {"staging_folder_closed_to_others", nt40, StagingFolderClosedToOthers},
      {"drive_open_to_renames", nt40, DriveOpenToRenames, Skip::kHostModes},
      {"installers_folder", nt40, InstallersFolder},
      {"log_folder_made_for_its_owners_only", nt40, LogFolderModes(false)},
      {"log_folder_kept_as_it_is", nt40, LogFolderModes(true)},
      {"package_file_ending_in_dot", nt40,
       PackageNameReadAsAnother("data.", false)},
      {"package_folder_ending_in_dot", nt40,
       PackageNameReadAsAnother("data.", true)},
      {"package_file_ending_in_space", nt40,
       PackageNameReadAsAnother("data ", false)},
      {"package_folder_ending_in_space", nt40,
       PackageNameReadAsAnother("data ", true)},
      {"package_file_a_device_name", nt40,
       PackageNameReadAsAnother("nul.txt", false)},
      {"package_folder_a_device_name", nt40,
       PackageNameReadAsAnother("Con", true)},
      {"package_fullwidth_dot_names", nt40, FullwidthDotNames, Skip::kNone,
       Skip::kNoBestFitNames},
      {"staging_file_ending_in_dot", nt40,
       StagingEntryReadAsAnother("left.", false)},
      {"staging_folder_ending_in_space", nt40,
       StagingEntryReadAsAnother("left ", true)},
      {"staging_folder_a_device_name", nt40,
       StagingEntryReadAsAnother("aux", true)},
      {"staging_folder_swapped_for_a_link", nt40, StagingFolderSwapped(true)},
      {"staging_folder_swapped_for_another", nt40, StagingFolderSwapped(false)},
      {"package_links_to_staging_folder", nt40,
       PackageHoldsStagingFolder(false)},
      {"package_holds_drive_c", nt40, PackageHoldsStagingFolder(true),
       Skip::kWineDriveLinks},
      {"source_is_drive_c_on_drive_z", nt40, SourceIsDriveCOnDriveZ,
       Skip::kNone, Skip::kStandInReadsBackC},
      {"drive_too_small_for_package", nt40,
       SmallDrive(2400000, CopyCascade(kFileNotCopied, 0))},
      {"package_name_ends_in_two_byte_character", nt40,
       PackageNameEndsInTwoByteCharacter},
      {"network_start_folder_in_place",
       {"nt40", "winxp"},
       FromShare(false),
       Skip::kNone,
       Skip::kOnlyWineHasShares},
      {"network_start_folder_staged", nt40, FromShare(true), Skip::kNone,
       Skip::kOnlyWineHasShares},
      {"mapped_drive_in_place", nt40, FromMappedDrive, Skip::kNone,
       Skip::kOnlyWineHasShares},
      {"file_names_end_in_two_byte_character", nt40,
       FileNamesEndInTwoByteCharacter},
      {"heading_cut_at_a_whole_character", nt40, HeadingCutAtAWholeCharacter},
      {"lead_bytes_are_the_systems", nt40, LeadBytesAreTheSystems, Skip::kNone,
       Skip::kSystemTables},
      {"cmd_exe_in_package", nt40, CmdInPackage},
      {"ctrl_c_during_copy", nt40, EventDuringCopy(false)},
      {"ctrl_break_during_copy", nt40, EventDuringCopy(true),
       Skip::kWineSendsNoBreak},
      {"ctrl_c_during_a_large_file", nt40, CtrlCDuringALargeFile},
      {"ctrl_c_ignored_by_installer", nt40,
       EventDuringInstaller("c", false, false)},
      {"ctrl_c_ends_installer_staged", nt40,
       EventDuringInstaller("c", true, true)},
      {"ctrl_break_ignored_by_installer", nt40,
       EventDuringInstaller("break", false, false), Skip::kWineSendsNoBreak},
      {"ctrl_break_ends_installer_staged", nt40,
       EventDuringInstaller("break", true, true), Skip::kWineSendsNoBreak},
      {"installer_hands_on_to_reader", nt40, ReaderHandedOn(false)},
      {"helper_outside_the_package_reads_it", nt40, ReaderHandedOn(true)},
      {"package_dlls_opened_in_a_loop", nt40, PackageDllsOpenedInALoop},
      {"batch_file_handed_on", nt40, BatchFileHandedOn},
      {"rename_queued_for_the_restart", nt40, RenameQueuedForTheRestart},
      {"file_held_sharing_deletes", nt40, FileHeldSharingDeletes, Skip::kNone,
       Skip::kNoShareModes},
      {"package_dll_handed_to_rundll32", nt40, PackageDllHandedToRundll32,
       Skip::kNone, Skip::kWindowsEngine},
      {"nsis_installer_hands_on", nt40, NsisInstallerHandsOn, Skip::kNone,
       Skip::kWindowsEngine},
      {"msi_started_by_a_bootstrapper", nt40, MsiStartedByABootstrapper,
       Skip::kNone, Skip::kWindowsEngine},
      {"program_left_running_past_the_wait", nt40,
       ProgramLeftRunningPastTheWait, Skip::kFullWaitUnderWine},
      {"calls_seen_by_the_system", nt40, CallsSeenByTheSystem, Skip::kNone,
       Skip::kTraceOfWine},
  };
}

struct Param {
  Case c;
  std::string version;
};

std::vector<Param> Params() {
  std::vector<Param> params;
  for (const Case& c : Cases())
    for (const std::string& v : c.versions) params.push_back({c, v});
  return params;
}

void PrintTo(const Param& p, std::ostream* os) {
  *os << p.c.name << " on " << p.version;
}

class RunCase : public testing::TestWithParam<Param> {};

TEST_P(RunCase, Behaves) {
  const Param& p = GetParam();
  Target& t = Target::Get();
  Skip reason = t.isWine() ? p.c.notUnderWine : p.c.notNatively;
  if (reason != Skip::kNone) GTEST_SKIP() << Why(reason);

  Ctx c(t, p.c.name, p.version);
  p.c.body(c);
  if (!IsSkipped() && !HasFatalFailure()) CheckExpected(c);
}

INSTANTIATE_TEST_SUITE_P(Table, RunCase, testing::ValuesIn(Params()),
                         [](const testing::TestParamInfo<Param>& param) {
                           return param.param.c.name + "_" +
                                  param.param.version;
                         });

}  // namespace
}  // namespace e2e
