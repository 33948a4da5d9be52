// Runs the package's installer through the command interpreter.
#ifndef QVUPDATE_LAUNCH_INSTALLER_RUNNER_H_
#define QVUPDATE_LAUNCH_INSTALLER_RUNNER_H_

#include <cstdint>

namespace qv {

constexpr char kInstallerCommand[] = "setup.exe -d adpu160m -f";

// The result of a run whose folder holds no installer: what cmd returns for
// a command it cannot find.
constexpr uint32_t kNoInstallerStatus = 9009;

// Runs kInstallerCommand in the current folder, `folder`: the installer's
// exit status, or the system error code when it cannot be started or its
// status cannot be read (never 0: ERROR_INVALID_FUNCTION when the system
// gives none). The
// platform layer wraps the command for its command interpreter. The
// command's first word must name a file of that folder, in any case: cmd
// would look along the search path too and start another program of that
// name. Without one nothing is started, a line names `folder`, and the
// result is kNoInstallerStatus.
uint32_t RunInstaller(const char* folder);

}  // namespace qv

#endif  // QVUPDATE_LAUNCH_INSTALLER_RUNNER_H_
