// The command line that hands a command to the Windows command interpreter,
// cmd /d /c "<command>", held in a zero-filled 260-byte buffer. The Win32
// backend starts it; the stand-in keeps to the same length limit. Pure
// text, compiled on every platform.
#ifndef QVUPDATE_PLATFORM_COMMAND_LINE_H_
#define QVUPDATE_PLATFORM_COMMAND_LINE_H_

#include <cstddef>

namespace plat {

constexpr char kCommandLinePrefix[] = "cmd /d /c \"";
constexpr size_t kCommandLineCapacity = 260;
// The prefix, the closing quote and the zero take the rest: 247.
constexpr size_t kMaxCommandLength =
    kCommandLineCapacity - (sizeof kCommandLinePrefix - 1) - 2;

// Writes cmd /d /c "<command>" into `out`, zero-filled. False when the
// command is longer than kMaxCommandLength; `out` is then empty.
bool BuildCommandLine(const char* command, char (&out)[kCommandLineCapacity]);

}  // namespace plat

#endif  // QVUPDATE_PLATFORM_COMMAND_LINE_H_
