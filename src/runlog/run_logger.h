// The run log: one record per logged run, appended to QV.log in the QVLOG
// folder of the system drive.
#ifndef QVUPDATE_RUNLOG_RUN_LOGGER_H_
#define QVUPDATE_RUNLOG_RUN_LOGGER_H_

#include <cstdint>

#include "platform/platform.h"

namespace qvLogger {

// Appends the record of a run with `result`, reading version.id from the
// current folder. Returns 1 when version.id cannot be opened, 0 otherwise.
// Ends the process with status 1 when the log cannot be opened.
int AppendRunRecord(int32_t result);

// The log, open for appending. Does not return when it cannot be opened.
plat::File* OpenRunLog();

}  // namespace qvLogger

#endif  // QVUPDATE_RUNLOG_RUN_LOGGER_H_
