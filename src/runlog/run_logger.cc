#include "runlog/run_logger.h"

#include <cstring>

#include "console.h"
#include "runlog/run_record.h"

namespace qv::qvLogger {

namespace {

constexpr char kVersionFile[] = "version.id";
constexpr char kLogFolder[] = "\\QVLOG";
constexpr char kLogFile[] = "\\QV.log";
// The log path is built in 128 bytes; what is left of them after the two
// fixed names and the zero is the longest drive text that fits.
constexpr uint32_t kLogPathCapacity = 128;
constexpr uint32_t kMaxDriveLength =
    kLogPathCapacity - 1 - (sizeof kLogFolder - 1) - (sizeof kLogFile - 1);

int32_t PullFromFile(void* context, void* buffer, uint32_t size) {
  return plat::ReadFrom(static_cast<plat::File*>(context), buffer, size);
}

// version.id of the current folder, read whole.
bool ReadVersionId(VersionFields* fields) {
  plat::File* versionFile = plat::OpenForRead(kVersionFile);
  if (versionFile == nullptr) return false;
  TextReader reader;
  InitTextReader(&reader, PullFromFile, versionFile);
  ReadVersionFields(&reader, fields);
  plat::CloseFile(versionFile);
  // A read error is no end of the file: the fields may be cut short.
  return !reader.failed;
}

RecordOutcome NoVersionFile() {
  PrintLine("qvLogger: Cannot Read Version.id file");
  return RecordOutcome::kNoVersionFile;
}

constexpr char kLogNotOpened[] = "Log File Creation Failed!";
constexpr char kNotWritten[] = "qvLogger: Cannot Write QV.log file";

// Appenders take turns, or their records could mix: neither an append-only
// handle nor a write to the end is one step under every system (Wine
// seeks, then writes). Readers and writers that take no lock never notice.
//
// A run that has waited its time for the queue gives up on it, so a hung
// run does not stop the others; the write byte keeps those that gave up
// from writing at the same moment as each other or as the hung run once it
// goes on. A run that cannot have the write byte in its time writes
// nothing. A file system without locks is written to at once.
enum class Turn { kTaken, kNoLocks, kGivenUp };

Turn WaitForTurn(plat::File* log, uint64_t byte) {
  uint32_t start = plat::GetTickCountNow();
  for (;;) {
    uint32_t error = 0;
    if (plat::LockByte(log, byte, &error)) return Turn::kTaken;
    if (error != plat::kErrorLockViolation) return Turn::kNoLocks;
    // Unsigned arithmetic keeps the difference right across the wrap.
    if (plat::GetTickCountNow() - start >= kTurnWaitMilliseconds)
      return Turn::kGivenUp;
    plat::SleepFor(kTurnRetryMilliseconds);
  }
}

// A text-mode append opening drops one Ctrl-Z that ends the file, so the
// new record does not land behind an end-of-file mark. False when the end
// cannot be read or the mark cannot be dropped: a record behind the mark
// would be lost to every reader. Gives the log's length.
bool DropTrailingCtrlZ(plat::File* log, uint64_t* length) {
  if (!plat::GetFileLength(log, length)) return false;
  if (*length == 0) return true;
  unsigned char last = 0;
  if (!plat::ReadAt(log, *length - 1, &last, 1)) return false;
  if (last != kCtrlZ) return true;
  if (!plat::TruncateTo(log, *length - 1)) return false;
  --*length;
  return true;
}

// The record reaches the log whole, or the log is cut back to its length
// before the write: a partial record would glue the next one onto it.
bool WriteWhole(plat::File* log, const char* bytes, uint32_t size) {
  uint64_t before = 0;
  if (!DropTrailingCtrlZ(log, &before)) return false;
  if (plat::AppendTo(log, bytes, size)) return true;
  plat::TruncateTo(log, before);
  return false;
}

}  // namespace

plat::File* OpenRunLog() {
  char path[kLogPathCapacity] = {};
  // A missing, empty or overlong drive leaves no path to open; nothing is
  // created anywhere in that case.
  uint32_t driveLength =
      plat::GetEnvVar("systemdrive", path, kMaxDriveLength + 1);
  if (driveLength == 0 || driveLength > kMaxDriveLength) {
    PrintLine(kLogNotOpened);
    return nullptr;
  }

  std::memcpy(path + driveLength, kLogFolder, sizeof kLogFolder);
  // A folder made here grants the administrators, SYSTEM and this run's
  // user alone, so no one else can read the log, or hold it against the
  // next run; a folder that exists keeps its access. A folder that cannot
  // be made shows up as the folder or file failing to open.
  plat::CreateProtectedDir(path);
  // Used only while it belongs to them: any other owner of the folder, or
  // of a second name of the file, could remove records or forge them.
  plat::File* folder = plat::HoldOwnedFolder(path);
  plat::File* log = nullptr;
  if (folder != nullptr) {
    std::memcpy(path + driveLength + sizeof kLogFolder - 1, kLogFile,
                sizeof kLogFile);
    log = plat::OpenForAppendIn(folder, path);
    plat::CloseFile(folder);
  }
  if (log == nullptr) PrintLine(kLogNotOpened);
  return log;
}

bool RunLogOpens(StartedPackage* package) {
  plat::File* log = OpenRunLog();
  if (log == nullptr) return false;
  plat::CloseFile(log);
  // The record describes the package the installer was started from,
  // whatever the installer does to version.id.
  package->checked = true;
  package->read = ReadVersionId(&package->fields);
  return true;
}

RecordOutcome AppendRunRecord(int32_t result, const StartedPackage* package) {
  plat::LocalTime now = {};
  plat::GetLocalTimeNow(&now);

  VersionFields read;
  const VersionFields* fields = &read;
  if (package != nullptr && package->checked) {
    if (!package->read) return NoVersionFile();
    fields = &package->fields;
  } else if (!ReadVersionId(&read)) {
    return NoVersionFile();
  }

  RunRecord record;
  FormatRunRecord(fields->heading, fields->version, now, result, &record,
                  plat::AnsiCodePage());

  // The three lines go out in one write, so a record is never split by
  // another run's.
  char whole[sizeof record.heading + sizeof record.detail];
  std::memcpy(whole, record.heading, record.headingSize);
  std::memcpy(whole + record.headingSize, record.detail, record.detailSize);
  plat::File* log = OpenRunLog();
  if (log == nullptr) return RecordOutcome::kLogNotOpened;
  Turn queue = WaitForTurn(log, kQueueByte);
  Turn write = WaitForTurn(log, kWriteByte);
  bool written = write != Turn::kGivenUp &&
                 WriteWhole(log, whole, record.headingSize + record.detailSize);
  if (write == Turn::kTaken) plat::UnlockByte(log, kWriteByte);
  if (queue == Turn::kTaken) plat::UnlockByte(log, kQueueByte);
  plat::CloseFile(log);
  // The run's result stands either way: deployment tools go by it.
  if (written) return RecordOutcome::kWritten;
  PrintLine(kNotWritten);
  return RecordOutcome::kNotWritten;
}

}  // namespace qv::qvLogger
