// Runs the real program as a process, natively (on the POSIX stand-in) or
// as qvupdate.exe under Wine, and gives the tests one view of both: host
// folders for drive C: and the package, Windows spellings of paths, and the
// exit status as the host can see it.
#ifndef QVUPDATE_TESTS_E2E_HARNESS_H_
#define QVUPDATE_TESTS_E2E_HARNESS_H_

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "test_support.h"

namespace e2e {

enum class Kind { kNative, kWine };

struct Outcome {
  std::string out;  // standard output, byte for byte
  std::string err;
  int status = -1;  // as the host sees it
};

struct RunOptions {
  std::vector<std::string> args;
  std::string cwd;                         // host folder to start in
  std::map<std::string, std::string> env;  // added to the environment
  std::vector<std::string> unsetEnv;       // removed from it
  bool removeCwdBeforeStart = false;       // start in a deleted folder
  std::string windowsStatusFile;           // Wine: run through the launcher
  // Without root's power to pass permission bits, so that a folder without
  // read permission cannot be listed.
  bool withoutPermissionOverride = false;
  bool stdoutClosedPipe = false;   // standard output a pipe nobody reads
  bool ignoreChildSignal = false;  // started with SIGCHLD ignored
  int timeoutSeconds = 180;        // then the run is killed and fails
  // On a console of its own: natively a process group of its own, as a
  // terminal's foreground job; under Wine a terminal (through `script`),
  // which Wine's console needs to deliver control events.
  bool onConsole = false;
  // Ctrl+C (or Ctrl+Break) once this host file exists, on a console of its
  // own: natively SIGINT (SIGQUIT) to the run's process group; under Wine
  // Ctrl+C alone, from the launcher, so windowsStatusFile must be set.
  std::string ctrlWhenExists;
  bool ctrlBreak = false;
  // Wine: standard output is that terminal too, and the output is what the
  // terminal showed, Wine's escape sequences and the tty's line ends
  // included.
  bool outputOnTerminal = false;
  // Natively: a command that runs the program, which follows it with its
  // arguments.
  std::vector<std::string> wrapper;
};

class Target {
 public:
  // From QVTEST_TARGET, QVTEST_PROGRAM, QVTEST_SETUP, QVTEST_LAUNCHER,
  // QVTEST_HOLDER, QVTEST_WORK, QVTEST_LOCPATH (compiled host locales) and
  // QVTEST_WINEPREFIX (default: a prefix in the work folder). Prepares the
  // Wine prefix once.
  static Target& Get();
  // At the end of the test process: removes this process's work folder
  // when every case passed (a failure's folders stay for a look). A folder
  // with anything still mounted inside is left whole, with a note.
  static void EndOfRun(bool passed);

  bool isWine() const { return kind_ == Kind::kWine; }
  const std::string& work() const { return work_; }
  const std::string& setupProgram() const { return setup_; }
  // The folder of compiled host locales (LOCPATH); empty when not given.
  const std::string& locales() const { return locales_; }
  // Wine: the file holder, which the installer can start too.
  const std::string& holderProgram() const { return holder_; }

  // A fresh drive C: for the next case; returns its host folder. Natively a
  // new folder per case; under Wine the prefix's drive_c, with what earlier
  // cases left in QVTEMP and QVLOG removed.
  std::string ResetDriveC();
  // Use this host folder as drive C: until the next ResetDriveC.
  void UseDriveC(const std::string& hostFolder);
  // Wine: drive C: is the prefix's drive_c again, and the table's prefix
  // the one used.
  void RestoreDriveC();
  // Wine: the runs, tools and drive C: of this case use a prefix of its own
  // in `folder`, with the table's settings; its system folders are links to
  // the table's, and system32 a folder of links, so that a program planted
  // there never reaches the table's prefix. Returns the host folder of its
  // system32. Until RestoreDriveC, which also ends its server.
  std::string UseThrowawayPrefix(const std::string& folder);

  // Wine: a Windows process holds the file open without sharing until the
  // holder is destroyed, so that no other process can open it.
  class Holder {
   public:
    ~Holder();

   private:
    friend class Target;
    int pid_ = -1;
    std::string release_;
    void* file_ = nullptr;  // natively: the stand-in's open file
  };
  // `shared`: opened as the C runtime's "a+" opens a file, so that others
  // may still read and write it.
  std::unique_ptr<Holder> HoldOpen(const std::string& hostPath,
                                   bool shared = false);
  // The file open as the log is opened, holding the lock of the one byte at
  // `offset`: a run that stopped while it had its turn.
  std::unique_ptr<Holder> HoldLockByte(const std::string& hostPath,
                                       uint64_t offset);
  const std::string& driveC() const { return driveC_; }

  // Wine: the prefix's folder, and a Wine tool ("wine", "reg", ...) run to
  // its end in the prefix.
  const std::string& prefix() const { return prefix_; }
  Outcome RunTool(const std::vector<std::string>& argv);

  // The Windows version the program is to see: nt40, win2k, winxp, ...
  // Under Wine the prefix remembers the version last set, so that setting
  // it again costs nothing in the next process.
  void SetWindowsVersion(const std::string& version);

  Outcome Run(const RunOptions& options);
  // Starts every run, calls `whileRunning`, then waits for them all.
  std::vector<Outcome> RunAtOnce(const std::vector<RunOptions>& runs,
                                 const std::function<void()>& whileRunning);

  // How a host path reads on Windows: C:\... inside drive C:, Z:\... else.
  std::string WindowsPath(const std::string& hostPath) const;
  // The current folder as the installer reports it.
  std::string InstallerCwd(const std::string& hostPath) const;
  // The exit status the host sees for a Windows exit status.
  int HostStatus(uint32_t windowsStatus) const;
  // The run result the program gets from an installer that ends with this
  // Windows exit status (POSIX keeps the low 8 bits).
  int32_t ProgramResult(uint32_t windowsStatus) const;
  // Files of drive C: that belong to the system, not to the tests.
  bool IsSystemEntry(const std::string& topLevelName) const;

 private:
  Target();
  std::vector<std::string> BaseEnvironment() const;
  std::unique_ptr<Holder> StartHolder(const std::string& hostPath,
                                      const std::string& mode);
  void Command(const RunOptions& options, std::vector<std::string>* argv,
               std::vector<std::string>* env) const;
  std::string VersionMemo() const;

  Kind kind_ = Kind::kNative;
  std::string program_, setup_, launcher_, holder_, base_, work_, prefix_,
      driveC_, locales_;
  std::string tablePrefix_;  // Wine: the prefix of the whole table
  std::string version_;
  int caseNumber_ = 0;
};

// The file and tree helpers the unit tests use too.
using testsupport::Exists;
using testsupport::MakeDirs;
using testsupport::ModeOf;
using testsupport::ReadFile;
using testsupport::RemoveTree;
using testsupport::Snapshot;
using testsupport::WriteFile;

// A read-only bind mount of `source` at `mountPoint`; false when the machine
// refuses (not root, no mount).
bool MountReadOnly(const std::string& source, const std::string& mountPoint);
bool MountTmpfs(const std::string& mountPoint, uint64_t bytes);
void Unmount(const std::string& mountPoint);

}  // namespace e2e

#endif  // QVUPDATE_TESTS_E2E_HARNESS_H_
