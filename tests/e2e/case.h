// The framework of the end-to-end table (run_cases_test.cc): a case's row,
// the context its body gets, what it expects of its run, and the checker of
// those expectations. How to add a case is told at the top of the table.
#ifndef QVUPDATE_TESTS_E2E_CASE_H_
#define QVUPDATE_TESTS_E2E_CASE_H_

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "harness.h"
#include "media.h"

namespace e2e {

constexpr char kVersionId[] = "QV Driver Update\r\n2.1\r\n";
constexpr char kInstallerArgs[] = "args=-d adpu160m -f\n";

// Why a case is skipped: where a target cannot show the behaviour, or the
// machine lacks what the case needs.
enum class Skip {
  kNone,
  // Not under Wine.
  kWineSetsSystemDrive,
  kHostOnly,
  kWineDriveLinks,
  kWineNeedsStartFolder,
  kWineRootWrites,
  kWineSendsNoBreak,
  kFullWaitUnderWine,
  kHostModes,
  kWineShowsLinkTarget,
  // Not natively.
  kHostSeesLowByte,
  kStandInReadsBackC,
  kOnlyWineHasShares,
  kTraceOfWine,
  kSystemTables,
  kNoShareModes,
  kWindowsEngine,
  kNoSearchPath,
  kNoBestFitNames,
  kNoConsoleCursor,
  // Not on this machine.
  kNoReadOnlyMount,
  kNoTmpfs,
  kNoMountNamespace,
  kNoJapaneseLocale,
  kNoCaseTwins,
  kNoInstallerTools,
};

const char* Why(Skip reason);

// What a case expects of its program run (the last one, where it runs the
// program more than once), checked by CheckExpected after the body. A field
// left unset is not checked there.
struct Expected {
  std::optional<std::string> out;  // standard output, byte for byte
  std::optional<int> status;       // as the host sees it
  std::optional<bool> installerRan;
  // The installer's record, exactly; see Ctx::ExpectedRecord.
  std::optional<std::string> record;
  // The log holds `logBefore`, then one whole record for each result.
  std::optional<std::vector<int32_t>> logRecords;
  std::string logBefore;
  bool noLogFolder = false;               // C:\QVLOG does not exist
  std::optional<bool> stagingFolderLeft;  // C:\QVTEMP exists
  // Set by a body that checks standard output itself, as a pattern.
  bool outCheckedByBody = false;

  // The run ends with status 1, its installer never started.
  void FailsBeforeInstaller() {
    status = 1;
    installerRan = false;
  }
};

struct Ctx;
using Body = std::function<void(Ctx&)>;

struct Case {
  std::string name;
  std::vector<std::string> versions;
  Body body;
  // Why a target cannot run the case.
  Skip notUnderWine = Skip::kNone;
  Skip notNatively = Skip::kNone;
};

// Per-case state: a package folder, a fresh drive C:, the installer's
// record file, and the snapshots that must not change.
struct Ctx {
  Target& t;
  std::string version;
  std::string dir;     // this case's own folder
  std::string pkg;     // host folder of the package, where the run starts
  std::string record;  // what the installer wrote about its start
  RunOptions options;

  Ctx(Target& target, const std::string& caseName, const std::string& ver);

  void PutInstaller(const std::string& folder);

  void SetStatus(uint32_t status) {
    options.env["QVTEST_STATUS"] = std::to_string(status);
  }

  // A package tree three levels deep with a hidden and a read-only file.
  void AddTree();

  // Stages the run from a read-only copy of the package, as from a CD: the
  // run starts in the copy and names it as its argument. False when the
  // machine cannot mount one; the case is then skipped.
  bool StageFromReadOnlyMedium();

  // Host folder of drive C:, wherever the target has it now.
  const std::string& DriveC() const { return t.driveC(); }

  // Runs the program (`runs`); afterwards nothing on drive C: but the
  // staging folder and the log has changed, and the package is byte for byte
  // as it was.
  template <typename Runs>
  auto Checked(Runs runs) {
    std::vector<std::string> skip = changing;
    for (auto& e : std::filesystem::directory_iterator(DriveC())) {
      std::string name = e.path().filename().string();
      if (t.IsSystemEntry(name)) skip.push_back(name);
    }
    const auto driveBefore = Snapshot(DriveC(), skip);
    const auto packageBefore = Snapshot(pkg);
    auto outcome = runs();
    EXPECT_EQ(Snapshot(DriveC(), skip), driveBefore) << "drive C: changed";
    EXPECT_EQ(Snapshot(pkg), packageBefore) << "the package changed";
    return outcome;
  }
  Outcome Run();
  // A run of the program, made here or by the body; the one CheckExpected
  // checks is the last.
  void Ran(const Outcome& o);
  // A path as the program and the installer see it.
  std::string Seen(const std::string& hostPath) const {
    return t.isWine() ? t.WindowsPath(hostPath) : hostPath;
  }
  std::string Log() const { return ReadFile(DriveC() + "/QVLOG/QV.log"); }
  bool InstallerRan() const { return Exists(record); }

  // The installer's record: arguments, folder, then the files it saw.
  std::string ExpectedRecord(const std::string& cwdHost,
                             const std::vector<std::string>& files) const;

  std::vector<std::string> PackageFiles() const;

  Expected expect;
  Outcome last;
  int runsMade = 0;
  std::vector<std::string> mounts;
  // Entries of drive C: the run may change.
  std::vector<std::string> changing = {"QVTEMP", "QVLOG"};
  std::unique_ptr<CdMedium> cd;
  bool interpreterComplains = false;
  ~Ctx();
};

std::string Escape(const std::string& text);

// One record of the run log, with any time and date, and a result that
// matches `resultPattern`.
std::string RecordPatternFor(const std::string& heading,
                             const std::string& version,
                             const std::string& resultPattern);

std::string RecordPattern(const std::string& heading,
                          const std::string& version, int32_t result);

void ExpectLogRecords(const Ctx& c, const std::vector<int32_t>& results,
                      const std::string& before = "");

// Checks a case's last run against what it expects. A case that runs the
// program says what it prints and its status.
void CheckExpected(const Ctx& c);

}  // namespace e2e

#endif  // QVUPDATE_TESTS_E2E_CASE_H_
