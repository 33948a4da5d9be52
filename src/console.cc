#include "console.h"

#include <cstring>

#include "platform/platform.h"

namespace qv {

void PrintLineWithPath(const char* text, const char* path) {
  // An installer's last output may have no line end. On a console that line
  // is ended first, so that each of the program's lines starts a line, as
  // log scanners read them; a file or a pipe gets the bytes as they are.
  const size_t lead = plat::StdoutMidLine() ? 2 : 0;
  // One write per line, so a line never reaches the console in pieces. The
  // longest line callers print today (a path of two joined 260-byte parts)
  // fits; a longer one still goes out whole, in four writes.
  char line[1024];
  size_t textLength = std::strlen(text);
  size_t pathLength = std::strlen(path);
  if (lead + textLength + pathLength + 2 > sizeof line) {
    plat::WriteStdout("\r\n", lead);
    plat::WriteStdout(text, textLength);
    plat::WriteStdout(path, pathLength);
    plat::WriteStdout("\r\n", 2);
    return;
  }
  std::memcpy(line, "\r\n", lead);
  std::memcpy(line + lead, text, textLength);
  std::memcpy(line + lead + textLength, path, pathLength);
  std::memcpy(line + lead + textLength + pathLength, "\r\n", 2);
  plat::WriteStdout(line, lead + textLength + pathLength + 2);
}

void PrintLine(const char* text) { PrintLineWithPath(text, ""); }

}  // namespace qv
