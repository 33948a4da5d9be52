// Placeholder until the run log lands.
#include "runlog/run_logger.h"

namespace qvLogger {
int AppendRunRecord(int32_t) { return 0; }
plat::File* OpenRunLog() { return nullptr; }
}  // namespace qvLogger
