// Every platform call of a run, one at a time, made to fail as Windows
// fails it: with each of the errors a disk, a medium or another program
// gives, with no error code at all (a failing system may leave 0), and,
// for calls that write file data, part way through the write.
// After each fault the run must have kept its promises: the package and
// the rest of drive C: untouched, the log's old bytes kept and only a whole
// record added, no status 0 from an installer that did not end with 0, no
// staging folder or lost record left unmentioned, and no hang.
//
// Each run is a child process of the test over the real stand-in, so that
// a run's state, and a run that never ends, stay the child's.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "fault_platform.h"
#include "gtest/gtest.h"
#include "platform/platform.h"
#include "test_support.h"
#include "update_run.h"

namespace qv {

namespace {

namespace fs = std::filesystem;
using testsupport::Exists;
using testsupport::MakeDirs;
using testsupport::ReadFile;
using testsupport::RemoveTree;
using testsupport::Snapshot;
using testsupport::WriteFile;

struct WindowsError {
  const char* name;
  uint32_t code;
};
const WindowsError kErrors[] = {
    {"ERROR_CRC", plat::kErrorCrc},
    {"ERROR_NOT_READY", plat::kErrorNotReady},
    {"ERROR_DISK_FULL", plat::kErrorDiskFull},
    {"ERROR_HANDLE_DISK_FULL", plat::kErrorHandleDiskFull},
    {"ERROR_ACCESS_DENIED", plat::kErrorAccessDenied},
    {"ERROR_SHARING_VIOLATION", plat::kErrorSharingViolation},
    {"ERROR_LOCK_VIOLATION", plat::kErrorLockViolation},
    // A failure that leaves no code must not read as a success either.
    {"no error code (0)", 0},
};

// The lines that say a run's record was not written.
const char* const kRecordAnnouncements[] = {
    "qvLogger: Cannot Read Version.id file\r\n",
    "Log File Creation Failed!\r\n",
    "qvLogger: Cannot Write QV.log file\r\n",
};
constexpr char kStagingLeft[] = "Could not remove temporary directory.\r\n";
constexpr char kNoStartFolder[] =
    "Unable to determine current directory.  Aborting update!\r\n";
// The old log ends in the Ctrl-Z that opening it drops.
constexpr char kOldLog[] = "[Old]\r\nUpdate to 1.0 at earlier\r\n\r\n";
constexpr char kCtrlZ[] = "\x1a";

struct Scenario {
  const char* name;
  bool staged;
  const char* windowsVersion;
  uint32_t installerStatus;
  // The run logs its record (an in-place run).
  bool logs;
  int statusWithoutFault;
};

struct Fault {
  uint64_t call;  // 0: none
  fault::Kind kind;
  uint32_t error;
  std::string what;
  std::function<void()> before = nullptr;  // for kActBefore
};

struct Outcome {
  std::string out;
  int status = -1;
  bool hung = false;
  bool crashed = false;
  std::vector<std::string> calls;
};

class FaultInjection : public testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::path(QV_FAULT_WORK) /
            testing::UnitTest::GetInstance()->current_test_info()->name();
    RemoveTree(root_);
    MakeDirs(root_);
  }
  void TearDown() override {
    if (!HasFailure()) RemoveTree(root_);
  }

  fs::path Drive() const { return root_ / "c"; }
  fs::path Package() const { return root_ / "pkg"; }
  fs::path Record() const { return root_ / "installer-record"; }

  // A fresh drive C: with an old log and files of its own, and a package
  // tree with a read-only file two folders down.
  void MakeFixture() {
    RemoveTree(Drive());
    RemoveTree(Package());
    fs::remove(Record());
    MakeDirs(Drive() / "QVLOG");
    WriteFile(Drive() / "QVLOG/QV.log", std::string(kOldLog) + kCtrlZ);
    MakeDirs(Drive() / "other");
    WriteFile(Drive() / "other/keep.txt", "keep");
    MakeDirs(Package() / "sub/deep");
    WriteFile(Package() / "version.id", "QV Driver Update\r\n2.1\r\n");
    fs::create_hard_link(QV_FAKE_SETUP, Package() / "setup.exe");
    WriteFile(Package() / "readme.txt", "read me\r\n");
    WriteFile(Package() / "sub/data.bin", std::string(5000, 'd'));
    WriteFile(Package() / "sub/deep/ro.txt", "read-only\n");
    fs::permissions(Package() / "sub/deep/ro.txt", fs::perms(0444));
  }

  Outcome Run(const Scenario& s, const Fault& f) {
    setenv("QVUPDATE_DRIVE_C", Drive().c_str(), 1);
    setenv("QVUPDATE_WINVER", s.windowsVersion, 1);
    setenv("QVTEST_RECORD", Record().c_str(), 1);
    setenv("QVTEST_STATUS", std::to_string(s.installerStatus).c_str(), 1);
    fs::path out = root_ / "stdout";
    fs::path trace = root_ / "calls";
    fs::remove(trace);
    std::string source = testsupport::WindowsPath(Package());
    std::fflush(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
      int fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      if (fd < 0 || dup2(fd, 1) < 0 || chdir(Package().c_str()) != 0)
        _exit(120);
      tracePath_ = trace.string();
      std::atexit(WriteTrace);
      fault::Arm(f.call, f.kind, f.error, f.before);
      char program[] = "qvupdate";
      char* argv[] = {program, source.data(), nullptr};
      std::exit(RunUpdate(s.staged ? 2 : 1, argv));
    }
    Outcome o;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    int status = 0;
    while (waitpid(pid, &status, WNOHANG) == 0) {
      if (std::chrono::steady_clock::now() > deadline) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
        o.hung = true;
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    if (!o.hung && WIFEXITED(status)) o.status = WEXITSTATUS(status);
    if (!o.hung && !WIFEXITED(status)) o.crashed = true;
    o.out = ReadFile(out);
    std::string names = ReadFile(trace);
    for (size_t at = 0, end; (end = names.find('\n', at)) != std::string::npos;
         at = end + 1)
      o.calls.push_back(names.substr(at, end - at));
    return o;
  }

  static void WriteTrace() {
    std::string text;
    for (const std::string& name : fault::Calls()) text += name + "\n";
    int fd = open(tracePath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0) return;
    if (write(fd, text.data(), text.size()) < 0) {
    }
    close(fd);
  }

  // The promises a run keeps whatever fails (call number `failedCall` of
  // the run, 0 for none); empty when all are kept.
  std::vector<std::string> Broken(
      const Scenario& s, uint64_t failedCall, const Outcome& o,
      const std::map<std::string, std::string>& driveBefore,
      const std::map<std::string, std::string>& packageBefore) {
    std::vector<std::string> broken;
    auto expect = [&](bool kept, const std::string& promise) {
      if (!kept) broken.push_back(promise);
    };
    expect(!o.hung, "the run hangs");
    expect(!o.crashed, "the run crashes");
    if (o.hung || o.crashed) return broken;
    const std::string failed = failedCall > 0 && failedCall <= o.calls.size()
                                   ? o.calls[failedCall - 1]
                                   : "";
    auto said = [&](const char* line) {
      return o.out.find(line) != std::string::npos;
    };

    expect(Snapshot(Package()) == packageBefore, "the package changed");
    expect(Snapshot(Drive(), {"QVTEMP", "QVLOG"}) == driveBefore,
           "drive C: changed outside C:\\QVTEMP and C:\\QVLOG\\QV.log");
    expect(fs::is_directory(Drive() / "QVLOG") &&
               Snapshot(Drive() / "QVLOG", {"QV.log"}).empty(),
           "C:\\QVLOG changed beside QV.log");

    std::string log = ReadFile(Drive() / "QVLOG/QV.log");
    bool oldKept = log.compare(0, sizeof kOldLog - 1, kOldLog) == 0;
    expect(oldKept, "the log's old bytes were not kept");
    std::string added = oldKept ? log.substr(sizeof kOldLog - 1) : "";
    // Untouched, or its end-of-file mark dropped as the log was opened.
    if (added == kCtrlZ) added.clear();
    bool recordDue = s.logs || said(kNoStartFolder);
    if (recordDue && added.empty()) {
      bool announced = false;
      for (const char* line : kRecordAnnouncements) announced |= said(line);
      expect(announced, "a record that was not written was not announced");
    }
    if (!recordDue) expect(added.empty(), "a staged run logged a record");
    if (!added.empty()) {
      static const std::regex record(
          "\\[QV Driver Update\\]\r\nUpdate to 2\\.1 at "
          "\\d\\d:\\d\\d:\\d\\d - \\d\\d-\\d\\d-\\d{4} returns= (-?\\d+) "
          "\r\n\r\n");
      std::smatch m;
      bool whole = std::regex_match(added, m, record);
      expect(whole,
             "not one whole record added: " + testing::PrintToString(added));
      if (whole)
        // The host sees the low byte of the status.
        expect((std::stoi(m[1]) & 0xff) == o.status,
               "the record's result is not the status");
    }
    if (said("Log File Creation Failed!\r\n")) {
      expect(o.status == 1, "a log that cannot be opened did not give 1");
      // The log is made sure of before the installer: it runs only when the
      // log opened then and failed afterwards.
      auto installer = std::find(o.calls.begin(), o.calls.end(), "RunProcess");
      if (Exists(Record()))
        expect(installer - o.calls.begin() < static_cast<int64_t>(failedCall),
               "the installer ran although the log could not be opened");
    }
    // A version.id that cannot be opened, or opens and then cannot be read
    // (a CD read error), is named as such, and the log is left alone.
    if (failed == "OpenForRead" || failed == "ReadFrom") {
      expect(o.out == kRecordAnnouncements[0],
             "an unreadable version.id was not announced as exactly that");
      expect(log == std::string(kOldLog) + kCtrlZ,
             "the log was touched for an unreadable version.id");
      expect(o.status == s.statusWithoutFault,
             "an unreadable version.id changed the status");
    }

    if (o.status == 0) {
      bool ranAndEnded0 = s.installerStatus == 0 && Exists(Record());
      expect(ranAndEnded0, "status 0 from an installer that did not end 0");
      // An installer that ran from a partial copy may have done anything.
      if (ranAndEnded0 && s.staged) {
        std::string record = ReadFile(Record());
        for (const char* file : {"readme.txt", "setup.exe", "sub/data.bin",
                                 "sub/deep/ro.txt", "version.id"})
          expect(record.find(std::string("file=") + file + "\n") !=
                     std::string::npos,
                 std::string("status 0 from a copy without ") + file);
      }
    }
    if (Exists(Drive() / "QVTEMP"))
      expect(said(kStagingLeft), "C:\\QVTEMP left without a line");
    return broken;
  }

  // The run once without a fault, then once for each call and each way it
  // can fail.
  void Sweep(const Scenario& s) {
    MakeFixture();
    auto driveBefore = Snapshot(Drive(), {"QVTEMP", "QVLOG"});
    auto packageBefore = Snapshot(Package());
    Outcome clean = Run(s, Fault{0, fault::Kind::kError, 0, "none"});
    for (const std::string& b : Broken(s, 0, clean, driveBefore, packageBefore))
      ADD_FAILURE() << s.name << " without a fault: " << b << "\n" << clean.out;
    EXPECT_EQ(clean.out, "");
    EXPECT_EQ(clean.status, s.statusWithoutFault);
    ASSERT_FALSE(clean.calls.empty());

    int runs = 0, failed = 0;
    for (uint64_t n = 1; n <= clean.calls.size(); ++n) {
      const std::string& operation = clean.calls[n - 1];
      std::vector<Fault> faults;
      for (const WindowsError& e : kErrors)
        faults.push_back({n, fault::Kind::kError, e.code, e.name});
      if (fault::CanWriteShort(operation))
        faults.push_back({n, fault::Kind::kShortWrite, 0, "a short write"});
      for (const Fault& f : faults) {
        MakeFixture();
        Outcome o = Run(s, f);
        ++runs;
        std::vector<std::string> broken =
            Broken(s, n, o, driveBefore, packageBefore);
        if (broken.empty()) continue;
        // The first few in full; the rest would say the same.
        if (++failed <= 12) {
          std::string all;
          for (const std::string& b : broken) all += "\n  " + b;
          ADD_FAILURE() << s.name << ": call " << n << " (" << operation
                        << ") failing with " << f.what << ", status "
                        << o.status << ":" << all
                        << "\n  printed: " << testing::PrintToString(o.out);
        }
      }
    }
    EXPECT_EQ(failed, 0) << "of " << runs << " faults";
    std::printf("%s: %zu calls, %d faults injected\n", s.name,
                clean.calls.size(), runs);
  }

  static std::string tracePath_;
  fs::path root_;
  testsupport::ScopedEnv drive_{"QVUPDATE_DRIVE_C"};
  testsupport::ScopedEnv version_{"QVUPDATE_WINVER"};
  testsupport::ScopedEnv record_{"QVTEST_RECORD"};
  testsupport::ScopedEnv status_{"QVTEST_STATUS"};
};

std::string FaultInjection::tracePath_;

TEST_F(FaultInjection, InPlaceRun) {
  Sweep({"in-place run", false, "nt40", 7, true, 7});
}

TEST_F(FaultInjection, StagedRun) {
  Sweep({"staged run", true, "nt40", 0, false, 0});
}

// Another program swaps C:\QVTEMP for a folder with a setup.exe of its own,
// or moves it away, before each call of a staged run in turn. Neither that
// setup.exe nor the start folder's ever runs; a run that started no
// installer never ends with 0, and says why when the swap came before the
// launch.
TEST_F(FaultInjection, StagingFolderSwappedOrGone) {
  const Scenario s = {"staged run", true, "nt40", 0, false, 0};
  MakeFixture();
  const Outcome clean = Run(s, Fault{0, fault::Kind::kError, 0, "none"});
  ASSERT_EQ(clean.status, 0);
  // The run makes the staging folder current last before it asks for the
  // version; a swap just before that is the case of the check.
  uint64_t entering = 0;
  for (uint64_t n = 1; n <= clean.calls.size(); ++n) {
    if (clean.calls[n - 1] == "QueryVersion") break;
    if (clean.calls[n - 1] == "SetCurrentDir") entering = n;
  }
  ASSERT_NE(entering, 0u);
  // The call right after the one that makes and holds the folder: a swap
  // there is one a racer would have to win on Windows between the two.
  uint64_t afterHeld = 0;
  for (uint64_t n = 1; n <= clean.calls.size(); ++n)
    if (clean.calls[n - 1] == "CreateHeldFolder") afterHeld = n + 1;
  ASSERT_NE(afterHeld, 0u);
  const fs::path planted = root_ / "planted-ran";
  const std::string notEntered =
      "Temporary directory replaced or gone: update not started.\r\n";
  for (bool plant : {true, false}) {
    for (uint64_t n = 1; n <= clean.calls.size(); ++n) {
      SCOPED_TRACE(std::string(plant ? "swapped" : "moved away") +
                   " before call " + std::to_string(n) + " (" +
                   clean.calls[n - 1] + ")");
      MakeFixture();
      fs::remove(planted);
      RemoveTree(Drive() / "QVTEMP.moved");
      auto swap = [&] {
        std::error_code ec;
        fs::rename(Drive() / "QVTEMP", Drive() / "QVTEMP.moved", ec);
        if (!plant) return;
        MakeDirs(Drive() / "QVTEMP");
        WriteFile(Drive() / "QVTEMP/setup.exe",
                  "#!/bin/sh\necho ran > '" + planted.string() + "'\n");
        fs::permissions(Drive() / "QVTEMP/setup.exe", fs::perms(0755));
        // Another user's folder: one of the run's own user could only be
        // put there by a program with the run's own rights.
        if (chown((Drive() / "QVTEMP").c_str(), 65534, 65534) != 0)
          ADD_FAILURE() << "chown";
      };
      Outcome o = Run(s, Fault{n, fault::Kind::kActBefore, 0, "a swap", swap});
      ASSERT_FALSE(o.hung || o.crashed);
      EXPECT_FALSE(Exists(planted)) << o.out;
      bool ran = Exists(Record());
      if (ran) {
        EXPECT_EQ(ReadFile(Record()).find("cwd=" + Package().string() + "\n"),
                  std::string::npos);
      } else {
        EXPECT_NE(o.status, 0) << o.out;
      }
      if (n == afterHeld) {
        // The run holds a folder the name no longer leads to: it removes
        // nothing, neither what it finds there nor the one it made.
        EXPECT_FALSE(ran);
        EXPECT_EQ(o.status, 1);
        EXPECT_EQ(o.out, "Unable to create temporary directory!\r\n" +
                             std::string(kStagingLeft) +
                             "Copying update files to the hard drive "
                             "failed.\r\n");
        EXPECT_EQ(Exists(Drive() / "QVTEMP/setup.exe"), plant);
        EXPECT_TRUE(Exists(Drive() / "QVTEMP.moved"));
      }
      if (n == entering) {
        EXPECT_FALSE(ran);
        EXPECT_EQ(o.status, 1);
        EXPECT_NE(o.out.find(notEntered), std::string::npos) << o.out;
      }
    }
  }
  RemoveTree(Drive() / "QVTEMP.moved");
}

TEST_F(FaultInjection, GateRefusedRun) {
  Sweep({"gate-refused run", false, "win2k", 0, true, 1});
}

}  // namespace

}  // namespace qv
