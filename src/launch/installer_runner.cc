#include "launch/installer_runner.h"

#include <cstring>

#include "platform/platform.h"

namespace {
constexpr char kPrefix[] = "cmd /d /c \"";
// ERROR_BAD_LENGTH: a command that cannot be passed whole is never run.
constexpr uint32_t kErrorBadLength = 24;
}  // namespace

int BuildCommandLine(const char* command, char* out, size_t capacity) {
  size_t prefixLength = sizeof kPrefix - 1;
  size_t commandLength = std::strlen(command);
  if (capacity == 0 || prefixLength + commandLength + 2 > capacity) {
    if (capacity != 0) out[0] = '\0';
    return 1;
  }
  std::memset(out, 0, capacity);
  std::memcpy(out, kPrefix, prefixLength);
  std::memcpy(out + prefixLength, command, commandLength);
  out[prefixLength + commandLength] = '"';
  return 0;
}

uint32_t RunInstallerCommand(const char* command) {
  char commandLine[kCommandLineCapacity];
  if (BuildCommandLine(command, commandLine, sizeof commandLine) != 0)
    return kErrorBadLength;
  return plat::RunProcess(commandLine);
}
