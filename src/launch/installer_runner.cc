#include "launch/installer_runner.h"

#include "platform/platform.h"

namespace qv {

uint32_t RunInstallerCommand(const char* command) {
  return plat::RunProcess(command);
}

}  // namespace qv
