// Reading version.id and laying out one log record.
#ifndef QVUPDATE_RUNLOG_RUN_RECORD_H_
#define QVUPDATE_RUNLOG_RUN_RECORD_H_
#endif  // QVUPDATE_RUNLOG_RUN_RECORD_H_
