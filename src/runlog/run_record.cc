#include "runlog/run_record.h"
