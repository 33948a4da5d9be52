#include "launch/installer_runner.h"

#include "console.h"
#include "platform/platform.h"

namespace qv {

uint32_t RunInstallerCommand(const char* command, const char* folder) {
  // The program's name, as the command spells it.
  char name[sizeof kInstallerCommand] = {};
  for (size_t i = 0;
       i + 1 < sizeof name && command[i] != ' ' && command[i] != '\0'; ++i)
    name[i] = command[i];
  // Read as the command is about to run; a folder of that name is no
  // installer either.
  plat::FileId id;
  const uint32_t attributes = plat::GetFileId(name, true, &id);
  if (attributes == 0 || (attributes & plat::kAttrDirectory) != 0) {
    PrintLineWithPath("setup.exe not found in ", folder);
    return kNoInstallerStatus;
  }
  return plat::RunProcess(command);
}

}  // namespace qv
