// Reading version.id and laying out one log record. Nothing here touches a
// file: the reader pulls bytes through a callback and the formatter fills
// buffers, so both run unchanged over memory in tests.
#ifndef QVUPDATE_RUNLOG_RUN_RECORD_H_
#define QVUPDATE_RUNLOG_RUN_RECORD_H_

#include <cstddef>
#include <cstdint>

#include "platform/platform.h"
#include "platform/windows_names.h"

namespace qv::qvLogger {

// One line read from version.id: at most 127 characters and a zero.
constexpr uint32_t kLineCapacity = 128;
// Longest heading the record holds; "[" and "]" fill the rest of the
// 128-byte heading line.
constexpr uint32_t kMaxHeadingLength = 125;
// Longest detail line, counting both of its line feeds as one character each.
constexpr uint32_t kMaxDetailLength = 127;
// On disk every line feed is CR LF, so each part may grow by its line ends.
constexpr uint32_t kHeadingPartCapacity = 1 + kMaxHeadingLength + 1 + 2;
constexpr uint32_t kDetailPartCapacity = kMaxDetailLength + 2;

constexpr unsigned char kCtrlZ = 0x1A;

// Fills `buffer` with up to `size` bytes; returns how many, 0 at the end and
// -1 on error (an error ends the text like the end does, and is remembered).
typedef int32_t (*PullBytes)(void* context, void* buffer, uint32_t size);

// Reads bytes as a text-mode file does: CR LF comes back as LF, any other CR
// stays, and a Ctrl-Z byte ends the text for good.
struct TextReader {
  PullBytes pull;
  void* context;
  unsigned char buffer[512];
  uint32_t position;
  uint32_t filled;
  bool ended;
  // The source failed: what was read may lack its end.
  bool failed;
};

void InitTextReader(TextReader* reader, PullBytes pull, void* context);

// The next character, or -1 once the text has ended.
int ReadTextChar(TextReader* reader);

// Reads one line the way fgets(line, 128, file) does: stops after a line
// feed (kept) or after 127 characters, then writes a zero. Returns false,
// leaving `line` as it was, when the text had already ended.
bool ReadTextLine(TextReader* reader, char line[kLineCapacity]);

// The two fields of version.id, each the text of its line buffer up to the
// first line feed; empty when the line is empty or missing.
struct VersionFields {
  char heading[kLineCapacity];
  char version[kLineCapacity];
};

void ReadVersionFields(TextReader* reader, VersionFields* fields);

// The record's bytes as they go into the log, line ends already CR LF.
// The heading part is "[" heading "]" CR LF; the detail part is
// "Update to " version " at " HH:MM:SS " - " MM-DD-YYYY " returns= " result
// " " CR LF CR LF.
struct RunRecord {
  char heading[kHeadingPartCapacity];
  uint32_t headingSize;
  char detail[kDetailPartCapacity];
  uint32_t detailSize;
};

// Lays out the record. Each text is used up to its first line feed or zero.
// A heading over 125 bytes is cut after the last whole character of
// `codePage` that fits in 125, so that "]" never reads as the second byte
// of a character; the version text is cut to whatever room the detail line
// leaves after the time, the date and the full result, which is never cut.
void FormatRunRecord(const char* heading, const char* version,
                     const plat::LocalTime& time, int32_t result,
                     RunRecord* record,
                     plat::windows_names::CodePage codePage =
                         plat::windows_names::kSingleByteCodePage);

}  // namespace qv::qvLogger

#endif  // QVUPDATE_RUNLOG_RUN_RECORD_H_
