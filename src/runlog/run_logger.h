// The run log: one record per logged run, appended to QV.log in the QVLOG
// folder of the system drive.
#ifndef QVUPDATE_RUNLOG_RUN_LOGGER_H_
#define QVUPDATE_RUNLOG_RUN_LOGGER_H_

#include <cstdint>

#include "platform/platform.h"
#include "runlog/run_record.h"

namespace qv::qvLogger {

// What became of a run's record; every outcome but kWritten has printed
// its line.
enum class RecordOutcome {
  kWritten,
  // version.id could not be opened or read; the log was not touched.
  kNoVersionFile,
  // The log could not be opened. The run ends at once with status 1.
  kLogNotOpened,
  // The record could not be written whole; the log is as it was.
  kNotWritten,
};

// The status a run ends with, at once, when its log cannot be opened.
constexpr int32_t kLogNotOpenedStatus = 1;

// Runs take turns at the log on two bytes far beyond any data (see
// AppendRunRecord): the queue, held from the log's opening to its closing,
// and the byte held while the log is changed.
constexpr uint64_t kQueueByte = 1ull << 62;
constexpr uint64_t kWriteByte = kQueueByte + 1;
// How long a run waits for each, by the clock: a Sleep is rounded up to
// the timer tick, up to 15.6 ms on NT 4.0, so a count of tries is no
// measure of time.
constexpr uint32_t kTurnWaitMilliseconds = 30000;
constexpr uint32_t kTurnRetryMilliseconds = 10;

// version.id's fields as an in-place run read them before its installer
// (`checked`, by RunLogOpens); `read` false when they could not be read
// then.
struct StartedPackage {
  bool checked;
  bool read;
  VersionFields fields;
};

// Appends the record of a run with `result`: of `package` once it was
// checked, which then reads nothing (one whose version.id could not be
// read then gives kNoVersionFile), otherwise of version.id read now from
// the current folder.
RecordOutcome AppendRunRecord(int32_t result,
                              const StartedPackage* package = nullptr);

// The log, open for appending; null, its line printed, when it cannot be
// opened.
plat::File* OpenRunLog();

// Whether the log can be opened for appending now, as OpenRunLog opens it
// (creating its folder and the file when missing); closed again at once.
// False, the line printed, when it cannot. When it can, version.id is read
// from the current folder into `package`, with no line when it cannot be.
bool RunLogOpens(StartedPackage* package);

}  // namespace qv::qvLogger

#endif  // QVUPDATE_RUNLOG_RUN_LOGGER_H_
