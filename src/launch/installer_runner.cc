#include "launch/installer_runner.h"

#include "platform/platform.h"

uint32_t RunInstallerCommand(const char* command) {
  return plat::RunProcess(command);
}
