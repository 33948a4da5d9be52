/*
 * Turns a system version query into yes or no; a failed query means no.
 */
#include "launch/platform_gate.h"

namespace qv {

namespace {
constexpr uint32_t kPlatformWin32Nt = 2;
}

bool GateAllows(bool queried, const plat::VersionInfo& version) {
  // Windows 95 also reports major version 4, hence the platform test.
  return queried && version.platformId == kPlatformWin32Nt &&
         version.majorVersion == 4;
}

bool PassesPlatformGate() {
  plat::VersionInfo version = {};
  bool queried = plat::QueryVersion(&version);
  return GateAllows(queried, version);
}

}  // namespace qv
