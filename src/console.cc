#include "console.h"

#include <cstring>

#include "platform/platform.h"

namespace qv {

void PrintLineWithPath(const char* text, const char* path, const char* tail) {
  // An installer's last output may have no line end. On a console that line
  // is ended first, so that each of the program's lines starts a line, as
  // log scanners read them; a file or a pipe gets the bytes as they are.
  const size_t lead = plat::StdoutMidLine() ? 2 : 0;
  // One write per line, so a line never reaches the console in pieces. The
  // longest line callers print today (a path of two joined 260-byte parts)
  // fits; a longer one still goes out whole, in five writes.
  char line[1024];
  const size_t textLength = std::strlen(text);
  const size_t pathLength = std::strlen(path);
  const size_t tailLength = std::strlen(tail);
  if (lead + textLength + pathLength + tailLength + 2 > sizeof line) {
    plat::WriteStdout("\r\n", lead);
    plat::WriteStdout(text, textLength);
    plat::WriteStdout(path, pathLength);
    plat::WriteStdout(tail, tailLength);
    plat::WriteStdout("\r\n", 2);
    return;
  }
  char* at = line;
  std::memcpy(at, "\r\n", lead);
  at += lead;
  std::memcpy(at, text, textLength);
  at += textLength;
  std::memcpy(at, path, pathLength);
  at += pathLength;
  std::memcpy(at, tail, tailLength);
  at += tailLength;
  std::memcpy(at, "\r\n", 2);
  plat::WriteStdout(line, static_cast<size_t>(at - line) + 2);
}

void PrintLine(const char* text) { PrintLineWithPath(text, ""); }

}  // namespace qv
