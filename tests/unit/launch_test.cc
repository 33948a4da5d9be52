/*
 * Runs a table of version records through GateAllows: only a successful query giving platform 2
 * and major version 4 may pass, with minor 0 or 1 alike.
 */
#include "gtest/gtest.h"
#include "launch/platform_gate.h"

namespace qv {

namespace {

struct GateCase {
  const char* system;
  // When false, the gate must refuse even a record reading 2, 4, 0.
  bool queried;
  // Major alone cannot decide: Windows 98 is also 4, but on platform 1.
  uint32_t platformId;
  uint32_t major;
  uint32_t minor;
  bool passes;
};

TEST(PlatformGate, PassesOnlyOnNt4) {
  const GateCase cases[] = {
      {"NT 4.0", true, 2, 4, 0, true},
      {"NT 4.0, unusual minor", true, 2, 4, 1, true},
      {"NT 3.51", true, 2, 3, 51, false},
      {"Windows 2000", true, 2, 5, 0, false},
      {"Windows XP", true, 2, 5, 1, false},
      {"Windows 10", true, 2, 10, 0, false},
      {"Windows 95", true, 1, 4, 0, false},
      {"Windows 98", true, 1, 4, 10, false},
      {"Windows Me", true, 1, 4, 90, false},
      {"Win32s", true, 0, 4, 0, false},
      {"query failed, record says NT 4.0", false, 2, 4, 0, false},
  };
  for (const GateCase& c : cases) {
    plat::VersionInfo version = {c.platformId, c.major, c.minor};
    EXPECT_EQ(GateAllows(c.queried, version), c.passes) << c.system;
  }
}

}  // namespace

}  // namespace qv
