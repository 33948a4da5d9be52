// The stand-in's system values: errors, console, version, time, the
// environment and the code page.
#include <signal.h>
#include <time.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "platform/platform.h"
#include "platform/posix/internal.h"
#include "platform/posix/standin.h"
#include "platform/windows_names.h"

extern char** environ;

namespace plat {
namespace posix {

namespace {

// The code page QVUPDATE_CODEPAGE names, read once per run (AnsiCodePage).
bool ansiCodePageRead = false;
uint32_t ansiCodePage = windows_names::kSingleByteCodePage;

// The code of the last failure the stand-in decided itself (Refuse).
uint32_t refusedCode = 0;

}  // namespace

void ForgetCodePage() { ansiCodePageRead = false; }

bool Refuse(uint32_t code) {
  refusedCode = code;
  errno = kRefusedHere;
  return false;
}

uint32_t WindowsErrorFor(int error, ErrnoMeaning meaning) {
  struct Row {
    int error;
    uint32_t code;
    uint32_t listing;  // 0: as `code`
    uint32_t lock;     // 0: as `code`
  };
  static const Row kRows[] = {
      {ENOENT, kErrorFileNotFound, kErrorPathNotFound, 0},
      {ENOTDIR, kErrorPathNotFound, 0, 0},
      {ENAMETOOLONG, kErrorPathNotFound, 0, 0},
      {EACCES, kErrorAccessDenied, 0, kErrorLockViolation},
      {EPERM, kErrorAccessDenied, 0, 0},
      {ENOMEM, kErrorNotEnoughMemory, 0, 0},
      {EAGAIN, kErrorNotEnoughMemory, 0, kErrorLockViolation},
      {E2BIG, kErrorInvalidParameter, 0, 0},
      {EINVAL, kErrorInvalidParameter, 0, 0},
      {ENOEXEC, kErrorBadExeFormat, 0, 0},
      {EEXIST, kErrorAlreadyExists, 0, 0},
      {ENOTEMPTY, kErrorDirNotEmpty, 0, 0},
      {EISDIR, kErrorAccessDenied, 0, 0},
      {EBADF, kErrorAccessDenied, 0, 0},  // a write through a read handle
      {ENOSPC, kErrorDiskFull, 0, 0},
  };
  for (const Row& row : kRows) {
    if (row.error != error) continue;
    const uint32_t special = meaning == ErrnoMeaning::kListing ? row.listing
                             : meaning == ErrnoMeaning::kLock  ? row.lock
                                                               : 0;
    return special != 0 ? special : row.code;
  }
  return kErrorGenFailure;
}

// Windows' size rule for returned text: characters copied, or the size
// needed with the zero when it does not fit.
uint32_t ReturnText(const char* text, char* buffer, uint32_t size) {
  size_t n = std::strlen(text);
  if (n >= UINT32_MAX) return 0;
  if (buffer == nullptr || n + 1 > size) return static_cast<uint32_t>(n + 1);
  std::memcpy(buffer, text, n + 1);
  return static_cast<uint32_t>(n);
}

}  // namespace posix

using namespace posix;

namespace {

// The host variable whose name equals `name` without regard to case; an
// exact spelling wins over others.
const char* FindEnv(const char* name) {
  const char* exact = std::getenv(name);
  if (exact != nullptr) return exact;
  size_t n = std::strlen(name);
  const windows_names::CodePage codePage = AnsiCodePage();
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
    if (std::strlen(*e) > n && (*e)[n] == '=' &&
        EqualNoCase(codePage, *e, name, n))
      return *e + n + 1;
  }
  return nullptr;
}

// A setting of the host environment that is a decimal number of 32 bits;
// false when it is unset or anything else.
bool DecimalSetting(const char* name, uint32_t* value) {
  const char* named = std::getenv(name);
  if (named == nullptr || named[0] < '0' || named[0] > '9') return false;
  char* end = nullptr;
  unsigned long number = std::strtoul(named, &end, 10);
  if (*end != '\0' || number > UINT32_MAX) return false;
  *value = static_cast<uint32_t>(number);
  return true;
}

}  // namespace

void RereadHostSettings() {
  ForgetCodePage();
  ForgetDriveC();
  ForgetCurrentFolder();
  ForgetAllFolderFacts();
}

uint32_t AnsiCodePage() {
  // Read once per run, as GetACP gives one code page for the process's
  // life; every path conversion asks for it.
  if (ansiCodePageRead) return ansiCodePage;
  ansiCodePageRead = true;
  uint32_t value = 0;
  ansiCodePage = DecimalSetting("QVUPDATE_CODEPAGE", &value) && value != 0
                     ? value
                     : windows_names::kSingleByteCodePage;
  return ansiCodePage;
}

uint32_t ProgramWaitMilliseconds(uint32_t standard) {
  uint32_t value = standard;
  DecimalSetting("QVUPDATE_PROGRAM_WAIT_MS", &value);
  return value;
}

// A host shows no boxes: a missing file or medium always fails the call.
void FailErrorsWithoutBoxes() {}

// A Windows program whose output nobody reads sees its write fail; a host
// process would be killed by SIGPIPE instead, losing the run's result.
void WriteStdout(const char* data, size_t size) {
  static bool pipeSignalIgnored = false;
  if (!pipeSignalIgnored) {
    signal(SIGPIPE, SIG_IGN);
    pipeSignalIgnored = true;
  }
  WriteAll(1, data, size);
}

// A terminal's cursor cannot be read without writing to it and waiting
// for its answer, which a redirected run must never do.
bool StdoutMidLine() { return false; }

uint32_t GetSystemDir(char* buffer, uint32_t size) {
  return ReturnText("C:\\WINNT\\system32", buffer, size);
}

bool QueryVersion(VersionInfo* info) {
  // QVUPDATE_WINVER picks the system to stand for, by Wine's names for them.
  // Unset or unknown, the host is reported as Windows 10 (2, 10, 0): it is
  // not NT 4.0, so nothing is installed by accident.
  struct Known {
    const char* name;
    VersionInfo version;
  };
  static const Known kKnown[] = {
      {"nt40", {2, 4, 0}},  {"win2k", {2, 5, 0}},  {"winxp", {2, 5, 1}},
      {"win95", {1, 4, 0}}, {"win98", {1, 4, 10}}, {"winme", {1, 4, 90}},
  };
  *info = VersionInfo{2, 10, 0};
  const char* name = std::getenv("QVUPDATE_WINVER");
  if (name == nullptr) return true;
  size_t n = std::strlen(name);
  for (const Known& known : kKnown) {
    if (std::strlen(known.name) == n &&
        EqualNoCase(windows_names::kSingleByteCodePage, known.name, name, n)) {
      *info = known.version;
      break;
    }
  }
  return true;
}

void GetLocalTimeNow(LocalTime* time) {
  std::memset(time, 0, sizeof *time);
  time_t now = ::time(nullptr);
  struct tm local;
  if (localtime_r(&now, &local) == nullptr) return;
  time->year = static_cast<uint16_t>(local.tm_year + 1900);
  time->month = static_cast<uint16_t>(local.tm_mon + 1);
  time->day = static_cast<uint16_t>(local.tm_mday);
  time->hour = static_cast<uint16_t>(local.tm_hour);
  time->minute = static_cast<uint16_t>(local.tm_min);
  time->second = static_cast<uint16_t>(local.tm_sec);
}

uint32_t GetTickCountNow() {
  struct timespec now;
  if (clock_gettime(CLOCK_MONOTONIC, &now) != 0) return 0;
  uint64_t milliseconds = static_cast<uint64_t>(now.tv_sec) * 1000u +
                          static_cast<uint64_t>(now.tv_nsec) / 1000000u;
  return static_cast<uint32_t>(milliseconds);
}

void SleepFor(uint32_t milliseconds) {
  struct timespec pause = {static_cast<time_t>(milliseconds / 1000),
                           static_cast<long>(milliseconds % 1000) * 1000000L};
  while (nanosleep(&pause, &pause) != 0 && errno == EINTR) {
  }
}

uint32_t GetEnvVar(const char* name, char* buffer, uint32_t size) {
  if (name[0] == '\0') return 0;
  const char* value = FindEnv(name);
  // Every Windows session has it; a host without one is on drive C:.
  if (value == nullptr && std::strlen(name) == 11 &&
      EqualNoCase(AnsiCodePage(), name, "systemdrive", 11))
    value = "C:";
  if (value == nullptr || value[0] == '\0') {
    if (buffer != nullptr && size > 0) buffer[0] = '\0';
    return 0;
  }
  return ReturnText(value, buffer, size);
}

// The stand-in's own refusals (a read-only file, a name in the way) leave
// in errno what the system would have said had it checked, so one mapping
// serves every failure.
uint32_t LastErrorCode() {
  return errno == kRefusedHere ? refusedCode : WindowsErrorFor(errno);
}

}  // namespace plat
