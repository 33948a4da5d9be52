// One update run, from reading the start folder to the exit status.
#ifndef QVUPDATE_UPDATE_RUN_H_
#define QVUPDATE_UPDATE_RUN_H_

#include <cstdint>

namespace qv {

// Returns the run result, which becomes the process's exit status.
int32_t RunUpdate(int argc, char** argv);

}  // namespace qv

#endif  // QVUPDATE_UPDATE_RUN_H_
