/*
 * Each case gets a fresh package folder and a reset drive C, makes its runs of the program there,
 * and has the last run compared with the expectations it set. The constructor sets up the folders
 * and run options, the case body may change them, and each run's outcome is kept in the context.
 * The final check reads the installer's record and drive C from disk, so it must come before the
 * destructor, which restores the drive and may delete both. Log text is matched by regular
 * expressions built from escaped pieces, because records carry a time and date.
 */
#include "case.h"

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "gtest/gtest.h"

namespace fs = std::filesystem;

namespace e2e {

const char* Why(Skip reason) {
  switch (reason) {
    case Skip::kNone:
      return "";
    case Skip::kWineSetsSystemDrive:
      return "Wine always sets SystemDrive=C:";
    case Skip::kHostOnly:
      return "a host matter: how the stand-in meets signals and special files";
    case Skip::kWineDriveLinks:
      return "under Wine drive C: holds links to the prefix's system folders, "
             "which the copy would follow";
    case Skip::kWineNeedsStartFolder:
      return "Wine starts a program whose folder it cannot open in C:\\windows";
    case Skip::kWineRootWrites:
      return "Wine run by root writes to a file without write bits";
    case Skip::kWineSendsNoBreak:
      return "Wine's GenerateConsoleCtrlEvent sends no Ctrl+Break to a whole "
             "console";
    case Skip::kFullWaitUnderWine:
      return "the shipped image waits its full ten minutes: only the "
             "stand-in's tests shorten the wait";
    case Skip::kHostModes:
      return "the stand-in's rule on host modes; Windows goes by the owner";
    case Skip::kWineShowsLinkTarget:
      return "Wine shows a host link as the file or folder it leads to";
    case Skip::kHostSeesLowByte:
      return "the host keeps only the low 8 bits of an exit status";
    case Skip::kStandInReadsBackC:
      return "the stand-in reads drive C's folder back as C:\\, the case "
             "source_contains_staging_folder";
    case Skip::kOnlyWineHasShares:
      return "the stand-in has drives C: and Z: only, no shares or other "
             "letters";
    case Skip::kTraceOfWine:
      return "a trace of the calls into kernel32 under Wine";
    case Skip::kSystemTables:
      return "the system's own code page tables, under Wine";
    case Skip::kNoShareModes:
      return "host files have no share modes";
    case Skip::kWindowsEngine:
      return "a Windows installer engine (rundll32, NSIS, msiexec)";
    case Skip::kNoInstallerTools:
      return "Debian's nsis or wixl is not installed, so the test build made "
             "no such installer";
    case Skip::kNoBestFitNames:
      return "the stand-in lists a host name's bytes as they are, never a "
             "best-fit spelling";
    case Skip::kNoConsoleCursor:
      return "the stand-in has no console cursor to read";
    case Skip::kNoSearchPath:
      return "the stand-in finds the installer in the current folder only";
    case Skip::kNoReadOnlyMount:
      return "this machine cannot mount a read-only medium";
    case Skip::kNoTmpfs:
      return "this machine cannot mount a tmpfs";
    case Skip::kNoMountNamespace:
      return "this machine cannot make a mount namespace";
    case Skip::kNoJapaneseLocale:
      return "no Japanese locale was built (--locpath)";
    case Skip::kNoCaseTwins:
      return "this machine's file system holds no two names that differ only "
             "in case";
  }
  // Reached only by a value outside the cases above; every case returns by itself.
  return "";
}

// The folder name joins case and version, so one case run for two versions uses two folders. It is
// removed first because the destructor leaves it behind after a failure.
Ctx::Ctx(Target& target, const std::string& caseName, const std::string& ver)
    : t(target), version(ver) {
  dir = t.work() + "/" + caseName + "-" + ver;
  RemoveTree(dir);
  MakeDirs(dir);
  t.ResetDriveC();
  pkg = dir + "/pkg";
  record = dir + "/installer-record";
  MakeDirs(pkg);
  WriteFile(pkg + "/version.id", kVersionId);
  PutInstaller(pkg);
  options.cwd = pkg;
  // The installer gets the path in Windows form under Wine, while record keeps the host path that
  // the checks read.
  options.env["QVTEST_RECORD"] = t.isWine() ? t.WindowsPath(record) : record;
  options.env["QVTEST_STATUS"] = "0";
  t.SetWindowsVersion(ver);
}

void Ctx::PutInstaller(const std::string& folder) {
  fs::copy_file(t.setupProgram(), folder + "/setup.exe",
                fs::copy_options::overwrite_existing);
  // Replaces the whole mode, so the copy can be executed whatever bits the source had.
  fs::permissions(folder + "/setup.exe", fs::perms(0755));
}

// Write bits are taken away last, after the contents are written.
void Ctx::AddTree() {
  MakeDirs(pkg + "/drivers/win/nt4");
  WriteFile(pkg + "/readme.txt", "read me\r\n");
  WriteFile(pkg + "/.hidden", "hidden\n");
  WriteFile(pkg + "/drivers/adpu160m.sys", std::string(70000, 'x'));
  WriteFile(pkg + "/drivers/win/oem.inf", "[Version]\r\n");
  WriteFile(pkg + "/drivers/win/nt4/locked.cat", "read-only\n");
  chmod((pkg + "/drivers/win/nt4/locked.cat").c_str(), 0444);
  chmod((pkg + "/readme.txt").c_str(), 0444);
}

// On success pkg, the current folder and the arguments all point at the mount, so files must be
// added to the package beforehand. On false the test is only marked as skipped: the caller still
// has to return.
bool Ctx::StageFromReadOnlyMedium() {
  std::string medium = dir + "/cd";
  if (!MountReadOnly(pkg, medium)) {
    // GTEST_SKIP returns from the function it stands in.
    [] { GTEST_SKIP() << Why(Skip::kNoReadOnlyMount); }();
    return false;
  }
  // The mount point lies inside dir, so the destructor has to unmount it before removing that
  // tree.
  mounts.push_back(medium);
  pkg = medium;
  options.cwd = medium;
  options.args = {t.WindowsPath(pkg)};
  return true;
}

Outcome Ctx::Run() {
  Outcome o = Checked([&] { return t.Run(options); });
  Ran(o);
  return o;
}

// Standard error is checked for every run, but last holds only the newest outcome, so
// CheckExpected judges the final run of several.
void Ctx::Ran(const Outcome& o) {
  // The program writes nothing to standard error; only the interpreter
  // does, about a missing installer.
  if (!interpreterComplains) {
    EXPECT_EQ(o.err, "");
  }
  last = o;
  ++runsMade;
}

// The result is compared as one string, so files must come in the order the installer records
// them. For files {a, b} the text after the arguments is a cwd= line, then file=a and file=b.
std::string Ctx::ExpectedRecord(const std::string& cwdHost,
                                const std::vector<std::string>& files) const {
  std::string expected = kInstallerArgs;
  expected += "cwd=" + t.InstallerCwd(cwdHost) + "\n";
  for (const std::string& f : files) expected += "file=" + f + "\n";
  return expected;
}

// Directory iteration has no fixed order, hence the sort. Paths are relative with forward slashes,
// and folders are left out: .hidden comes before drivers/win/oem.inf, which comes before
// readme.txt.
std::vector<std::string> Ctx::PackageFiles() const {
  std::vector<std::string> files;
  for (auto& e : fs::recursive_directory_iterator(pkg))
    if (e.is_regular_file())
      files.push_back(e.path().lexically_relative(pkg).generic_string());
  std::sort(files.begin(), files.end());
  return files;
}

Ctx::~Ctx() {
  // Nothing is removed while the CD is mounted.
  cd.reset();
  t.RestoreDriveC();
  for (const std::string& m : mounts) Unmount(m);
  // What a failed case leaves stays for a look.
  if (!testing::Test::HasFailure()) {
    RemoveTree(dir);
    if (!t.isWine()) RemoveTree(DriveC());
  }
}

// Puts a backslash before each character special to a regex, so "[a.b]" becomes "\[a\.b\]". In the
// replacement, $& stands for the matched character.
std::string Escape(const std::string& text) {
  static const std::regex special(R"([.^$|()\[\]{}*+?\\])");
  return std::regex_replace(text, special, R"(\$&)");
}

// Heading and version are matched literally, but resultPattern goes in unescaped, so a caller can
// pass a real pattern. Time and date are checked for shape only. Each record ends with a space, a
// line end and an empty line.
std::string RecordPatternFor(const std::string& heading,
                             const std::string& version,
                             const std::string& resultPattern) {
  return Escape("[" + heading + "]\r\nUpdate to " + version) +
         " at [0-2][0-9]:[0-5][0-9]:[0-5][0-9] - "
         "[01][0-9]-[0-3][0-9]-[0-9]{4}" +
         Escape(" returns= ") + resultPattern + Escape(" \r\n\r\n");
}

std::string RecordPattern(const std::string& heading,
                          const std::string& version, int32_t result) {
  return RecordPatternFor(heading, version, Escape(std::to_string(result)));
}

// The log must begin with the earlier text and then hold exactly one record per result, in order;
// with no results, nothing may follow.
void ExpectLogRecords(const Ctx& c, const std::vector<int32_t>& results,
                      const std::string& before) {
  std::string log = c.Log();
  // Must be an ASSERT: were the log shorter than before, the substr below would throw.
  ASSERT_EQ(log.substr(0, before.size()), before) << "earlier log changed";
  std::string pattern;
  for (int32_t r : results)
    pattern += RecordPattern("QV Driver Update", "2.1", r);
  EXPECT_TRUE(std::regex_match(log.substr(before.size()), std::regex(pattern)))
      << "log:\n"
      << log;
}

// Optional expectations are tested for presence, so a status of 0 or an installerRan of false is
// still checked.
void CheckExpected(const Ctx& c) {
  const Expected& e = c.expect;
  if (c.runsMade == 0) {
    EXPECT_FALSE(e.out || e.status || e.installerRan || e.record ||
                 e.logRecords || e.noLogFolder || e.stagingFolderLeft)
        << "expectations for a run that was not made";
    return;
  }
  // Output and status are mandatory after a run, so a case that forgets them fails instead of
  // passing unchecked.
  EXPECT_TRUE(e.out || e.outCheckedByBody) << "the case expects no output";
  EXPECT_TRUE(e.status) << "the case expects no status";
  // EXPECT_TRUE carries on after a failure, so the value needs this guard before it is
  // dereferenced.
  if (e.out) {
    EXPECT_EQ(c.last.out, *e.out);
  }
  if (e.status) {
    EXPECT_EQ(c.last.status, *e.status);
  }
  if (e.installerRan) {
    EXPECT_EQ(c.InstallerRan(), *e.installerRan);
  }
  if (e.record) {
    EXPECT_EQ(ReadFile(c.record), *e.record);
  }
  if (e.logRecords) ExpectLogRecords(c, *e.logRecords, e.logBefore);
  if (e.noLogFolder) {
    EXPECT_FALSE(Exists(c.DriveC() + "/QVLOG"));
  }
  // True demands that the folder remains, false that it is gone; unset checks nothing.
  if (e.stagingFolderLeft) {
    EXPECT_EQ(Exists(c.DriveC() + "/QVTEMP"), *e.stagingFolderLeft);
  }
}

}  // namespace e2e
