// Console messages: one line on standard output, ended by CR LF, the same
// bytes on every platform; on a console whose cursor is not at the start of
// a line (plat::StdoutMidLine), a CR LF first. Each line goes out as it is
// printed, in a single write when it fits the line buffer; nothing is held
// back for later.
#ifndef QVUPDATE_CONSOLE_H_
#define QVUPDATE_CONSOLE_H_

namespace qv {

void PrintLine(const char* text);
// A text followed directly by a path, and by `tail`, as one line.
void PrintLineWithPath(const char* text, const char* path,
                       const char* tail = "");

}  // namespace qv

#endif  // QVUPDATE_CONSOLE_H_
