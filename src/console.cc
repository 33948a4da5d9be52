#include "console.h"

#include <cstring>

#include "platform/platform.h"

namespace qv {

void PrintLineWithPath(const char* text, const char* path, const char* tail) {
  // One write per line, so a line never reaches the console in pieces. The
  // longest line callers print today (a path of two joined 260-byte parts)
  // fits; a longer one still goes out whole, in four writes.
  char line[1024];
  size_t textLength = std::strlen(text);
  size_t pathLength = std::strlen(path);
  size_t tailLength = std::strlen(tail);
  if (textLength + pathLength + tailLength + 2 > sizeof line) {
    plat::WriteStdout(text, textLength);
    plat::WriteStdout(path, pathLength);
    plat::WriteStdout(tail, tailLength);
    plat::WriteStdout("\r\n", 2);
    return;
  }
  std::memcpy(line, text, textLength);
  std::memcpy(line + textLength, path, pathLength);
  std::memcpy(line + textLength + pathLength, tail, tailLength);
  std::memcpy(line + textLength + pathLength + tailLength, "\r\n", 2);
  plat::WriteStdout(line, textLength + pathLength + tailLength + 2);
}

void PrintLine(const char* text) { PrintLineWithPath(text, ""); }

}  // namespace qv
