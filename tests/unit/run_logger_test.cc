// The logger over real folders through the POSIX stand-in: drive C: is a
// temporary folder (QVUPDATE_DRIVE_C) and the package folder is current.
#include "runlog/run_logger.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <regex>
#include <string>
#include <tuple>

#include "test_support.h"

namespace qv {

namespace {

namespace fs = std::filesystem;
using testsupport::ReadFile;
using testsupport::WithStdoutTo;
using testsupport::WriteFile;

// A local time as one sortable number.
uint64_t TimeKey(const plat::LocalTime& t) {
  return ((((t.year * 100ull + t.month) * 100 + t.day) * 100 + t.hour) * 100 +
          t.minute) *
             100 +
         t.second;
}

// The record layout with its time and date taken out. Returns the sortable
// key of the record's time; fails the test when the layout is wrong.
uint64_t CheckRecord(const std::string& record, const std::string& heading,
                     const std::string& version, const std::string& result) {
  static const std::regex shape(
      "\\[(.*)\\]\r\nUpdate to (.*) at (\\d\\d):(\\d\\d):(\\d\\d) - "
      "(\\d\\d)-(\\d\\d)-(\\d{4}) returns= (-?\\d+) \r\n\r\n");
  std::smatch m;
  if (!std::regex_match(record, m, shape)) {
    ADD_FAILURE() << "not a record: " << testing::PrintToString(record);
    return 0;
  }
  EXPECT_EQ(m[1], heading);
  EXPECT_EQ(m[2], version);
  EXPECT_EQ(m[9], result);
  plat::LocalTime t = {};
  t.hour = static_cast<uint16_t>(std::stoi(m[3]));
  t.minute = static_cast<uint16_t>(std::stoi(m[4]));
  t.second = static_cast<uint16_t>(std::stoi(m[5]));
  t.month = static_cast<uint16_t>(std::stoi(m[6]));
  t.day = static_cast<uint16_t>(std::stoi(m[7]));
  t.year = static_cast<uint16_t>(std::stoi(m[8]));
  return TimeKey(t);
}

class RunLoggerTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(temp_.Create("/tmp/qvlog-test-XXXXXX"));
    root_ = temp_.path();
    drive_ = root_ / "drive_c";
    package_ = root_ / "package";
    fs::create_directory(drive_);
    fs::create_directory(package_);
    startFolder_ = fs::current_path();
    fs::current_path(package_);
    testsupport::SetEnv("QVUPDATE_DRIVE_C", drive_.c_str());
    setenv("systemdrive", "C:", 1);
  }

  void TearDown() override { fs::current_path(startFolder_); }

  fs::path LogFolder() const { return drive_ / "QVLOG"; }
  fs::path LogFile() const { return drive_ / "QVLOG" / "QV.log"; }
  void WriteVersionId(const std::string& bytes) {
    WriteFile(package_ / "version.id", bytes);
  }

  // Runs AppendRunRecord(result) and checks it wrote the record, appended one
  // record after `before`, and printed nothing.
  void AppendAndCheck(int32_t result, const std::string& before,
                      const std::string& heading, const std::string& version,
                      const fs::path& logFile = {}) {
    plat::LocalTime start = {}, end = {};
    plat::GetLocalTimeNow(&start);
    qvLogger::RecordOutcome returned = qvLogger::RecordOutcome::kNotWritten;
    WithStdoutTo(root_ / "stdout",
                 [&] { returned = qvLogger::AppendRunRecord(result); });
    plat::GetLocalTimeNow(&end);
    EXPECT_EQ(returned, qvLogger::RecordOutcome::kWritten);
    EXPECT_EQ(ReadFile(root_ / "stdout"), "");

    std::string log = ReadFile(logFile.empty() ? LogFile() : logFile);
    ASSERT_GE(log.size(), before.size());
    EXPECT_EQ(log.substr(0, before.size()), before);
    uint64_t when = CheckRecord(log.substr(before.size()), heading, version,
                                std::to_string(result));
    EXPECT_GE(when, TimeKey(start));
    EXPECT_LE(when, TimeKey(end));
  }

  testsupport::TempFolder temp_;
  testsupport::ScopedEnv savedDrive_{"QVUPDATE_DRIVE_C"};
  testsupport::ScopedEnv savedSystemDrive_{"systemdrive"};
  fs::path root_, drive_, package_, startFolder_;
};

TEST_F(RunLoggerTest, FirstRunCreatesFolderAndLogThenRunsAppend) {
  WriteVersionId("Driver Update\n2.1\n");
  ASSERT_FALSE(fs::exists(LogFolder()));
  AppendAndCheck(0, "", "Driver Update", "2.1");
  EXPECT_TRUE(fs::is_directory(LogFolder()));

  // CR LF line ends read as LF ones; the first record stays as it was.
  std::string first = ReadFile(LogFile());
  WriteVersionId("Driver Update\r\n2.2\r\n");
  AppendAndCheck(-1, first, "Driver Update", "2.2");

  std::string two = ReadFile(LogFile());
  AppendAndCheck(static_cast<int32_t>(3000000000u), two, "Driver Update",
                 "2.2");
}

// An existing folder and the files in it stay as they are.
TEST_F(RunLoggerTest, ExistingFolderIsUsedUnchanged) {
  fs::create_directory(LogFolder());
  WriteFile(LogFolder() / "other.txt", "keep");
  WriteVersionId("H\nV\n");
  AppendAndCheck(12, "", "H", "V");
  EXPECT_EQ(ReadFile(LogFolder() / "other.txt"), "keep");
}

// Only one Ctrl-Z, and only as the very last byte, is dropped on opening.
TEST_F(RunLoggerTest, TrailingCtrlZOfAnExistingLogIsRemoved) {
  const std::tuple<const char*, std::string, std::string> cases[] = {
      {"Ctrl-Z at the end", "old\r\n\x1A", "old\r\n"},
      {"Ctrl-Z alone", "\x1A", ""},
      {"Ctrl-Z inside",
       "a\x1A"
       "b\r\n",
       "a\x1A"
       "b\r\n"},
      {"two at the end", "x\r\n\x1A\x1A", "x\r\n\x1A"},
      {"empty log", "", ""},
      {"no line end at the end", "old", "old"},
  };
  WriteVersionId("H\nV\n");
  fs::create_directory(LogFolder());
  for (const auto& [name, existing, kept] : cases) {
    SCOPED_TRACE(name);
    WriteFile(LogFile(), existing);
    AppendAndCheck(0, kept, "H", "V");
  }
}

TEST_F(RunLoggerTest, MissingVersionIdLeavesTheLogAlone) {
  qvLogger::RecordOutcome returned = qvLogger::RecordOutcome::kWritten;
  WithStdoutTo(root_ / "stdout",
               [&] { returned = qvLogger::AppendRunRecord(0); });
  EXPECT_EQ(returned, qvLogger::RecordOutcome::kNoVersionFile);
  EXPECT_EQ(ReadFile(root_ / "stdout"),
            "qvLogger: Cannot Read Version.id file\r\n");
  EXPECT_FALSE(fs::exists(LogFolder()));

  // An existing log is not even opened: its trailing Ctrl-Z stays.
  fs::create_directory(LogFolder());
  WriteFile(LogFile(), "old\r\n\x1A");
  EXPECT_EQ(qvLogger::AppendRunRecord(0),
            qvLogger::RecordOutcome::kNoVersionFile);
  EXPECT_EQ(ReadFile(LogFile()), "old\r\n\x1A");
}

// Once the log was checked before the installer, the record is of the
// version.id read then, whatever the installer does to it: rewritten,
// deleted. One that could not be read then gives no record, with its line,
// even when the installer leaves one.
TEST_F(RunLoggerTest, RecordIsOfThePackageAsItWasStarted) {
  const struct {
    const char* what;
    bool readable;
    std::function<void()> installer;
  } cases[] = {
      {"rewritten", true, [&] { WriteVersionId("Other\nX\n"); }},
      {"deleted", true, [&] { fs::remove(package_ / "version.id"); }},
      {"made by the installer", false, [&] { WriteVersionId("Late\nY\n"); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(LogFolder());
    fs::remove(package_ / "version.id");
    if (c.readable) WriteVersionId("Started\n1.0\n");
    qvLogger::StartedPackage package = {};
    bool opens = false;
    qvLogger::RecordOutcome outcome = qvLogger::RecordOutcome::kNotWritten;
    WithStdoutTo(root_ / "stdout", [&] {
      opens = qvLogger::RunLogOpens(&package);
      c.installer();
      outcome = qvLogger::AppendRunRecord(3, &package);
    });
    EXPECT_TRUE(opens);
    const std::string log = ReadFile(LogFile());
    if (c.readable) {
      EXPECT_EQ(outcome, qvLogger::RecordOutcome::kWritten);
      EXPECT_EQ(ReadFile(root_ / "stdout"), "");
      CheckRecord(log, "Started", "1.0", "3");
    } else {
      EXPECT_EQ(outcome, qvLogger::RecordOutcome::kNoVersionFile);
      EXPECT_EQ(ReadFile(root_ / "stdout"),
                "qvLogger: Cannot Read Version.id file\r\n");
      EXPECT_EQ(log, "");
    }
  }
}

// A systemdrive of 114 characters is the longest whose log path fits.
TEST_F(RunLoggerTest, LongestSystemDriveThatFits) {
  std::string folder(111, 'd');
  fs::create_directory(drive_ / folder);
  std::string systemDrive = "C:\\" + folder;
  ASSERT_EQ(systemDrive.size(), 114u);
  setenv("systemdrive", systemDrive.c_str(), 1);
  WriteVersionId("H\nV\n");
  AppendAndCheck(0, "", "H", "V", drive_ / folder / "QVLOG" / "QV.log");
}

// The ways the log cannot be opened: each prints the one line, tells the
// run so, and leaves the drive as it was.
TEST_F(RunLoggerTest, LogThatCannotBeOpenedIsReported) {
  struct Case {
    const char* name;
    std::string systemDrive;
    bool fileInTheWay;
  };
  const Case cases[] = {
      {"a file named QVLOG", "C:", true},
      {"systemdrive empty", "", false},
      {"systemdrive of 115 characters", "C:\\" + std::string(112, 'd'), false},
  };
  WriteVersionId("H\nV\n");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(drive_);
    fs::create_directory(drive_);
    if (c.fileInTheWay) WriteFile(LogFolder(), "not a folder");
    // 115 characters: also make the parent, so only the length can fail.
    if (c.systemDrive.size() > 3)
      fs::create_directory(drive_ / c.systemDrive.substr(3));
    setenv("systemdrive", c.systemDrive.c_str(), 1);
    fs::path out = root_ / "stdout";

    qvLogger::RecordOutcome outcome = qvLogger::RecordOutcome::kWritten;
    WithStdoutTo(out, [&] { outcome = qvLogger::AppendRunRecord(0); });
    EXPECT_EQ(outcome, qvLogger::RecordOutcome::kLogNotOpened);
    EXPECT_EQ(ReadFile(out), "Log File Creation Failed!\r\n");
    plat::File* log = nullptr;
    WithStdoutTo(out, [&] { log = qvLogger::OpenRunLog(); });
    EXPECT_EQ(log, nullptr);
    EXPECT_EQ(ReadFile(out), "Log File Creation Failed!\r\n");

    if (c.fileInTheWay) {
      EXPECT_EQ(ReadFile(LogFolder()), "not a folder");
    } else {
      // Nothing is created anywhere on the drive.
      fs::path top =
          c.systemDrive.size() > 3 ? drive_ / c.systemDrive.substr(3) : drive_;
      EXPECT_TRUE(fs::is_empty(top));
    }
  }
}

}  // namespace

}  // namespace qv
