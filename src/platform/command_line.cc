/*
 * Wraps a command in the interpreter prefix and a closing quote.
 */
#include "platform/command_line.h"

#include <cstring>

namespace plat {

bool BuildCommandLine(const char* command, char (&out)[kCommandLineCapacity]) {
  std::memset(out, 0, sizeof out);
  size_t commandLength = std::strlen(command);
  // At the limit, 11 + 247 + 1 bytes are written, so byte 260 stays the terminating zero.
  if (commandLength > kMaxCommandLength) return false;
  size_t prefixLength = sizeof kCommandLinePrefix - 1;
  std::memcpy(out, kCommandLinePrefix, prefixLength);
  std::memcpy(out + prefixLength, command, commandLength);
  out[prefixLength + commandLength] = '"';
  return true;
}

}  // namespace plat
