#include "console.h"

#include <cstring>

#include "platform/platform.h"

namespace qv {

void PrintLineWithPath(const char* text, const char* path) {
  // One write per line, so a line never reaches the console in pieces. The
  // longest line callers print today (a path of two joined 260-byte parts)
  // fits; a longer one still goes out whole, in three writes.
  char line[1024];
  size_t textLength = std::strlen(text);
  size_t pathLength = std::strlen(path);
  if (textLength + pathLength + 2 > sizeof line) {
    plat::WriteStdout(text, textLength);
    plat::WriteStdout(path, pathLength);
    plat::WriteStdout("\r\n", 2);
    return;
  }
  std::memcpy(line, text, textLength);
  std::memcpy(line + textLength, path, pathLength);
  std::memcpy(line + textLength + pathLength, "\r\n", 2);
  plat::WriteStdout(line, textLength + pathLength + 2);
}

void PrintLine(const char* text) { PrintLineWithPath(text, ""); }

}  // namespace qv
