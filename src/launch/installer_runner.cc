#include "launch/installer_runner.h"

#include "console.h"
#include "platform/platform.h"

namespace qv {

namespace {

// The program's name, the command's first word, as it spells it.
struct ProgramName {
  char text[sizeof kInstallerCommand];
};
constexpr ProgramName FirstWord(const char* command) {
  ProgramName name = {};
  for (size_t i = 0; command[i] != ' ' && command[i] != '\0'; ++i)
    name.text[i] = command[i];
  return name;
}
constexpr ProgramName kInstallerName = FirstWord(kInstallerCommand);

}  // namespace

uint32_t RunInstaller(const char* folder) {
  // Read as the command is about to run; a folder of that name is no
  // installer either.
  plat::FileId id;
  const uint32_t attributes = plat::GetFileId(kInstallerName.text, true, &id);
  if (attributes == 0 || (attributes & plat::kAttrDirectory) != 0) {
    PrintLineWithPath("setup.exe not found in ", folder);
    return kNoInstallerStatus;
  }
  uint32_t status = 0;
  if (plat::RunProcess(kInstallerCommand, &status)) return status;
  // A failure must never come back as 0, which would report an installer
  // that never ran, or whose end is unknown, as a success.
  return status != 0 ? status : plat::kErrorInvalidFunction;
}

}  // namespace qv
