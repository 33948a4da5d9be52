#include "launch/installer_runner.h"

#include "platform/platform.h"

namespace qv {

uint32_t RunInstallerCommand(const char* command) {
  uint32_t status = 0;
  if (plat::RunProcess(command, &status)) return status;
  // A failure must never come back as 0, which would report an installer
  // that never ran, or whose end is unknown, as a success.
  return status != 0 ? status : plat::kErrorInvalidFunction;
}

}  // namespace qv
