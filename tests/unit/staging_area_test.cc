// The staged run's preparation and clean-up on real folders: drive C: is a
// temporary folder (QVUPDATE_DRIVE_C), the package lies on drive Z:.
#include "staging/staging_area.h"

#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>

#include "gtest/gtest.h"
#include "test_support.h"

namespace qv {

namespace {

namespace fs = std::filesystem;
using testsupport::FileMarks;
using testsupport::Snapshot;
using testsupport::StdoutCapture;
using testsupport::WindowsPath;
using testsupport::WriteFile;

constexpr char kCopyFailed[] =
    "Unable to copy update files to the hard drive.\r\n";

// Staged copies are writable whatever the package's marks, so trees are
// compared by content alone (FileMarks::kContentOnly).

class StagingAreaTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(temp_.Create("/tmp/qvstage.XXXXXX"));
    root_ = temp_.path();
    driveC_ = root_ / "c";
    package_ = root_ / "pkg";
    start_ = root_ / "start";
    fs::create_directories(driveC_);
    fs::create_directories(package_ / "sub/deeper");
    fs::create_directories(start_);
    WriteFile(package_ / "setup.exe", "installer");
    WriteFile(package_ / "version.id", "Heading\r\nVersion 1\r\n");
    WriteFile(package_ / "sub/driver.sys", "driver");
    WriteFile(package_ / "sub/deeper/note.txt", "note");
    fs::permissions(package_ / "sub/driver.sys", fs::perms(0444));

    testsupport::SetEnv("QVUPDATE_DRIVE_C", driveC_.c_str());
    char cwd[4096];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    previousCwd_ = cwd;
    ASSERT_EQ(chdir(start_.c_str()), 0);
  }
  void TearDown() override {
    // A folder staged and not cleared is still held.
    plat::CloseFile(staging_.held);
    if (chdir(previousCwd_.c_str()) != 0) ADD_FAILURE() << "cwd not restored";
  }

  // PrepareStagedRun as the driver calls it, with its output.
  int Prepare(const std::string& argument, const std::string& startFolder,
              std::string* output) {
    plat::CloseFile(staging_.held);
    std::memset(&staging_, 'x', sizeof staging_);
    StdoutCapture capture;
    int result = PrepareStagedRun(argument.c_str(), startFolder.c_str(), "C:\\",
                                  &staging_);
    *output = capture.Finish();
    return result;
  }

  std::string Clear() {
    StdoutCapture capture;
    ClearStagingFolder(&staging_);
    return capture.Finish();
  }

  fs::path CurrentFolder() const { return fs::current_path(); }

  testsupport::TempFolder temp_;
  testsupport::ScopedEnv savedDrive_{"QVUPDATE_DRIVE_C"};
  fs::path root_;
  fs::path driveC_;
  fs::path package_;
  fs::path start_;
  StagingFolder staging_ = {};
  std::string previousCwd_;
};

TEST_F(StagingAreaTest, StagesTheTreeAndClearsItAfterwards) {
  const auto package = Snapshot(package_, FileMarks::kContentOnly);
  std::string output;
  ASSERT_EQ(Prepare(WindowsPath(package_), WindowsPath(start_), &output), 0);
  EXPECT_EQ(output, "");
  EXPECT_STREQ(staging_.path, "C:\\QVTEMP\\");
  EXPECT_EQ(Snapshot(driveC_ / "QVTEMP", FileMarks::kContentOnly), package);
  EXPECT_EQ(CurrentFolder(), start_);

  EXPECT_EQ(Clear(), "");
  EXPECT_FALSE(fs::exists(driveC_ / "QVTEMP"));
  EXPECT_EQ(Snapshot(package_, FileMarks::kContentOnly), package);
}

// An argument that cannot be made current names no package: nothing is
// staged, least of all the start folder, which holds a package too.
TEST_F(StagingAreaTest, ArgumentThatCannotBeMadeCurrentStagesNothing) {
  WriteFile(root_ / "a-file", "not a folder");
  // 260 characters: one more than a current folder can have.
  fs::path deep = package_;
  while (WindowsPath(deep / "long-folder-name").size() < 250)
    deep /= "long-folder-name";
  deep /= std::string(260 - WindowsPath(deep).size() - 1, 'd');
  fs::create_directories(deep);
  ASSERT_EQ(WindowsPath(deep).size(), 260u);
  const std::string arguments[] = {
      "Z:\\no\\such\\folder", WindowsPath(root_ / "a-file"), WindowsPath(deep)};
  ASSERT_EQ(chdir(package_.c_str()), 0);
  for (const std::string& argument : arguments) {
    SCOPED_TRACE(argument);
    const auto before = Snapshot(driveC_, FileMarks::kContentOnly);
    std::string output;
    EXPECT_EQ(Prepare(argument, WindowsPath(package_), &output), 1);
    EXPECT_EQ(output, "Unable to determine update files directory.\r\n");
    EXPECT_EQ(Snapshot(driveC_, FileMarks::kContentOnly), before);
    EXPECT_EQ(CurrentFolder(), package_);
  }
}

TEST_F(StagingAreaTest, LeftoverStagingFolderIsRefusedAndKept) {
  fs::create_directory(driveC_ / "QVTEMP");
  WriteFile(driveC_ / "QVTEMP/earlier.txt", "from an earlier run");
  const auto before = Snapshot(driveC_, FileMarks::kContentOnly);
  std::string output;
  EXPECT_EQ(Prepare(WindowsPath(package_), WindowsPath(start_), &output), 1);
  EXPECT_EQ(output, "Unable to create temporary directory!\r\n");
  EXPECT_EQ(Snapshot(driveC_, FileMarks::kContentOnly), before);
  EXPECT_EQ(CurrentFolder(), start_);
}

TEST_F(StagingAreaTest, SourceOverlappingTheStagingFolderIsRefused) {
  struct Case {
    const char* what;
    const char* argument;
    const char* startFolder;
    const char* source;
  };
  const Case cases[] = {
      {"the staging folder itself", "C:\\QVTEMP", nullptr, "C:\\QVTEMP"},
      {"inside the staging folder", "C:\\QVTEMP\\inner", nullptr,
       "C:\\QVTEMP\\inner"},
      {"the system drive's root", "C:\\", "C:\\", "C:\\"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::error_code ignored;
    fs::remove_all(driveC_ / "QVTEMP", ignored);
    if (c.startFolder == nullptr) {
      fs::create_directories(driveC_ / "QVTEMP/inner");
      WriteFile(driveC_ / "QVTEMP/inner/file.txt", "x");
    }
    fs::path start = c.startFolder != nullptr ? driveC_ : start_;
    ASSERT_EQ(chdir(start.c_str()), 0);
    std::string startText =
        c.startFolder != nullptr ? c.startFolder : WindowsPath(start_);
    const auto before = Snapshot(driveC_, FileMarks::kContentOnly);

    std::string output;
    EXPECT_EQ(Prepare(c.argument, startText, &output), 1);
    EXPECT_EQ(output,
              std::string(
                  "Update files directory overlaps the temporary directory: ") +
                  c.source + "\r\n");
    EXPECT_EQ(Snapshot(driveC_, FileMarks::kContentOnly), before);
    EXPECT_EQ(CurrentFolder(), start);
  }
}

// The staging folder this run made goes again, with what was copied into
// it, so that the next staged run is not refused.
TEST_F(StagingAreaTest, CopyFailureAddsItsLineAndRemovesThePartialCopy) {
  fs::create_directories(package_ / "sub/deeper/deepest");
  fs::create_symlink(root_ / "missing", package_ / "sub/deeper/deepest/gone");
  std::string output;
  EXPECT_EQ(Prepare(WindowsPath(package_), WindowsPath(start_), &output), 1);
  const std::string level =
      "Unable to copy sub-directory update files to the hard drive.\r\n";
  EXPECT_EQ(output, "Unable to copy files from QV CD to hard drive.\r\n" +
                        level + level + level + kCopyFailed);
  EXPECT_TRUE(fs::is_empty(driveC_));
  EXPECT_EQ(CurrentFolder(), start_);

  fs::remove(package_ / "sub/deeper/deepest/gone");
  EXPECT_EQ(Prepare(WindowsPath(package_), WindowsPath(start_), &output), 0);
  EXPECT_EQ(output, "");
}

// A sub-folder whose copy could not be listed by the clean-up is refused
// before it is made, even though its source can be listed; the partial
// copy is then removed.
TEST_F(StagingAreaTest, CopyThatTheCleanUpCouldNotListIsRefused) {
  // C:\QVTEMP\ is 10 characters, the source's own path is longer; the
  // package is moved to drive C: as C:\P, so that the copy is the longer.
  fs::path shortSource = driveC_ / "P";
  fs::rename(package_, shortSource);
  std::string name(257 - std::string("C:\\QVTEMP\\sub\\").size(), 'n');
  fs::create_directory(shortSource / "sub" / name);
  std::string output;
  EXPECT_EQ(Prepare("C:\\P", WindowsPath(start_), &output), 1);
  EXPECT_EQ(
      output,
      "Path too long to copy: C:\\QVTEMP\\sub\\" + name +
          "\r\n"
          "Unable to copy sub-directory update files to the hard drive.\r\n" +
          kCopyFailed);
  EXPECT_FALSE(fs::exists(driveC_ / "QVTEMP"));
}

TEST_F(StagingAreaTest, TooLongSourceIsRefusedBeforeAnything) {
  // An argument that would not fit the source folder's buffer.
  std::string output;
  EXPECT_EQ(
      Prepare("Z:\\" + std::string(258, 'a'), WindowsPath(start_), &output), 1);
  EXPECT_EQ(output, "Path of update files directory is too long.\r\n");

  // A reachable folder whose full path needs more than 260 characters.
  fs::path deep = root_ / std::string(200, 'p') / std::string(100, 'q');
  fs::create_directories(deep);
  ASSERT_GT(WindowsPath(deep).size(), 260u);
  EXPECT_EQ(Prepare(WindowsPath(deep), WindowsPath(start_), &output), 1);
  EXPECT_EQ(output, "Path of update files directory is too long.\r\n");
  EXPECT_TRUE(fs::is_empty(driveC_));
  EXPECT_EQ(CurrentFolder(), start_);
}

TEST_F(StagingAreaTest, FreeSpaceThatCannotBeReadStopsBeforeCreating) {
  char source[kFolderCapacity] = {};
  std::string text = WindowsPath(package_);
  std::memcpy(source, text.c_str(), text.size());
  StagingFolder staging = {"C:\\QVTEMP\\", {}, nullptr};
  StdoutCapture capture;
  EXPECT_EQ(StagePackage("Q:\\", source, &staging), 1);
  EXPECT_EQ(capture.Finish(),
            "Unable to determine if enough free space to copy files.\r\n");
  EXPECT_TRUE(fs::is_empty(driveC_));
}

TEST_F(StagingAreaTest, ClearReportsAFileTheInstallerMadeReadOnly) {
  std::string output;
  ASSERT_EQ(Prepare(WindowsPath(package_), WindowsPath(start_), &output), 0);
  fs::permissions(driveC_ / "QVTEMP/setup.exe", fs::perms(0444));

  EXPECT_EQ(Clear(),
            "Unable to remove temp file C:\\QVTEMP\\setup.exe\r\n"
            "Could not remove temporary directory.\r\n");
  std::map<std::string, std::string> left = {{"setup.exe", "installer"}};
  EXPECT_EQ(Snapshot(driveC_ / "QVTEMP", FileMarks::kContentOnly), left);
}

TEST(FreeSpace, ProductInSixtyFourBitsAndThreshold) {
  struct Case {
    uint32_t sectorsPerCluster;
    uint32_t bytesPerSector;
    uint32_t freeClusters;
    uint64_t bytes;
    bool enough;
  };
  const uint32_t kMax = UINT32_MAX;
  const Case cases[] = {
      {1, 1, 1999999, 1999999, false},
      {1, 1, 2000000, 2000000, true},
      {8, 512, 488, 1998848, false},
      {8, 512, 489, 2002944, true},
      {0, 512, 100000, 0, false},
      {8, 512, 0, 0, false},
      // Above 4 GiB; cut to 32 bits this would read as 999,424 bytes.
      {8, 512, 1048820, 4295966720ull, true},
      {kMax, 1, 1, 4294967295ull, true},
      {1, kMax, 1, 4294967295ull, true},
      {1, 1, kMax, 4294967295ull, true},
      {kMax, kMax, 1, 18446744065119617025ull, true},
      {2, 0x80000000u, 0x80000000u, 0x8000000000000000ull, true},
      // Beyond 64 bits: held at the largest value, never wrapped.
      {4, 0x80000000u, 0x80000000u, UINT64_MAX, true},
      {kMax, kMax, kMax, UINT64_MAX, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message()
                 << c.sectorsPerCluster << " x " << c.bytesPerSector << " x "
                 << c.freeClusters);
    uint64_t bytes =
        FreeSpaceBytes(c.sectorsPerCluster, c.bytesPerSector, c.freeClusters);
    EXPECT_EQ(bytes, c.bytes);
    EXPECT_EQ(IsEnoughFreeSpace(bytes), c.enough);
  }
}

TEST(FoldersOverlap, ComparesAsWindowsFolders) {
  struct Case {
    const char* source;
    bool overlaps;
  };
  const Case cases[] = {
      {"C:\\QVTEMP\\", true},  {"C:\\QVTEMP", true},
      {"c:\\qvtemp", true},    {"C:\\QvTemp\\Sub\\Deeper", true},
      {"C:/QVTEMP/sub", true}, {"C:\\", true},
      {"C:\\QVTEMP2", false},  {"C:\\QVTEMP.OLD\\x", false},
      {"C:\\QV", false},       {"D:\\QVTEMP", false},
      {"Z:\\tmp\\pkg", false}, {"D:\\", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FoldersOverlap(c.source, "C:\\QVTEMP\\", 1252), c.overlaps)
        << c.source;
    EXPECT_EQ(FoldersOverlap("C:\\QVTEMP\\", c.source, 1252), c.overlaps)
        << c.source;
  }
}

// In code page 932 a trail byte neither ends a folder nor is folded: C:\表
// (0x95 0x5C) holds no C:\表QVTEMP, and 0x83 0x41 is not 0x83 0x61.
TEST(FoldersOverlap, ReadsFarEastCodePagesByCharacter) {
  struct Case {
    const char* first;
    const char* second;
    uint32_t codePage;
    bool overlaps;
  };
  const Case cases[] = {
      {"C:\\\x95\x5C", "C:\\\x95\x5CQVTEMP\\", 1252, true},
      {"C:\\\x95\x5C", "C:\\\x95\x5CQVTEMP\\", 932, false},
      {"C:\\\x95\x5C\\", "C:\\\x95\x5C\\QVTEMP\\", 932, true},
      {"C:\\\x83\x41", "C:\\\x83\x61\\", 1252, true},
      {"C:\\\x83\x41", "C:\\\x83\x61\\", 932, false},
      {"C:\\Q\x83\x41", "c:\\q\x83\x41\\SUB", 936, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.first) + " " + std::to_string(c.codePage));
    EXPECT_EQ(FoldersOverlap(c.first, c.second, c.codePage), c.overlaps);
    EXPECT_EQ(FoldersOverlap(c.second, c.first, c.codePage), c.overlaps);
  }
}

}  // namespace

}  // namespace qv
