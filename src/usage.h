// `qvupdate /?`: a short usage on standard output. No file or folder name
// can hold "?", so this one argument takes no staged run from anyone.
#ifndef QVUPDATE_USAGE_H_
#define QVUPDATE_USAGE_H_

namespace qv {

// True for "/?" as the single argument, nothing else.
bool IsUsageRequest(int argc, char** argv);

// The usage, one console line at a time.
void PrintUsage();

}  // namespace qv

#endif  // QVUPDATE_USAGE_H_
