// Whether this machine may get the installer: Windows NT 4.0 only.
#ifndef QVUPDATE_LAUNCH_PLATFORM_GATE_H_
#define QVUPDATE_LAUNCH_PLATFORM_GATE_H_

#include "platform/platform.h"

namespace qv {

// The decision on a version query's outcome.
bool GateAllows(bool queried, const plat::VersionInfo& version);

bool PassesPlatformGate();

}  // namespace qv

#endif  // QVUPDATE_LAUNCH_PLATFORM_GATE_H_
