// Fuzzes the version.id reader and the record formatter together. Input
// layout: 4 bytes of run result, 1 byte of source chunk size, 12 bytes of
// local time (six 16-bit fields), then the bytes of version.id. Missing
// header bytes read as zero.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "memory_source.h"
#include "runlog/run_record.h"

namespace {

#define FUZZ_CHECK(condition)                                          \
  do {                                                                 \
    if (!(condition)) {                                                \
      std::fprintf(stderr, "check failed: %s (line %d)\n", #condition, \
                   __LINE__);                                          \
      std::abort();                                                    \
    }                                                                  \
  } while (0)

constexpr size_t kHeaderSize = 17;

struct Fields {
  std::string heading;
  std::string version;
};

// The reader's behaviour restated over the whole input at once: the text
// ends at the first Ctrl-Z, CR LF becomes LF, then two fgets-style reads of
// up to 127 characters, each field cut at its first LF or zero.
Fields ReferenceFields(const uint8_t* data, size_t size) {
  std::string raw(reinterpret_cast<const char*>(data), size);
  size_t ctrlZ = raw.find('\x1A');
  if (ctrlZ != std::string::npos) raw.resize(ctrlZ);
  std::string text;
  for (size_t i = 0; i < raw.size(); ++i) {
    if (raw[i] == '\r' && i + 1 < raw.size() && raw[i + 1] == '\n') continue;
    text += raw[i];
  }
  size_t offset = 0;
  auto readLine = [&]() {
    std::string line;
    while (offset < text.size() && line.size() < 127) {
      char c = text[offset++];
      line += c;
      if (c == '\n') break;
    }
    size_t end = line.find_first_of(std::string("\n\0", 2));
    if (end != std::string::npos) line.resize(end);
    return line;
  };
  Fields fields;
  fields.heading = readLine();
  fields.version = readLine();
  return fields;
}

Fields ReadWithChunk(const uint8_t* data, size_t size, uint32_t chunk) {
  testsupport::MemorySource source = {data, size, 0, chunk};
  qv::qvLogger::TextReader reader;
  qv::qvLogger::InitTextReader(&reader, testsupport::PullFromMemory, &source);
  qv::qvLogger::VersionFields fields;
  qv::qvLogger::ReadVersionFields(&reader, &fields);
  FUZZ_CHECK(std::memchr(fields.heading, '\0', sizeof fields.heading));
  FUZZ_CHECK(std::memchr(fields.version, '\0', sizeof fields.version));
  return {fields.heading, fields.version};
}

bool EndsWith(const std::string& text, const std::string& tail) {
  return text.size() >= tail.size() &&
         text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  uint8_t header[kHeaderSize] = {};
  std::memcpy(header, data, size < kHeaderSize ? size : kHeaderSize);
  const uint8_t* file = size > kHeaderSize ? data + kHeaderSize : data;
  size_t fileSize = size > kHeaderSize ? size - kHeaderSize : 0;

  uint32_t bits = static_cast<uint32_t>(header[0]) |
                  static_cast<uint32_t>(header[1]) << 8 |
                  static_cast<uint32_t>(header[2]) << 16 |
                  static_cast<uint32_t>(header[3]) << 24;
  int32_t result;
  std::memcpy(&result, &bits, sizeof result);
  uint32_t chunk = header[4];
  uint16_t t[6];
  for (int i = 0; i < 6; ++i)
    t[i] = static_cast<uint16_t>(header[5 + 2 * i] | header[6 + 2 * i] << 8);
  plat::LocalTime time = {t[0], t[1], t[2], t[3], t[4], t[5]};

  // Refill boundaries must not change what is read.
  Fields expected = ReferenceFields(file, fileSize);
  Fields whole = ReadWithChunk(file, fileSize, 0);
  Fields pieces = ReadWithChunk(file, fileSize, chunk);
  FUZZ_CHECK(whole.heading == expected.heading);
  FUZZ_CHECK(whole.version == expected.version);
  FUZZ_CHECK(pieces.heading == expected.heading);
  FUZZ_CHECK(pieces.version == expected.version);

  qv::qvLogger::RunRecord record;
  qv::qvLogger::FormatRunRecord(whole.heading.c_str(), whole.version.c_str(),
                                time, result, &record);
  FUZZ_CHECK(record.headingSize <= sizeof record.heading);
  FUZZ_CHECK(record.detailSize <= sizeof record.detail);
  FUZZ_CHECK(record.detailSize - 2 <= qv::qvLogger::kMaxDetailLength);

  std::string head(record.heading, record.headingSize);
  std::string detail(record.detail, record.detailSize);
  std::string all = head + detail;
  FUZZ_CHECK(all.find('\0') == std::string::npos);

  // Exactly three lines, each ended by CR LF, and no other line feed.
  size_t lineFeeds = 0;
  for (size_t i = 0; i < all.size(); ++i) {
    if (all[i] != '\n') continue;
    ++lineFeeds;
    FUZZ_CHECK(i > 0 && all[i - 1] == '\r');
  }
  FUZZ_CHECK(lineFeeds == 3);
  FUZZ_CHECK(EndsWith(head, "]\r\n"));
  FUZZ_CHECK(head.find('\n') == head.size() - 1);

  // The heading is kept up to 125 characters.
  FUZZ_CHECK(head[0] == '[');
  FUZZ_CHECK(head.substr(1, head.size() - 4) == whole.heading.substr(0, 125));

  // The result is always whole, in signed decimal.
  char status[16];
  std::snprintf(status, sizeof status, "%d", static_cast<int>(result));
  FUZZ_CHECK(detail.compare(0, 10, "Update to ") == 0);
  FUZZ_CHECK(
      EndsWith(detail, std::string(" returns= ") + status + " \r\n\r\n"));

  // The version text kept is a prefix of the field, cut only when the line
  // would not fit otherwise.
  std::string time_text = detail.substr(detail.rfind(" at "));
  std::string kept = detail.substr(10, detail.size() - 10 - time_text.size());
  FUZZ_CHECK(whole.version.compare(0, kept.size(), kept) == 0);
  if (kept.size() < whole.version.size())
    FUZZ_CHECK(record.detailSize - 2 == qv::qvLogger::kMaxDetailLength);
  return 0;
}
