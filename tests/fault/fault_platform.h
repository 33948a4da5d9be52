// The platform layer of the fault-injection test: every operation of
// platform/platform.h passes through to the real backend (built a second
// time in namespace plat_real) and is counted, and the one call chosen
// fails as the system would fail it.
#ifndef QVUPDATE_TESTS_FAULT_FAULT_PLATFORM_H_
#define QVUPDATE_TESTS_FAULT_FAULT_PLATFORM_H_

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace fault {

enum class Kind {
  // The call fails with the chosen Windows error and does nothing.
  kError,
  // A write that stops part way: half the bytes reach the file, then the
  // call fails. Only calls that write file data have this form.
  kShortWrite,
  // Something else happens first (another program at work), then the call
  // is made.
  kActBefore,
};

// The calls that write file data, which can also stop part way.
bool CanWriteShort(const std::string& operation);

// Call number `n` (from 1) of the calls that can fail fails; 0: none. For
// kActBefore, `before` runs just before that call.
void Arm(uint64_t n, Kind kind, uint32_t error,
         std::function<void()> before = nullptr);

// The operations called so far that can fail, in order.
const std::vector<std::string>& Calls();

}  // namespace fault

#endif  // QVUPDATE_TESTS_FAULT_FAULT_PLATFORM_H_
