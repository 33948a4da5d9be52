// Runs the package's installer through the command interpreter.
#ifndef QVUPDATE_LAUNCH_INSTALLER_RUNNER_H_
#define QVUPDATE_LAUNCH_INSTALLER_RUNNER_H_

#include <cstdint>

namespace qv {

constexpr char kInstallerCommand[] = "setup.exe -d adpu160m -f";

// The installer's exit status, or the system error code when it cannot be
// started or its status cannot be read (never 0: ERROR_INVALID_FUNCTION
// when the system gives none). The platform layer wraps the command for
// its command interpreter.
uint32_t RunInstallerCommand(const char* command);

}  // namespace qv

#endif  // QVUPDATE_LAUNCH_INSTALLER_RUNNER_H_
