#include "usage.h"

#include <cstring>

#include "console.h"

namespace qv {

namespace {

// At most 79 characters a line, so that an 80-column console never wraps.
const char* const kUsage[] = {
    "qvupdate applies the driver update packaged in a folder with version.id",
    "and setup.exe. It runs \"setup.exe -d adpu160m -f\" through cmd.exe, on",
    "Windows NT 4.0 only, and ends with the installer's exit status.",
    "",
    "  qvupdate          Run the installer in place, from the current folder",
    "                    (the package's). Appends a record to the run log.",
    "  qvupdate FOLDER   Staged run: copy the package in FOLDER to C:\\QVTEMP",
    "                    on the system drive, run the installer there, then",
    "                    remove the copy. Writes no log record.",
    "  qvupdate /?       Show this text (status 0). Nothing is installed or",
    "                    written.",
    "",
    "Run log: %systemdrive%\\QVLOG\\QV.log (three lines per in-place run).",
    "",
    "Exit status:",
    "  the installer's  the installer ran",
    "  9009             no setup.exe in the folder: nothing was started (the",
    "                   status later versions of cmd give a missing command)",
    "  1                not Windows NT 4.0, the current folder cannot be",
    "                   read, the package could not be staged, or the log",
    "                   cannot be opened (\"Log File Creation Failed!\",",
    "                   checked before the installer runs)",
    "  other            the system error code when cmd.exe cannot be started",
};

}  // namespace

bool IsUsageRequest(int argc, char** argv) {
  // The count includes the program name, and testing it first keeps argv[1] from being read
  // without an argument. RunUpdate takes any other single argument, such as "-?", as a folder to
  // stage.
  return argc == 2 && std::strcmp(argv[1], "/?") == 0;
}

void PrintUsage() {
  // The bound comes from the array itself, so adding a line to kUsage needs no change here.
  for (const char* line : kUsage) PrintLine(line);
}

}  // namespace qv
