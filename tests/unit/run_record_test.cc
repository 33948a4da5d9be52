#include "runlog/run_record.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "memory_source.h"

namespace qv {

namespace {

using plat::windows_names::CodePage;
using qvLogger::FormatRunRecord;
using qvLogger::RunRecord;

plat::LocalTime MakeTime(uint16_t year, uint16_t month, uint16_t day,
                         uint16_t hour, uint16_t minute, uint16_t second) {
  plat::LocalTime time = {};
  time.year = year;
  time.month = month;
  time.day = day;
  time.hour = hour;
  time.minute = minute;
  time.second = second;
  return time;
}

std::string Heading(const RunRecord& record) {
  return std::string(record.heading, record.headingSize);
}
std::string Detail(const RunRecord& record) {
  return std::string(record.detail, record.detailSize);
}

// --- Record formatter ----------------------------------------------------

struct RecordCase {
  const char* name;
  int32_t result;
  plat::LocalTime time;
  const char* detail;
};

TEST(RunRecordFormat, ResultsTimesAndDates) {
  const RecordCase cases[] = {
      {"zero", 0, MakeTime(2002, 11, 27, 14, 5, 9),
       "Update to 2.1 at 14:05:09 - 11-27-2002 returns= 0 \r\n\r\n"},
      {"two digits", 12, MakeTime(2002, 11, 27, 14, 5, 9),
       "Update to 2.1 at 14:05:09 - 11-27-2002 returns= 12 \r\n\r\n"},
      {"minus one", -1, MakeTime(2002, 11, 27, 14, 5, 9),
       "Update to 2.1 at 14:05:09 - 11-27-2002 returns= -1 \r\n\r\n"},
      // An installer status of 3000000000 arrives as its 32-bit pattern.
      {"status above 2^31", static_cast<int32_t>(3000000000u),
       MakeTime(2002, 11, 27, 14, 5, 9),
       "Update to 2.1 at 14:05:09 - 11-27-2002 returns= -1294967296 \r\n\r\n"},
      {"INT32_MIN", INT32_MIN, MakeTime(2002, 11, 27, 14, 5, 9),
       "Update to 2.1 at 14:05:09 - 11-27-2002 returns= -2147483648 \r\n\r\n"},
      {"INT32_MAX", INT32_MAX, MakeTime(2002, 11, 27, 14, 5, 9),
       "Update to 2.1 at 14:05:09 - 11-27-2002 returns= 2147483647 \r\n\r\n"},
      {"midnight, first of the year", 0, MakeTime(1999, 1, 1, 0, 0, 0),
       "Update to 2.1 at 00:00:00 - 01-01-1999 returns= 0 \r\n\r\n"},
      {"last second", 0, MakeTime(2002, 12, 31, 23, 59, 59),
       "Update to 2.1 at 23:59:59 - 12-31-2002 returns= 0 \r\n\r\n"},
      // A year is written with at least two digits, never cut.
      {"short year", 0, MakeTime(5, 3, 4, 1, 2, 3),
       "Update to 2.1 at 01:02:03 - 03-04-05 returns= 0 \r\n\r\n"},
      {"five-digit year", 0, MakeTime(65535, 3, 4, 1, 2, 3),
       "Update to 2.1 at 01:02:03 - 03-04-65535 returns= 0 \r\n\r\n"},
  };
  for (const RecordCase& c : cases) {
    SCOPED_TRACE(c.name);
    RunRecord record;
    FormatRunRecord("Driver Update", "2.1", c.time, c.result, &record);
    EXPECT_EQ(Heading(record), "[Driver Update]\r\n");
    EXPECT_EQ(Detail(record), c.detail);
  }
}

// Fields the reader could not fill keep the record's three lines.
TEST(RunRecordFormat, EmptyFieldsKeepTheShape) {
  RunRecord record;
  FormatRunRecord("", "", MakeTime(2002, 11, 27, 9, 5, 0), 0, &record);
  EXPECT_EQ(Heading(record), "[]\r\n");
  EXPECT_EQ(Detail(record),
            "Update to  at 09:05:00 - 11-27-2002 returns= 0 \r\n\r\n");
}

// A lone CR is part of the text and is written as it is; a line feed (or a
// zero) ends a field so that no text can add a line to the record.
TEST(RunRecordFormat, FieldsEndAtLineFeedAndKeepLoneCr) {
  RunRecord record;
  FormatRunRecord("A\rB\nC", "1\r2\n3", MakeTime(2002, 11, 27, 9, 5, 0), 0,
                  &record);
  EXPECT_EQ(Heading(record), "[A\rB]\r\n");
  EXPECT_EQ(Detail(record),
            "Update to 1\r2 at 09:05:00 - 11-27-2002 returns= 0 \r\n\r\n");
}

struct LengthCase {
  size_t headingLength;
  size_t versionLength;
  int32_t result;
  size_t keptHeading;
  size_t keptVersion;
};

// The heading line holds 125 heading characters; the detail line holds 127
// characters (both line feeds counted once), which leaves 79 for the
// version text and the result's digits together.
TEST(RunRecordFormat, LongTextsAreCutToTheLineCapacities) {
  const LengthCase cases[] = {
      {125, 78, 0, 125, 78},    // both exactly at capacity
      {126, 79, 0, 125, 78},    // one over each
      {127, 127, 0, 125, 78},   // a full 127-character read
      {127, 127, 12, 125, 77},  // the result's digits come first
      {127, 127, -1, 125, 77},  // the sign counts as a digit
      {127, 127, INT32_MIN, 125, 68},
      {10, 68, INT32_MIN, 10, 68},  // fits exactly with the longest result
  };
  for (const LengthCase& c : cases) {
    SCOPED_TRACE(testing::Message() << c.headingLength << "/" << c.versionLength
                                    << " result " << c.result);
    std::string heading(c.headingLength, 'h');
    std::string version(c.versionLength, 'v');
    RunRecord record;
    FormatRunRecord(heading.c_str(), version.c_str(),
                    MakeTime(2002, 11, 27, 14, 5, 9), c.result, &record);
    EXPECT_EQ(Heading(record), "[" + std::string(c.keptHeading, 'h') + "]\r\n");
    std::string expected =
        "Update to " + std::string(c.keptVersion, 'v') +
        " at 14:05:09 - 11-27-2002 returns= " + std::to_string(c.result) +
        " \r\n\r\n";
    EXPECT_EQ(Detail(record), expected);
    EXPECT_LE(record.detailSize - 2, qvLogger::kMaxDetailLength);
  }
}

// A heading cut short ends with a whole character of the code page: a
// two-byte character that would straddle the cut goes whole, and "]" never
// follows its first byte alone. Single-byte code pages cut at 125.
TEST(RunRecordFormat, LongHeadingIsCutAtAWholeCharacter) {
  const std::string a124(124, 'a');
  struct Case {
    CodePage codePage;
    std::string heading;
    std::string kept;
  };
  const Case cases[] = {
      // 表 is 0x95 0x5C in 932, at bytes 124 and 125.
      {932, a124 + "\x95\x5C", a124},
      {932, a124 + "\x95\x5C" + "tail", a124},
      {936, a124 + "\xB1\xED" + "x", a124},
      // The character ends at byte 125, or the heading does.
      {932, a124.substr(1) + "\x95\x5C" + "x", a124.substr(1) + "\x95\x5C"},
      {932, a124 + "\x95", a124 + "\x95"},
      {932, a124 + "\x95\n", a124 + "\x95"},
      {932, a124 + "\xA0\x5C", a124 + "\xA0"},  // single-byte katakana
      {1252, a124 + "\x95\x5C", a124 + "\x95"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.codePage << ": " << c.heading.size());
    RunRecord record;
    FormatRunRecord(c.heading.c_str(), "2.1", MakeTime(2002, 11, 27, 14, 5, 9),
                    0, &record, c.codePage);
    EXPECT_EQ(Heading(record), "[" + c.kept + "]\r\n");
  }
}

// With time fields far outside their ranges the detail line still fits and
// the result stays whole; only the version text gives way.
TEST(RunRecordFormat, OversizedTimeFieldsStillFit) {
  std::string version(127, 'v');
  RunRecord record;
  FormatRunRecord("x", version.c_str(),
                  MakeTime(65535, 65535, 65535, 65535, 65535, 65535), INT32_MIN,
                  &record);
  std::string detail = Detail(record);
  const std::string tail =
      " at 65535:65535:65535 - 65535-65535-65535 returns= -2147483648 "
      "\r\n\r\n";
  ASSERT_GE(detail.size(), tail.size());
  EXPECT_EQ(detail.substr(detail.size() - tail.size()), tail);
  EXPECT_EQ(record.detailSize, qvLogger::kMaxDetailLength + 2);
}

// --- Version reader ------------------------------------------------------

struct ReaderCase {
  const char* name;
  std::string bytes;
  std::string heading;
  std::string version;
};

std::vector<ReaderCase> ReaderCases() {
  const std::string h127(127, 'a');
  const std::string h200(200, 'b');
  return {
      {"LF", "Heading\n2.1\nthird\n", "Heading", "2.1"},
      {"CR LF", "Heading\r\n2.1\r\nthird\r\n", "Heading", "2.1"},
      {"lone CR kept", "Hea\rding\r\n2.1\r\r\n", "Hea\rding", "2.1\r"},
      {"CR as very last byte", "Heading\n2.1\r", "Heading", "2.1\r"},
      {"CR before Ctrl-Z", "Heading\n2.1\r\x1A\n", "Heading", "2.1\r"},
      {"Ctrl-Z inside line 1", "Head\x1Aing\n2.1\n", "Head", ""},
      {"Ctrl-Z inside line 2", "Heading\n2.\x1A\x31\n", "Heading", "2."},
      {"Ctrl-Z right after line 1",
       "Heading\n\x1A"
       "2.1\n",
       "Heading", ""},
      {"no line end at the end", "Heading\n2.1", "Heading", "2.1"},
      {"empty file", "", "", ""},
      {"one line only", "Heading\n", "Heading", ""},
      {"one line without its end", "Heading", "Heading", ""},
      {"empty first line", "\n2.1\n", "", "2.1"},
      {"empty second line", "Heading\n\nthird\n", "Heading", ""},
      {"CR LF only", "\r\n\r\n", "", ""},
      // Two CRs before the LF: only the one next to it pairs with it.
      {"CR CR LF", "Heading\r\r\n2.1\n", "Heading\r", "2.1"},
      // The line feed after 127 characters is a read of its own, so the
      // version field is empty and the real second line is never read.
      {"first line of exactly 127", h127 + "\n2.1\n", h127, ""},
      {"first line of exactly 127, CR LF", h127 + "\r\n2.1\r\n", h127, ""},
      {"first line of 126", std::string(126, 'a') + "\n2.1\n",
       std::string(126, 'a'), "2.1"},
      // The rest of a long first line is read as the version text.
      {"first line of 200", h200 + "\n2.1\n", h200.substr(0, 127),
       h200.substr(0, 73)},
      {"second line of 200", "H\n" + h200 + "\n", "H", h200.substr(0, 127)},
      // A zero byte ends the field as text; the read still takes its line.
      {"zero byte in line 1", std::string("Hea\0ding\n2.1\n", 13), "Hea",
       "2.1"},
  };
}

struct ReadResult {
  std::string heading;
  std::string version;
};

ReadResult ReadAll(const std::string& bytes, uint32_t chunk) {
  testsupport::MemorySource source = {
      reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), 0,
      chunk};
  qvLogger::TextReader reader;
  qvLogger::InitTextReader(&reader, testsupport::PullFromMemory, &source);
  qvLogger::VersionFields fields;
  qvLogger::ReadVersionFields(&reader, &fields);
  return {fields.heading, fields.version};
}

TEST(VersionReader, TableOfInputs) {
  // Whole-buffer pulls and one-byte pulls (a refill before every byte, so
  // every CR LF pair is split across one) must read the same.
  for (const ReaderCase& c : ReaderCases()) {
    for (uint32_t chunk : {0u, 1u, 3u}) {
      SCOPED_TRACE(testing::Message() << c.name << ", chunk " << chunk);
      ReadResult got = ReadAll(c.bytes, chunk);
      EXPECT_EQ(got.heading, c.heading);
      EXPECT_EQ(got.version, c.version);
    }
  }
}

// A CR at the very end of the reader's own buffer, with its LF the first
// byte of the next refill, still reads as one line feed.
TEST(VersionReader, CrLfAcrossInternalBufferRefill) {
  const size_t bufferSize = sizeof(qvLogger::TextReader::buffer);
  std::string bytes(bufferSize - 1, 'x');
  bytes += "\r\n";
  bytes += "Heading\r\n2.1\r\n";
  testsupport::MemorySource source = {
      reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), 0, 0};
  qvLogger::TextReader reader;
  qvLogger::InitTextReader(&reader, testsupport::PullFromMemory, &source);
  std::string text;
  for (int c = qvLogger::ReadTextChar(&reader); c >= 0;
       c = qvLogger::ReadTextChar(&reader))
    text += static_cast<char>(c);
  EXPECT_EQ(text, std::string(bufferSize - 1, 'x') + "\nHeading\n2.1\n");
}

// The line read itself, before the field is taken: the line feed stays in
// the buffer, a full read has no line feed, and the end leaves the buffer
// untouched.
TEST(VersionReader, LineReadsLikeFgets) {
  std::string bytes = std::string(130, 'z') + "\r\nend";
  testsupport::MemorySource source = {
      reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), 0, 0};
  qvLogger::TextReader reader;
  qvLogger::InitTextReader(&reader, testsupport::PullFromMemory, &source);
  char line[qvLogger::kLineCapacity];

  ASSERT_TRUE(qvLogger::ReadTextLine(&reader, line));
  EXPECT_EQ(std::string(line), std::string(127, 'z'));
  ASSERT_TRUE(qvLogger::ReadTextLine(&reader, line));
  EXPECT_EQ(std::string(line), "zzz\n");
  ASSERT_TRUE(qvLogger::ReadTextLine(&reader, line));
  EXPECT_EQ(std::string(line), "end");
  std::memcpy(line, "untouched", 10);
  EXPECT_FALSE(qvLogger::ReadTextLine(&reader, line));
  EXPECT_EQ(std::string(line), "untouched");
}

// A failing source ends the text like its end does, stays ended, and is
// told apart from one that ends.
TEST(VersionReader, ReadErrorEndsTheText) {
  struct Failing {
    static int32_t Pull(void* context, void* buffer, uint32_t size) {
      int* calls = static_cast<int*>(context);
      if ((*calls)++ == 0 && size > 0) {
        static_cast<char*>(buffer)[0] = 'H';
        return 1;
      }
      return -1;
    }
  };
  int calls = 0;
  qvLogger::TextReader reader;
  qvLogger::InitTextReader(&reader, Failing::Pull, &calls);
  qvLogger::VersionFields fields;
  qvLogger::ReadVersionFields(&reader, &fields);
  EXPECT_STREQ(fields.heading, "H");
  EXPECT_STREQ(fields.version, "");
  EXPECT_TRUE(reader.failed);

  const unsigned char text[] = "H";
  testsupport::MemorySource source = {text, 1, 0, 0};
  qvLogger::InitTextReader(&reader, testsupport::PullFromMemory, &source);
  qvLogger::ReadVersionFields(&reader, &fields);
  EXPECT_STREQ(fields.heading, "H");
  EXPECT_FALSE(reader.failed);
}

}  // namespace

}  // namespace qv
