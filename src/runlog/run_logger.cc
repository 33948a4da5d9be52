#include "runlog/run_logger.h"

#include <cstdlib>
#include <cstring>

#include "console.h"
#include "runlog/run_record.h"

namespace qvLogger {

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

[[noreturn]] void FailLogCreation() {
  PrintLine("Log File Creation Failed!");
  // The normal process end, so buffered output and open files are flushed.
  std::exit(1);
}

// A text-mode append opening drops one Ctrl-Z that ends the file, so the
// new record does not land behind an end-of-file mark.
void DropTrailingCtrlZ(plat::File* log) {
  uint64_t length = 0;
  if (!plat::GetFileLength(log, &length) || length == 0) return;
  unsigned char last = 0;
  if (!plat::ReadAt(log, length - 1, &last, 1)) return;
  if (last == kCtrlZ) plat::TruncateTo(log, length - 1);
}

}  // namespace

plat::File* OpenRunLog() {
  char path[kLogPathCapacity] = {};
  // A missing, empty or overlong drive leaves no path to open; nothing is
  // created anywhere in that case.
  uint32_t driveLength =
      plat::GetEnvVar("systemdrive", path, kMaxDriveLength + 1);
  if (driveLength == 0 || driveLength > kMaxDriveLength) FailLogCreation();

  std::memcpy(path + driveLength, kLogFolder, sizeof kLogFolder);
  // An existing folder is fine; a folder that cannot be made shows up as the
  // file failing to open.
  plat::CreateDir(path);

  std::memcpy(path + driveLength + sizeof kLogFolder - 1, kLogFile,
              sizeof kLogFile);
  plat::File* log = plat::OpenForAppend(path);
  if (log == nullptr) FailLogCreation();
  DropTrailingCtrlZ(log);
  return log;
}

int AppendRunRecord(int32_t result) {
  plat::LocalTime now = {};
  plat::GetLocalTimeNow(&now);

  plat::File* versionFile = plat::OpenForRead(kVersionFile);
  if (versionFile == nullptr) {
    PrintLine("qvLogger: Cannot Read Version.id file");
    return 1;
  }
  TextReader reader;
  InitTextReader(&reader, PullFromFile, versionFile);
  VersionFields fields;
  ReadVersionFields(&reader, &fields);
  plat::CloseFile(versionFile);

  RunRecord record;
  FormatRunRecord(fields.heading, fields.version, now, result, &record);

  // The three lines go out in one write, so a record is never split by
  // another run's. Write failures are not examined: the run's result does
  // not depend on its log.
  char whole[sizeof record.heading + sizeof record.detail];
  std::memcpy(whole, record.heading, record.headingSize);
  std::memcpy(whole + record.headingSize, record.detail, record.detailSize);
  plat::File* log = OpenRunLog();
  plat::AppendTo(log, whole, record.headingSize + record.detailSize);
  plat::CloseFile(log);
  return 0;
}

}  // namespace qvLogger
