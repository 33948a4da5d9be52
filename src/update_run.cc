#include "update_run.h"

#include <cstring>

#include "console.h"
#include "launch/installer_runner.h"
#include "launch/platform_gate.h"
#include "platform/platform.h"
#include "platform/windows_names.h"
#include "runlog/run_logger.h"
#include "staging/staging_area.h"
#include "usage.h"

namespace qv {

namespace {

constexpr uint32_t kSystemDirCapacity = 256;

// Two lines of at most 79 characters, so that an 80-column console never
// wraps them; the first says it all to a reader that scans for it.
constexpr char kNetworkStartFolder[] =
    "The update cannot run in place from a network path.";
constexpr char kNetworkWhatToDo[] =
    "Map a drive letter to it, or name the folder as the argument.";

// The first three characters of the system directory, e.g. "C:\"; empty
// when the system directory cannot be read.
void ReadSystemDriveRoot(char* root) {
  char systemDir[kSystemDirCapacity] = {};
  uint32_t length = plat::GetSystemDir(systemDir, sizeof systemDir);
  if (length == 0 || length >= sizeof systemDir) return;
  std::memcpy(root, systemDir, 3);
  root[3] = '\0';
}

}  // namespace

int32_t RunUpdate(int argc, char** argv) {
  if (IsUsageRequest(argc, argv)) {
    PrintUsage();
    return 0;
  }

  char systemDriveRoot[4] = {};
  char startFolder[kFolderCapacity] = {};
  StagingFolder staging = {};
  qvLogger::StartedPackage package = {};
  const char* workingFolder = startFolder;
  bool staged = false;

  plat::FailErrorsWithoutBoxes();
  plat::HandleConsoleEvents();
  ReadSystemDriveRoot(systemDriveRoot);

  // A folder too long for the buffer comes back as the size it needs; a
  // truncated start folder must never be used.
  uint32_t length = plat::GetCurrentDir(sizeof startFolder, startFolder);
  if (length == 0 || length >= sizeof startFolder) {
    PrintLine("Unable to determine current directory.  Aborting update!");
    qvLogger::AppendRunRecord(1);
    return 1;
  }

  if (argc == 2) {
    if (PrepareStagedRun(argv[1], startFolder, systemDriveRoot, &staging) !=
        0) {
      PrintLine("Copying update files to the hard drive failed.");
      return 1;
    }
    workingFolder = staging.path;
    staged = true;
  }

  // A staged run starts the installer only in the very folder it made.
  bool inWorkingFolder = true;
  if (staged)
    inWorkingFolder = EnterStagingFolder(&staging) == 0;
  else
    plat::SetCurrentDir(workingFolder);

  // cmd cannot make a network path its current folder: it would run the
  // installer in the Windows folder, or another setup.exe on the search
  // path. A staged run works from the staging folder instead.
  int32_t result = 1;
  if (inWorkingFolder && PassesPlatformGate()) {
    if (!staged && plat::windows_names::IsUncPath(startFolder)) {
      PrintLine(kNetworkStartFolder);
      PrintLine(kNetworkWhatToDo);
    }
    // A log that cannot be opened ends an in-place run before it installs,
    // so that status 1 then means that nothing was installed.
    else if (!staged && !qvLogger::RunLogOpens(&package))
      return qvLogger::kLogNotOpenedStatus;
    else
      result = static_cast<int32_t>(RunInstaller(workingFolder));
  }

  // A log that cannot be opened ends the run there, whatever the result.
  if (!staged && qvLogger::AppendRunRecord(result, &package) ==
                     qvLogger::RecordOutcome::kLogNotOpened)
    return qvLogger::kLogNotOpenedStatus;

  // The staging folder must not stay current, or it cannot be removed. A
  // start folder that is gone (an ejected medium) or that reads back in
  // characters it cannot be found by gives way to the system drive's root.
  if (!plat::SetCurrentDir(startFolder) && staged)
    plat::SetCurrentDir(systemDriveRoot);

  if (staged) ClearStagingFolder(&staging, true);

  return result;
}

}  // namespace qv
