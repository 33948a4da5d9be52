// Runs the package's installer through the command interpreter.
#ifndef QVUPDATE_LAUNCH_INSTALLER_RUNNER_H_
#define QVUPDATE_LAUNCH_INSTALLER_RUNNER_H_

#include <cstddef>
#include <cstdint>

constexpr char kInstallerCommand[] = "setup.exe -d adpu160m -f";
constexpr size_t kCommandLineCapacity = 260;

// Writes cmd /d /c "<command>" into `out`. Returns 0, or 1 when the line
// does not fit `capacity` bytes (nothing usable is written then).
int BuildCommandLine(const char* command, char* out, size_t capacity);

// The installer's exit status, or the system error code when it cannot be
// started.
uint32_t RunInstallerCommand(const char* command);

#endif  // QVUPDATE_LAUNCH_INSTALLER_RUNNER_H_
