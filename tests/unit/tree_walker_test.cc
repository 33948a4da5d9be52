// The tree walker on real folders through the platform layer: Windows paths
// on drive Z:, which is the host's root.
#include "staging/tree_walker.h"

#include <stdlib.h>

#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "platform/platform.h"
#include "test_support.h"

namespace qv {

namespace {

namespace fs = std::filesystem;
using testsupport::Snapshot;
using testsupport::StdoutCapture;
using testsupport::WindowsPath;
using testsupport::WriteFile;

constexpr char kFileFailed[] =
    "Unable to copy files from QV CD to hard drive.\r\n";
constexpr char kLevelFailed[] =
    "Unable to copy sub-directory update files to the hard drive.\r\n";
constexpr char kSubFolderNotRemoved[] =
    "Could not remove temporary sub-directory.\r\n";
constexpr RestartRenames kNoRenames = {nullptr, 0};

// CopyTree into `destination`, with the identity it has now (none when it
// cannot be read).
int CopyInto(char* folder, size_t capacity, const char* destination) {
  plat::FileId id = {};
  plat::GetFileId(destination, true, &id);
  return CopyTree(folder, capacity, destination, id);
}

class TreeWalkerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(temp_.Create("/tmp/qvwalk.XXXXXX"));
    root_ = temp_.path();
    // Listings ask where drive C: is; keep it inside the test's folder.
    fs::create_directory(root_ / "c");
    testsupport::SetEnv("QVUPDATE_DRIVE_C", (root_ / "c").c_str());
  }

  fs::path Make(const std::string& relative) {
    fs::path path = root_ / relative;
    fs::create_directories(path);
    return path;
  }

  // Runs the walker on a buffer of the walker's capacity, capturing stdout.
  int Walk(const fs::path& folder, const char* destination,
           std::string* output) {
    char buffer[kWalkPathCapacity] = {};
    std::string text = WindowsPath(folder);
    EXPECT_LT(text.size(), sizeof buffer);
    std::memcpy(buffer, text.c_str(), text.size());
    StdoutCapture capture;
    int result = 0;
    if (destination != nullptr)
      result = CopyInto(buffer, sizeof buffer, destination);
    else
      ClearTree(buffer, sizeof buffer, kNoRenames);
    *output = capture.Finish();
    return result;
  }

  int Copy(const fs::path& from, const fs::path& to, std::string* output) {
    std::string destination = WindowsPath(to) + "\\";
    return Walk(from, destination.c_str(), output);
  }

  testsupport::TempFolder temp_;
  testsupport::ScopedEnv savedDrive_{"QVUPDATE_DRIVE_C"};
  fs::path root_;
};

TEST_F(TreeWalkerTest, EmptySourceCopiesNothing) {
  fs::path source = Make("src");
  fs::path destination = Make("dst");
  std::string output;
  EXPECT_EQ(Copy(source, destination, &output), 0);
  EXPECT_EQ(output, "");
  EXPECT_TRUE(fs::is_empty(destination));
}

TEST_F(TreeWalkerTest, CopyMirrorsTreeWithWritableCopies) {
  fs::path source = Make("src");
  Make("src/one/two/three");
  Make("src/one/empty");
  WriteFile(source / "top.txt", "top\r\n");
  WriteFile(source / ".hidden", "hidden");
  WriteFile(source / "readonly.txt", "kept read-only");
  WriteFile(source / "one/data.bin", std::string("a\0b\r\n\x1a z", 8));
  WriteFile(source / "one/.dot", "");
  WriteFile(source / "one/two/two.txt", "two");
  WriteFile(source / "one/two/three/deep.txt", "deep");
  WriteFile(source / "one/two/three/deep-ro.txt", "deep read-only");
  fs::permissions(source / "readonly.txt", fs::perms(0444));
  fs::permissions(source / "one/two/three/deep-ro.txt", fs::perms(0444));
  const auto before = Snapshot(source);

  fs::path destination = Make("dst");
  std::string output;
  ASSERT_EQ(Copy(source, destination, &output), 0);
  EXPECT_EQ(output, "");

  EXPECT_EQ(Snapshot(source), before);
  auto copied = Snapshot(destination);
  ASSERT_EQ(copied.size(), before.size());
  for (const auto& [name, state] : before) {
    SCOPED_TRACE(name);
    ASSERT_TRUE(copied.count(name));
    // Copies are all writable, whatever the source's mark.
    if (state.rfind("ro:", 0) == 0)
      EXPECT_EQ(copied[name], "rw:" + state.substr(3));
    else
      EXPECT_EQ(copied[name], state);
  }
  EXPECT_EQ(before.at("readonly.txt"), "ro:kept read-only");
}

TEST_F(TreeWalkerTest, FailureThreeLevelsDownReportsEveryLevel) {
  fs::path source = Make("src");
  Make("src/a/b/c");
  WriteFile(source / "a/b/c/before.txt", "x");
  fs::create_symlink(root_ / "missing", source / "a/b/c/dangling");
  fs::path destination = Make("dst");

  std::string output;
  EXPECT_EQ(Copy(source, destination, &output), 1);
  EXPECT_EQ(output, std::string(kFileFailed) + kLevelFailed + kLevelFailed +
                        kLevelFailed);
  // Folders are created before their content; nothing is undone.
  EXPECT_TRUE(fs::is_directory(destination / "a/b/c"));
  EXPECT_FALSE(fs::exists(fs::symlink_status(destination / "a/b/c/dangling")));
}

TEST_F(TreeWalkerTest, ClearReportsReadOnlyFileAndRemovesLinksOnly) {
  fs::path outside = Make("outside");
  Make("outside/inner");
  WriteFile(outside / "keep.txt", "keep");
  WriteFile(outside / "inner/also.txt", "also");
  const auto outsideBefore = Snapshot(outside);

  fs::path folder = Make("stage");
  Make("stage/sub/deeper");
  WriteFile(folder / "top.txt", "x");
  WriteFile(folder / ".hidden", "x");
  WriteFile(folder / "sub/locked.txt", "x");
  WriteFile(folder / "sub/free.txt", "x");
  WriteFile(folder / "sub/deeper/y.txt", "x");
  fs::permissions(folder / "sub/locked.txt", fs::perms(0444));
  fs::create_directory_symlink(outside, folder / "folder-link");
  fs::create_directory_symlink(outside, folder / "sub/deeper/link-in-sub");
  fs::create_symlink(outside / "keep.txt", folder / "file-link");

  std::string output;
  EXPECT_EQ(Walk(folder, nullptr, &output), 0);
  EXPECT_EQ(output, "Unable to remove temp file " +
                        WindowsPath(folder / "sub/locked.txt") + "\r\n" +
                        kSubFolderNotRemoved);

  std::map<std::string, std::string> left = {{"sub", "folder"},
                                             {"sub/locked.txt", "ro:x"}};
  EXPECT_EQ(Snapshot(folder), left);
  EXPECT_EQ(Snapshot(outside), outsideBefore);
}

// A rename queued for the restart that starts in the tree: its source
// stays, named in any case; the rest is cleared as always, and what is left
// is queued for deletion after the renames there, each folder after its
// entries. A source outside the tree changes nothing.
TEST_F(TreeWalkerTest, WhatTheRestartMovesStaysAndIsQueuedFolderLast) {
  fs::path folder = Make("stage");
  auto fill = [&] {
    fs::create_directories(folder / "driver");
    fs::create_directories(folder / "empty");
    WriteFile(folder / "driver/x.sys", "new driver");
    WriteFile(folder / "driver/x.inf", "inf");
    WriteFile(folder / "top.txt", "top");
  };
  const std::string text = WindowsPath(folder) + "\\";
  const fs::path queue = root_ / "renames";
  testsupport::SetEnv("QVUPDATE_PENDING_RENAMES", queue.c_str());
  const std::string installers =
      "\\??\\" + text + "DRIVER\\X.SYS" + std::string(1, '\0') +
      "!\\??\\C:\\WINNT\\x.sys" + std::string(1, '\0');
  struct Case {
    const char* what;
    std::string renames;
    bool queued;
  };
  const Case cases[] = {
      {"outside", std::string("\\??\\C:\\other\\x.sys\0\0", 20), false},
      {"inside", installers, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fill();
    WriteFile(queue, c.renames);
    char buffer[kWalkPathCapacity] = {};
    std::memcpy(buffer, text.c_str(), text.size());
    StdoutCapture capture;
    Cleared cleared =
        ClearTree(buffer, sizeof buffer,
                  RestartRenames{c.renames.data(),
                                 static_cast<uint32_t>(c.renames.size())});
    Removal removal = RemoveEmptied(buffer, cleared);
    EXPECT_EQ(capture.Finish(), "");
    EXPECT_FALSE(cleared.printed);
    EXPECT_EQ(cleared.queued, c.queued);
    EXPECT_EQ(cleared.queueLeft, c.queued);
    if (!c.queued) {
      EXPECT_EQ(removal, Removal::kRemoved);
      EXPECT_FALSE(fs::exists(folder));
      EXPECT_EQ(testsupport::ReadFile(queue.string()), c.renames);
      continue;
    }
    EXPECT_EQ(removal, Removal::kQueued);
    EXPECT_EQ(Snapshot(folder),
              (std::map<std::string, std::string>{
                  {"driver", "folder"}, {"driver/x.sys", "rw:new driver"}}));
    const std::string deleted = std::string(1, '\0') + std::string(1, '\0');
    EXPECT_EQ(testsupport::ReadFile(queue.string()),
              c.renames + "\\??\\" + text + "driver\\x.sys" + deleted +
                  "\\??\\" + text + "driver" + deleted + "\\??\\" +
                  text.substr(0, text.size() - 1) + deleted);
  }
  testsupport::SetEnv("QVUPDATE_PENDING_RENAMES", nullptr);
}

// A folder that cannot be removed once cleared is listed again, and each
// entry still there is named, unless a line already named what is left.
TEST_F(TreeWalkerTest, EntriesLeftInAClearedFolderAreNamed) {
  fs::path folder = Make("stage");
  Make("stage/appeared");
  WriteFile(folder / "late.txt", "x");
  std::string text = WindowsPath(folder) + "\\";
  std::vector<char> buffer(text.begin(), text.end());
  buffer.resize(kWalkPathCapacity);
  for (bool printed : {false, true}) {
    SCOPED_TRACE(printed);
    StdoutCapture capture;
    EXPECT_EQ(RemoveEmptied(buffer.data(), Cleared{printed, false, false}),
              Removal::kLeft);
    std::string out = capture.Finish();
    if (printed) {
      EXPECT_EQ(out, "");
    } else {
      EXPECT_NE(out.find("Unable to remove temp file " + text + "late.txt\r\n"),
                std::string::npos)
          << out;
      EXPECT_NE(out.find("Unable to remove temp file " + text + "appeared\r\n"),
                std::string::npos)
          << out;
    }
  }
  EXPECT_TRUE(fs::exists(folder / "late.txt"));
}

// A listed name that Windows would read as another name is never joined
// into a path: the host's names may hold a backslash or a colon, read back
// as "..", lose a trailing dot or space, hold a wildcard or name a device.
// Each such name sits beside a file of the name it would reach.
TEST_F(TreeWalkerTest, NamesReadAsAnotherNameAreNeverJoined) {
  const char* const names[] = {
      "..\\note.txt", "a\\b", "c:d", "...",     ". .", "plain.txt.",
      "plain.txt ",   "a?b",  "*",   "nul.txt", "CON", "Lpt1.log"};
  int number = 0;
  for (const char* name : names) {
    SCOPED_TRACE(name);
    std::string tag = std::to_string(number++);
    fs::path base = Make("n" + tag);
    WriteFile(base / "note.txt", "beside");
    fs::path source = Make("n" + tag + "/src");
    WriteFile(source / "plain.txt", "plain");
    WriteFile(source / name, "odd");
    fs::path destination = Make("n" + tag + "/dst");
    std::string output;
    EXPECT_EQ(Copy(source, destination, &output), 1);
    EXPECT_EQ(output, kFileFailed);
    EXPECT_FALSE(fs::exists(base / "dst" / name));

    // The clear leaves it, as a file and as a folder, and nothing beside.
    fs::path stage = Make("n" + tag + "/stage");
    WriteFile(stage / name, "odd");
    Make("n" + tag + "/stage/sub");
    Make("n" + tag + "/stage/sub/" + name);
    WriteFile(stage / "sub" / name / "inner", "inner");
    const auto beside = Snapshot(base, {"stage"});
    EXPECT_EQ(Walk(stage, nullptr, &output), 0);
    // In listing order: the file's line, and the sub-folder's twice (the
    // odd folder's, then its parent's).
    std::string fileLine = "Unable to remove temp file " + WindowsPath(stage) +
                           "\\" + name + "\r\n";
    std::string subLines =
        std::string(kSubFolderNotRemoved) + kSubFolderNotRemoved;
    EXPECT_TRUE(output == fileLine + subLines || output == subLines + fileLine)
        << output;
    std::map<std::string, std::string> left = {
        {name, "rw:odd"},
        {"sub", "folder"},
        {std::string("sub/") + name, "folder"},
        {std::string("sub/") + name + "/inner", "rw:inner"}};
    EXPECT_EQ(Snapshot(stage), left);
    EXPECT_EQ(Snapshot(base, {"stage"}), beside);
  }
}

// In code page 932 the second byte of a two-byte character may be that of
// "\" (0x95 0x5C): such a name is one component there, copied and cleared as
// any other, and refused in a single-byte code page.
TEST_F(TreeWalkerTest, NameRuleReadsTwoByteCharactersWhole) {
  const std::string name = "\x95\x5C.txt";
  for (const char* codePage : {"932", "1252"}) {
    SCOPED_TRACE(codePage);
    testsupport::ScopedEnv page("QVUPDATE_CODEPAGE", codePage);
    const bool twoByte = std::string(codePage) == "932";
    fs::path source = Make(std::string("cp") + codePage + "/src");
    WriteFile(source / name, "x");
    fs::path destination = Make(std::string("cp") + codePage + "/dst");
    std::string output;
    EXPECT_EQ(Copy(source, destination, &output), twoByte ? 0 : 1);
    EXPECT_EQ(output, twoByte ? "" : kFileFailed);
    EXPECT_EQ(fs::exists(destination / name), twoByte);
    Walk(source, nullptr, &output);
    EXPECT_EQ(fs::exists(source / name), !twoByte);
  }
}

// The copy never enters its own destination, judged by identity: here a
// link in the source leads to it.
TEST_F(TreeWalkerTest, CopyNeverEntersItsDestination) {
  fs::path source = Make("src");
  fs::path destination = Make("dst");
  WriteFile(source / "a.txt", "a");
  Make("src/sub");
  fs::create_directory_symlink(destination, source / "sub/into-copy");
  std::string output;
  EXPECT_EQ(Copy(source, destination, &output), 1);
  EXPECT_EQ(output,
            "Update files directory overlaps the temporary "
            "directory: " +
                WindowsPath(source) + "\\\r\n" + kLevelFailed);
  EXPECT_FALSE(fs::exists(destination / "sub/into-copy"));
}

struct LongCopyCase {
  const char* what;
  // Length of the entry's Windows path below the source (file or folder),
  // counted from the source's own path with its backslash.
  size_t entryPathLength;
  bool isFolder;
  // Extra characters in the destination's name, beyond the source's.
  size_t longerDestination;
  bool copied;
};

TEST_F(TreeWalkerTest, CopyNeverCutsALongPath) {
  const LongCopyCase cases[] = {
      {"file path of 259 characters", 259, false, 0, true},
      {"file path of 260 characters", 260, false, 0, false},
      {"folder listed with 259 characters", 255, true, 0, true},
      {"folder listed with 260 characters", 256, true, 0, false},
      {"destination file path of 260 characters", 259, false, 1, false},
      // The copy's listing would not fit, so clear mode could not empty it.
      {"destination folder listed with 260 characters", 255, true, 1, false},
  };
  int caseNumber = 0;
  for (const LongCopyCase& c : cases) {
    SCOPED_TRACE(c.what);
    std::string tag = std::to_string(caseNumber++);
    fs::path source = Make("s" + tag);
    fs::path destination =
        Make("d" + tag + std::string(c.longerDestination, 'd'));
    size_t base = WindowsPath(source).size() + 1;
    ASSERT_GT(c.entryPathLength, base);
    std::string name(c.entryPathLength - base, 'n');
    ASSERT_LE(name.size(), 255u);
    if (c.isFolder)
      fs::create_directory(source / name);
    else
      WriteFile(source / name, "content");

    std::string output;
    int result = Copy(source, destination, &output);
    if (c.copied) {
      EXPECT_EQ(result, 0);
      EXPECT_EQ(output, "");
      EXPECT_EQ(Snapshot(destination), Snapshot(source));
    } else {
      fs::path tooLong = c.longerDestination != 0 ? destination : source;
      EXPECT_EQ(result, 1);
      EXPECT_EQ(output, "Path too long to copy: " +
                            WindowsPath(tooLong / name) + "\r\n");
      // Not even a shortened name is created.
      EXPECT_TRUE(fs::is_empty(destination));
    }
  }
}

TEST_F(TreeWalkerTest, ClearReportsALongPathAndGoesOn) {
  fs::path folder = Make("stage");
  size_t base = WindowsPath(folder).size() + 1;
  std::string longFile(260 - base, 'f');
  WriteFile(folder / longFile, "x");
  WriteFile(folder / "short.txt", "x");
  fs::path sub = Make("stage/sub");
  std::string longFolder(256 - (base + 4), 'g');
  Make("stage/sub/" + longFolder);
  WriteFile(sub / longFolder / "inner.txt", "x");
  WriteFile(sub / "other.txt", "x");

  std::string output;
  EXPECT_EQ(Walk(folder, nullptr, &output), 0);
  std::string fileLine =
      "Path too long to remove: " + WindowsPath(folder / longFile) + "\r\n";
  std::string subLines =
      "Path too long to remove: " + WindowsPath(sub / longFolder) + "\r\n" +
      kSubFolderNotRemoved;
  EXPECT_NE(output.find(fileLine), std::string::npos) << output;
  EXPECT_NE(output.find(subLines), std::string::npos) << output;
  EXPECT_EQ(output.size(), fileLine.size() + subLines.size()) << output;

  std::map<std::string, std::string> left = {
      {longFile, "rw:x"},
      {"sub", "folder"},
      {"sub/" + longFolder, "folder"},
      {"sub/" + longFolder + "/inner.txt", "rw:x"}};
  EXPECT_EQ(Snapshot(folder), left);
}

TEST_F(TreeWalkerTest, BackslashIsAppendedToTheCallersText) {
  fs::path source = Make("src");
  fs::path destination = Make("dst");
  WriteFile(source / "f.txt", "x");
  std::string text = WindowsPath(source);
  std::string target = WindowsPath(destination) + "\\";

  char buffer[kWalkPathCapacity] = {};
  std::memcpy(buffer, text.c_str(), text.size());
  {
    StdoutCapture capture;
    EXPECT_EQ(CopyInto(buffer, sizeof buffer, target.c_str()), 0);
  }
  EXPECT_EQ(std::string(buffer), text + "\\");
  EXPECT_TRUE(fs::exists(destination / "f.txt"));

  // Already ended: left as it is.
  std::string clearText = WindowsPath(destination) + "\\";
  std::memcpy(buffer, clearText.c_str(), clearText.size() + 1);
  ClearTree(buffer, sizeof buffer, kNoRenames);
  EXPECT_EQ(std::string(buffer), clearText);
  EXPECT_TRUE(fs::is_empty(destination));

  // No room for the backslash: refused, the text untouched.
  std::string exact = text;
  std::string output;
  {
    StdoutCapture capture;
    EXPECT_EQ(CopyInto(exact.data(), exact.size() + 1, target.c_str()), 1);
    output = capture.Finish();
  }
  EXPECT_EQ(exact, text);
  EXPECT_EQ(output, "Path too long to copy: " + text + "\r\n");
  EXPECT_TRUE(fs::is_empty(destination));
}

// Copy mode never takes a folder it could not list for an empty one; clear
// mode leaves it, and says nothing of its own.
TEST_F(TreeWalkerTest, FolderThatCannotBeListed) {
  fs::path destination = Make("dst");
  std::string target = WindowsPath(destination) + "\\";
  fs::path missing = root_ / "missing";
  std::string output;
  EXPECT_EQ(Walk(missing, target.c_str(), &output), 1);
  EXPECT_EQ(output, kFileFailed);
  EXPECT_EQ(Walk(missing, nullptr, &output), 0);
  EXPECT_EQ(output, "");
  EXPECT_TRUE(fs::is_empty(destination));
}

// A drive root lists no "." and "..", so an empty one has no entries at
// all: that is an empty folder, copied as one.
TEST_F(TreeWalkerTest, EmptyDriveRootCopiesNothing) {
  fs::path destination = Make("dst");
  std::string target = WindowsPath(destination) + "\\";
  char buffer[kWalkPathCapacity] = "C:\\";
  StdoutCapture capture;
  EXPECT_EQ(CopyInto(buffer, sizeof buffer, target.c_str()), 0);
  EXPECT_EQ(capture.Finish(), "");
  EXPECT_TRUE(fs::is_empty(destination));
}

// The caller's texts are the walker's only input it did not build itself:
// one that leaves no room for a listing is refused whole.
TEST_F(TreeWalkerTest, CallersTextsThatDoNotFitAreRefused) {
  fs::path source = Make("src");
  WriteFile(source / "f.txt", "x");
  fs::path destination = Make("dst");
  std::string target = WindowsPath(destination) + "\\";
  std::string folder = "Z:\\" + std::string(253, 'f') + "\\";
  ASSERT_EQ(folder.size() + 3, kWalkPathCapacity);
  std::string longTarget = target + std::string(600, 't') + "\\";

  struct Case {
    const char* what;
    std::string folder;
    const char* destination;
    int result;
    std::string output;
  };
  const Case cases[] = {
      {"copy from a folder with no room for *.*", folder, target.c_str(), 1,
       "Path too long to copy: " + folder + "\r\n"},
      {"clear a folder with no room for *.*", folder, nullptr, 0,
       "Path too long to remove: " + folder + "\r\n"},
      {"copy to a destination of 600 characters", WindowsPath(source),
       longTarget.c_str(), 1, "Path too long to copy: " + longTarget + "\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string buffer = c.folder + std::string(300, '\0');
    StdoutCapture capture;
    if (c.destination != nullptr)
      EXPECT_EQ(CopyInto(buffer.data(), buffer.size(), c.destination),
                c.result);
    else
      ClearTree(buffer.data(), buffer.size(), kNoRenames);
    EXPECT_EQ(capture.Finish(), c.output);
    EXPECT_TRUE(fs::is_empty(destination));
  }
}

}  // namespace

}  // namespace qv
