#include "runlog/run_record.h"

#include <cstring>

namespace qv::qvLogger {

namespace {

// Refills the reader's buffer; false once the source is exhausted or fails.
bool Refill(TextReader* reader) {
  int32_t count = reader->pull(reader->context, reader->buffer,
                               static_cast<uint32_t>(sizeof reader->buffer));
  if (count <= 0) {
    if (count < 0) reader->failed = true;
    reader->position = reader->filled = 0;
    return false;
  }
  reader->position = 0;
  reader->filled = static_cast<uint32_t>(count);
  return true;
}

// The next raw byte, or -1 at the end of the source.
int PeekRaw(TextReader* reader) {
  if (reader->position == reader->filled && !Refill(reader)) return -1;
  return reader->buffer[reader->position];
}

// Length of `text` up to its first line feed or zero, at most `limit`.
size_t FieldLength(const char* text, size_t limit) {
  size_t length = 0;
  while (length < limit && text[length] != '\0' && text[length] != '\n')
    ++length;
  return length;
}

// Appends to a fixed buffer; callers size every piece before appending.
struct Builder {
  char* data;
  uint32_t size;
};

void Put(Builder* out, const char* text, size_t length) {
  std::memcpy(out->data + out->size, text, length);
  out->size += static_cast<uint32_t>(length);
}

void PutText(Builder* out, const char* text) {
  Put(out, text, std::strlen(text));
}

// Writes `value` in decimal with at least `minDigits` digits; returns the
// length. `text` holds at least 11 bytes.
size_t FormatUnsigned(uint32_t value, size_t minDigits, char* text) {
  char reversed[10];
  size_t count = 0;
  do {
    reversed[count++] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value != 0);
  while (count < minDigits) reversed[count++] = '0';
  for (size_t i = 0; i < count; ++i) text[i] = reversed[count - 1 - i];
  text[count] = '\0';
  return count;
}

// The result with a minus sign when negative; INT32_MIN has no positive
// counterpart, so the magnitude is taken in unsigned arithmetic.
size_t FormatSigned(int32_t value, char* text) {
  uint32_t magnitude = static_cast<uint32_t>(value);
  if (value >= 0) return FormatUnsigned(magnitude, 1, text);
  text[0] = '-';
  return 1 + FormatUnsigned(0u - magnitude, 1, text + 1);
}

// Three numbers of at least two digits joined by `separator`.
// `text` holds at least 18 bytes.
size_t FormatTriple(uint16_t a, uint16_t b, uint16_t c, char separator,
                    char* text) {
  size_t length = FormatUnsigned(a, 2, text);
  text[length++] = separator;
  length += FormatUnsigned(b, 2, text + length);
  text[length++] = separator;
  length += FormatUnsigned(c, 2, text + length);
  return length;
}

}  // namespace

void InitTextReader(TextReader* reader, PullBytes pull, void* context) {
  std::memset(reader, 0, sizeof *reader);
  reader->pull = pull;
  reader->context = context;
}

int ReadTextChar(TextReader* reader) {
  if (reader->ended) return -1;
  int byte = PeekRaw(reader);
  if (byte < 0 || byte == kCtrlZ) {
    reader->ended = true;
    return -1;
  }
  ++reader->position;
  if (byte != '\r') return byte;
  // The LF of a CR LF pair may sit behind a refill; a CR followed by
  // anything else, or by nothing, is kept.
  if (PeekRaw(reader) == '\n') {
    ++reader->position;
    return '\n';
  }
  return '\r';
}

bool ReadTextLine(TextReader* reader, char line[kLineCapacity]) {
  uint32_t count = 0;
  while (count < kLineCapacity - 1) {
    int c = ReadTextChar(reader);
    if (c < 0) break;
    line[count++] = static_cast<char>(c);
    if (c == '\n') break;
  }
  if (count == 0) return false;
  line[count] = '\0';
  return true;
}

void ReadVersionFields(TextReader* reader, VersionFields* fields) {
  std::memset(fields, 0, sizeof *fields);
  ReadTextLine(reader, fields->heading);
  ReadTextLine(reader, fields->version);
  fields->heading[FieldLength(fields->heading, kLineCapacity - 1)] = '\0';
  fields->version[FieldLength(fields->version, kLineCapacity - 1)] = '\0';
}

void FormatRunRecord(const char* heading, const char* version,
                     const plat::LocalTime& time, int32_t result,
                     RunRecord* record,
                     plat::windows_names::CodePage codePage) {
  std::memset(record, 0, sizeof *record);

  Builder head = {record->heading, 0};
  PutText(&head, "[");
  size_t headingLength = FieldLength(heading, kMaxHeadingLength);
  // A cut inside a character would keep its first byte alone: it goes too.
  if (FieldLength(heading, kMaxHeadingLength + 1) > headingLength &&
      plat::windows_names::LastCharStart(
          codePage, heading, kMaxHeadingLength + 1) == kMaxHeadingLength - 1)
    --headingLength;
  Put(&head, heading, headingLength);
  PutText(&head, "]\r\n");
  record->headingSize = head.size;

  char clock[18];
  char date[18];
  char status[12];
  size_t clockLength =
      FormatTriple(time.hour, time.minute, time.second, ':', clock);
  size_t dateLength = FormatTriple(time.month, time.day, time.year, '-', date);
  size_t statusLength = FormatSigned(result, status);

  // Everything but the version text, each line feed counted once. Even with
  // five-digit time fields and an 11-character result this stays well
  // under the line's capacity.
  size_t fixedLength = std::strlen("Update to ") + std::strlen(" at ") +
                       clockLength + std::strlen(" - ") + dateLength +
                       std::strlen(" returns= ") + statusLength +
                       std::strlen(" ") + 2;
  size_t versionRoom = kMaxDetailLength - fixedLength;

  Builder detail = {record->detail, 0};
  PutText(&detail, "Update to ");
  Put(&detail, version, FieldLength(version, versionRoom));
  PutText(&detail, " at ");
  Put(&detail, clock, clockLength);
  PutText(&detail, " - ");
  Put(&detail, date, dateLength);
  PutText(&detail, " returns= ");
  Put(&detail, status, statusLength);
  PutText(&detail, " \r\n\r\n");
  record->detailSize = detail.size;
}

}  // namespace qv::qvLogger
