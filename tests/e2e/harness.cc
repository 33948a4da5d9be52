/*
 * Runs the program under test as a child process, natively or under Wine, and hands back its exit
 * status and output. The one Target picks its kind from the environment and makes a work folder
 * named by process id; a case then takes a drive C:, may set a version, and runs. A run goes from
 * its options through the command line and start options to a fork, a polled wait and the reading
 * of two output files. The current prefix, drive and version are members read again at each run,
 * so they must be changed before the run they are meant for. Failures of the harness itself are
 * thrown as std::runtime_error.
 */
#include "harness.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <thread>

#include "platform/platform.h"

namespace fs = std::filesystem;

namespace e2e {
namespace {

// A variable that is set but empty gives the empty string, not the fallback.
std::string Env(const char* name, const char* fallback = "") {
  const char* value = std::getenv(name);
  return value ? value : fallback;
}

[[noreturn]] void Fail(const std::string& what) {
  throw std::runtime_error(what);
}

using testsupport::StartOptions;

// Starts argv (StartProcess), failing the case when it cannot fork.
pid_t Start(const std::vector<std::string>& argv,
            const std::vector<std::string>& env, const std::string& cwd,
            const std::string& outPath, const std::string& errPath,
            const StartOptions& how) {
  pid_t pid = testsupport::StartProcess(argv, env, cwd, outPath, errPath, how);
  if (pid < 0) Fail("fork failed");
  return pid;
}

// Polls instead of blocking, so that the deadline can be enforced. An exit code comes back as it
// is, and death by a signal as 1000 plus its number: SIGKILL (9) gives 1009, which no exit code of
// 0 to 255 can equal.
int Wait(pid_t pid, const std::string& what, int timeoutSeconds = 180) {
  int status = 0;
  auto deadline =
      std::chrono::steady_clock::now() + std::chrono::seconds(timeoutSeconds);
  for (;;) {
    pid_t done = waitpid(pid, &status, WNOHANG);
    if (done == pid) break;
    // A result of 0 means the process still runs, and an interrupted call is simply tried again.
    if (done < 0 && errno != EINTR) Fail("waitpid failed");
    if (std::chrono::steady_clock::now() > deadline) {
      kill(pid, SIGKILL);
      // Blocking is fine after SIGKILL; this collects the dead process so that no zombie is left
      // behind.
      waitpid(pid, &status, 0);
      Fail("did not end within " + std::to_string(timeoutSeconds) +
           " seconds: " + what);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  return 1000 + WTERMSIG(status);
}

// Runs argv to its end; `whileRunning` is handed its process first.
Outcome Spawn(const std::vector<std::string>& argv,
              const std::vector<std::string>& env, const std::string& cwd,
              const std::string& outDir, const StartOptions& how = {},
              int timeoutSeconds = 180,
              const std::function<void(pid_t)>& whileRunning = nullptr) {
  // The names are fixed within outDir, so runs that overlap need a folder each, as RunAtOnce gives
  // them.
  std::string outPath = outDir + "/stdout", errPath = outDir + "/stderr";
  Outcome outcome;
  pid_t pid = Start(argv, env, cwd, outPath, errPath, how);
  // Called on this thread before the wait, so the child is not yet collected and its pid cannot
  // have gone to another process. The timeout of Wait starts counting after this returns.
  if (whileRunning) whileRunning(pid);
  outcome.status = Wait(pid, argv[0], timeoutSeconds);
  outcome.out = ReadFile(outPath);
  outcome.err = ReadFile(errPath);
  // A status in this range may also be the program's own, so it counts as a failed start only when
  // nothing was written to either file.
  if (outcome.status >= testsupport::kFirstStartFailure &&
      outcome.status <= testsupport::kLastStartFailure && outcome.out.empty() &&
      outcome.err.empty())
    Fail("could not start " + argv[0] + " (" + std::to_string(outcome.status) +
         ")");
  return outcome;
}

bool OnConsole(const RunOptions& options) {
  return options.onConsole || options.outputOnTerminal ||
         !options.ctrlWhenExists.empty();
}

StartOptions HowToStart(const RunOptions& options, bool wine) {
  StartOptions how;
  how.removeCwd = options.removeCwdBeforeStart;
  how.stdoutClosedPipe = options.stdoutClosedPipe;
  how.ignoreChildSignal = options.ignoreChildSignal;
  // The child leads a group of its own, so that SignalGroupWhenExists can signal the whole run
  // without hitting the test process.
  how.ownProcessGroup = OnConsole(options) && !wine;
  // Must agree with Command, which sends the program's output to descriptors 3 and 4 under the
  // same conditions. With outputOnTerminal the output is what `script` itself prints, so the two
  // are not needed.
  how.outputOnThreeAndFour =
      OnConsole(options) && wine && !options.outputOnTerminal;
  return how;
}

// Natively: the signal to the process group of `pid` once `path` exists,
// or not at all when the process ends first.
void SignalGroupWhenExists(pid_t pid, const std::string& path, int signal,
                           int timeoutSeconds) {
  auto deadline =
      std::chrono::steady_clock::now() + std::chrono::seconds(timeoutSeconds);
  while (!Exists(path)) {
    siginfo_t info = {};
    // WNOWAIT leaves an ended child uncollected, so that Wait can still get its status. When the
    // child still runs the call also returns 0, but si_pid keeps the 0 it was set to above, which
    // is why the pid is compared.
    if (waitid(P_PID, static_cast<id_t>(pid), &info,
               WEXITED | WNOHANG | WNOWAIT) == 0 &&
        info.si_pid == pid)
      return;
    // Gives up without a signal; Wait then applies its own timeout, counted afresh.
    if (std::chrono::steady_clock::now() > deadline) return;
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  // A negative pid addresses the process group, which needs the child to be its leader; HowToStart
  // sees to that whenever ctrlWhenExists is set.
  kill(-pid, signal);
}

// The command as one line for sh, each word quoted.
std::string ShellLine(const std::vector<std::string>& argv) {
  // With exec the shell is replaced by the command instead of staying as its parent. A quote
  // inside a word closes the quoting, adds an escaped quote and opens it again: it's becomes
  // 'it'\''s'. Command may append redirections to the line.
  std::string line = "exec";
  for (const std::string& word : argv) {
    line += " '";
    for (char ch : word)
      line += ch == '\'' ? std::string("'\\''") : std::string(1, ch);
    line += "'";
  }
  return line;
}

void RemoveVariable(std::vector<std::string>& env, const std::string& name) {
  // The equals sign keeps longer names apart: removing PATH leaves PATHEXT alone.
  std::string prefix = name + "=";
  env.erase(std::remove_if(
                env.begin(), env.end(),
                [&](const std::string& e) { return e.rfind(prefix, 0) == 0; }),
            env.end());
}

// Compared with exact case in IsSystemEntry, and linked to from drives that stand in for the
// prefix's own.
const char* const kSystemEntries[] = {"windows", "users", "ProgramData",
                                      "Program Files", "Program Files (x86)"};

// The target of this process, once made.
Target* made = nullptr;

}  // namespace

Target& Target::Get() {
  // `made` is set after the constructor has returned, so when that throws, EndOfRun finds no
  // target and the next call of Get tries again. The object is never deleted; EndOfRun does the
  // cleaning up.
  static Target* target = made = new Target();
  return *target;
}

void Target::EndOfRun(bool passed) {
  if (made == nullptr) return;
  const std::string& work = made->work_;
  if (!passed) {
    std::fprintf(stderr, "note: %s kept for a look at the failure\n",
                 work.c_str());
    return;
  }
  // Looked up before removing anything, since a recursive delete could otherwise go on into the
  // mounted files. One mount is enough to keep the whole folder.
  std::vector<std::string> mounts = testsupport::MountsAtOrBelow(work);
  for (const std::string& m : mounts)
    std::fprintf(stderr, "note: %s left in place: %s is still mounted\n",
                 work.c_str(), m.c_str());
  if (mounts.empty() && !RemoveTree(work))
    std::fprintf(stderr, "note: %s could not be removed\n", work.c_str());
}

Target::Target() {
  std::string kind = Env("QVTEST_TARGET", "native");
  // Any value but "wine" means native.
  kind_ = kind == "wine" ? Kind::kWine : Kind::kNative;
  program_ = Env("QVTEST_PROGRAM");
  setup_ = Env("QVTEST_SETUP");
  launcher_ = Env("QVTEST_LAUNCHER");
  holder_ = Env("QVTEST_HOLDER");
  base_ = Env("QVTEST_WORK", "/tmp/qvupdate-e2e");
  locales_ = Env("QVTEST_LOCPATH");
  // Runs start in folders of their own, where a relative path would no longer lead to its file.
  // Empty paths stay empty, for the checks below.
  for (std::string* path :
       {&program_, &setup_, &launcher_, &holder_, &base_, &locales_})
    if (!path->empty()) *path = fs::absolute(*path).string();
  if (program_.empty() || !Exists(program_))
    Fail("QVTEST_PROGRAM names no program: '" + program_ +
         "' (build its preset first)");
  if (setup_.empty() || !Exists(setup_))
    Fail("QVTEST_SETUP names no program: '" + setup_ + "'");
  // A folder of this process's own: cases may run in parallel processes.
  work_ = base_ + "/" + std::to_string(getpid());
  // A folder of this name can be left from an earlier process that had the same id.
  if (!RemoveTree(work_)) Fail("cannot remove " + work_);
  MakeDirs(work_);
  if (isWine()) {
    prefix_ = Env("QVTEST_WINEPREFIX");
    if (prefix_.empty()) prefix_ = base_ + "/prefix";
    // prefix_ may move to a case's own prefix later; this one stays, and is what RestoreDriveC
    // goes back to.
    tablePrefix_ = prefix_;
    driveC_ = prefix_ + "/drive_c";
    if (!Exists(prefix_ + "/system.reg") || !Exists(driveC_ + "/windows")) {
      MakeDirs(prefix_);
      // A newly made registry has no version set, so a memo left in the folder would make
      // SetWindowsVersion skip the switch.
      std::remove(VersionMemo().c_str());
      Outcome boot = Spawn({"wineboot", "-i"}, BaseEnvironment(), work_, work_);
      if (boot.status != 0) Fail("wineboot failed: " + boot.out + boot.err);
    }
    // A server that stays a minute after its last client and then ends by
    // itself, so runs don't each pay for its start.
    Spawn({"wineserver", "-p60"}, BaseEnvironment(), work_, work_);
    // An earlier run that stopped mid-case may have left drive C: elsewhere.
    RestoreDriveC();
  }
}

// Natively the program learns its drive C: and version from these two variables. Under Wine they
// are absent: the drive is a link in the prefix and the version a registry value.
std::vector<std::string> Target::BaseEnvironment() const {
  std::vector<std::string> env =
      testsupport::ProgramEnvironment(isWine() ? prefix_ : "");
  if (!isWine()) {
    env.push_back("QVUPDATE_DRIVE_C=" + driveC_);
    if (!version_.empty()) env.push_back("QVUPDATE_WINVER=" + version_);
  }
  return env;
}

// The version is not reset here: it stays as last set until SetWindowsVersion gets another.
std::string Target::ResetDriveC() {
  ++caseNumber_;
  if (isWine()) {
    RestoreDriveC();
    // Windows names in any case are the same folder.
    std::vector<std::string> leftovers;
    std::error_code ec;
    // With an error code given, a folder that cannot be opened yields no entries instead of
    // throwing.
    for (const auto& e : fs::directory_iterator(driveC_, ec)) {
      std::string name = e.path().filename().string();
      for (char& ch : name) ch = static_cast<char>(std::toupper(ch));
      if (name == "QVTEMP" || name == "QVLOG")
        leftovers.push_back(e.path().string());
    }
    // Removed after the listing is done, so the folder does not change while it is being iterated.
    for (const std::string& path : leftovers)
      if (!RemoveTree(path)) Fail("cannot remove " + path);
  } else {
    driveC_ = work_ + "/case" + std::to_string(caseNumber_) + "-drive_c";
    RemoveTree(driveC_);
    MakeDirs(driveC_);
  }
  return driveC_;
}

// Natively it is enough to remember the folder, as BaseEnvironment passes it to the next run.
void Target::UseDriveC(const std::string& hostFolder) {
  if (isWine()) {
    // Wine's own folders stay reachable through links, which take no room
    // on the small drive.
    std::string real = prefix_ + "/drive_c";
    // Entries the folder already has are left alone, so the same folder can be used again. The
    // source is the prefix's drive_c and not driveC_, which may already be another replaced drive.
    for (const char* name : kSystemEntries)
      if (Exists(real + "/" + name) && !Exists(hostFolder + "/" + name))
        fs::create_symlink(real + "/" + name, hostFolder + "/" + name);
    std::string link = prefix_ + "/dosdevices/c:";
    fs::remove(link);
    fs::create_symlink(hostFolder, link);
  }
  driveC_ = hostFolder;
}

void Target::RestoreDriveC() {
  if (!isWine()) return;
  // The server must be ended before prefix_ changes back, because BaseEnvironment names the prefix
  // whose server is meant.
  if (prefix_ != tablePrefix_) {
    // The case's own server, which nothing else uses.
    Spawn({"wineserver", "-k"}, BaseEnvironment(), work_, work_);
    prefix_ = tablePrefix_;
  }
  std::string link = prefix_ + "/dosdevices/c:";
  std::error_code ec;
  // The link is relative to dosdevices, hence the plain text compared here. A missing or
  // unreadable link reads as an empty path and is made anew.
  if (fs::read_symlink(link, ec) != "../drive_c") {
    fs::remove(link, ec);
    fs::create_directories(prefix_ + "/dosdevices", ec);
    fs::create_symlink("../drive_c", link, ec);
  }
  driveC_ = prefix_ + "/drive_c";
}

std::string Target::UseThrowawayPrefix(const std::string& folder) {
  if (!isWine()) Fail("a prefix of a case's own needs the Wine target");
  const std::string table = tablePrefix_ + "/drive_c";
  MakeDirs(folder + "/dosdevices");
  // The timestamp keeps Wine from updating the prefix on its first start.
  const char* const kSettings[] = {"system.reg", "user.reg", "userdef.reg",
                                   ".update-timestamp"};
  // A prefix booted moments ago has its registry only in its server until
  // the server's periodic save, about half a minute later.
  const auto giveUp =
      std::chrono::steady_clock::now() + std::chrono::seconds(120);
  // One deadline covers all four files together, not each.
  for (const char* file : kSettings) {
    while (!Exists(tablePrefix_ + "/" + file)) {
      if (std::chrono::steady_clock::now() > giveUp)
        Fail("the table's prefix has no " + std::string(file));
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
  }
  for (const char* file : kSettings)
    fs::copy_file(tablePrefix_ + "/" + file, folder + "/" + file);
  fs::create_symlink("../drive_c", folder + "/dosdevices/c:");
  fs::create_symlink("/", folder + "/dosdevices/z:");
  const std::string drive = folder + "/drive_c";
  const std::string system32 = drive + "/windows/system32";
  // The windows folder and system32 are real folders, filled with links entry by entry. Were
  // either a single link, a file added below it would land in the table's prefix.
  MakeDirs(system32);
  for (const char* name : kSystemEntries)
    if (Exists(table + "/" + name) && std::string(name) != "windows")
      fs::create_symlink(table + "/" + name, drive + "/" + name);
  for (const auto& e : fs::directory_iterator(table + "/windows"))
    if (e.path().filename() != "system32")
      fs::create_symlink(e.path(),
                         drive + "/windows/" + e.path().filename().string());
  for (const auto& e : fs::directory_iterator(table + "/windows/system32"))
    fs::create_symlink(e.path(), system32 + "/" + e.path().filename().string());
  // Switched once the folder is complete, so a failure before this point leaves the target on the
  // table's prefix.
  prefix_ = folder;
  driveC_ = drive;
  // The table's server may not have saved the version yet.
  std::string version = version_;
  // Without this SetWindowsVersion would return at once, seeing the same version. The new prefix
  // has no memo either, so the version is written to its registry; if none was ever set, nothing
  // is written.
  version_.clear();
  SetWindowsVersion(version);
  return system32;
}

Target::Holder::~Holder() {
  plat::CloseFile(static_cast<plat::File*>(file_));
  // Natively no process was started, and the pid is still -1.
  if (pid_ <= 0) return;
  // The holder was given this path on its command line; the file must exist before the wait, as
  // its appearance is the sign to let go.
  WriteFile(release_, "");
  Wait(pid_, "file holder");
}

std::unique_ptr<Target::Holder> Target::HoldOpen(const std::string& hostPath,
                                                 bool shared) {
  if (!isWine()) Fail("holding a file open needs the Wine target");
  return StartHolder(hostPath, shared ? "shared" : "");
}

std::unique_ptr<Target::Holder> Target::HoldLockByte(
    const std::string& hostPath, uint64_t offset) {
  // An offset of 0 is passed as "lock=0".
  if (isWine()) return StartHolder(hostPath, "lock=" + std::to_string(offset));
  auto holder = std::make_unique<Holder>();
  // Natively this process itself opens the file and takes the lock, with no helper. The open file
  // then belongs to the Holder, whose destructor closes it.
  plat::File* file =
      plat::OpenForAppend(testsupport::WindowsPath(hostPath).c_str());
  uint32_t error = 0;
  if (file == nullptr || !plat::LockByte(file, offset, &error))
    Fail("cannot hold the lock of " + hostPath);
  holder->file_ = file;
  return holder;
}

std::unique_ptr<Target::Holder> Target::StartHolder(const std::string& hostPath,
                                                    const std::string& mode) {
  auto holder = std::make_unique<Holder>();
  std::string base = work_ + "/holder";
  std::string ready = base + "-ready";
  holder->release_ = base + "-release";
  // A ready file left from an earlier holder would end the loop below before this one has the file
  // open. The names are the same for every holder of this process, so one must be gone before the
  // next starts.
  fs::remove(ready);
  fs::remove(holder->release_);
  std::vector<std::string> argv = {"wine", holder_, WindowsPath(hostPath),
                                   WindowsPath(ready),
                                   WindowsPath(holder->release_)};
  if (!mode.empty()) argv.push_back(mode);
  holder->pid_ = Start(argv, BaseEnvironment(), work_, base + "-stdout",
                       base + "-stderr", StartOptions());
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!Exists(ready)) {
    if (std::chrono::steady_clock::now() > deadline)
      Fail("the file holder did not start: " + ReadFile(base + "-stderr"));
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return holder;
}

// Written only after the registry has the version, so a switch that failed
// or was cut short is made again.
std::string Target::VersionMemo() const {
  // Kept inside the prefix, so a case's own prefix has its own memo.
  return prefix_ + "/qvtest-windows-version";
}

void Target::SetWindowsVersion(const std::string& version) {
  if (version == version_) return;
  version_ = version;
  // Natively the member is all that is needed, as BaseEnvironment passes it on. Under Wine a
  // matching memo saves starting `reg`.
  if (!isWine() || ReadFile(VersionMemo()) == version) return;
  std::remove(VersionMemo().c_str());
  // Only the program under test gets this version; cmd and the installer
  // keep Wine's default.
  Outcome set = Spawn(
      {"wine", "reg", "add", "HKCU\\Software\\Wine\\AppDefaults\\qvupdate.exe",
       "/v", "Version", "/d", version, "/f"},
      BaseEnvironment(), work_, work_);
  if (set.status != 0) Fail("could not set the Wine version: " + set.err);
  WriteFile(VersionMemo(), version);
}

// Builds the words from the outside in: setpriv if asked for, then wine and perhaps the launcher
// with its status file, or natively the wrapper, then the program and its arguments. A console
// under Wine wraps that whole line in `script` at the end.
void Target::Command(const RunOptions& options, std::vector<std::string>* out,
                     std::vector<std::string>* envOut) const {
  std::vector<std::string>& argv = *out;
  // Root keeps its uid, so what it makes stays its own, but permission bits
  // apply to it as to anyone.
  if (options.withoutPermissionOverride)
    argv = {"setpriv", "--bounding-set=-dac_override,-dac_read_search"};
  if (isWine()) {
    argv.push_back("wine");
    if (!options.windowsStatusFile.empty()) {
      argv.push_back(launcher_);
      argv.push_back(WindowsPath(options.windowsStatusFile));
    }
  } else if (!options.windowsStatusFile.empty()) {
    Fail("a Windows-side status needs the Wine target");
  } else {
    argv.insert(argv.end(), options.wrapper.begin(), options.wrapper.end());
  }
  // The launcher is handed the program's path in Windows form, while wine itself gets the host
  // path.
  argv.push_back(isWine() && !options.windowsStatusFile.empty()
                     ? WindowsPath(program_)
                     : program_);
  for (const std::string& a : options.args) argv.push_back(a);

  std::vector<std::string>& env = *envOut;
  env = BaseEnvironment();
  for (const auto& setting : options.env) {
    // Removing the old entry first leaves one value per name. Names to unset come last, so a name
    // in both lists ends up unset.
    RemoveVariable(env, setting.first);
    env.push_back(setting.first + "=" + setting.second);
  }
  for (const std::string& name : options.unsetEnv) RemoveVariable(env, name);

  if (!isWine() || !OnConsole(options)) return;
  if (!options.ctrlWhenExists.empty()) {
    // The launcher is in the command only when windowsStatusFile is set, so without it nothing
    // would read the variable below.
    if (options.ctrlBreak || options.windowsStatusFile.empty())
      Fail("under Wine only the launcher sends Ctrl+C, and no Ctrl+Break");
    env.push_back("QVTEST_CTRL_C_AFTER=" + WindowsPath(options.ctrlWhenExists));
  }
  // A terminal of its own; the output goes on to the files through
  // descriptors 3 and 4.
  RemoveVariable(env, "SHELL");
  env.push_back("SHELL=/bin/sh");
  // -e passes on the command's exit status, -f flushes the output as it comes, and the typescript
  // goes to /dev/null. The redirections copy 3 and 4 to standard output and error, then close the
  // spare ones.
  argv = {
      "script", "-qefc",
      ShellLine(argv) + (options.outputOnTerminal ? "" : " >&3 2>&4 3>&- 4>&-"),
      "/dev/null"};
}

Outcome Target::Run(const RunOptions& options) {
  std::vector<std::string> argv, env;
  Command(options, &argv, &env);
  std::string outDir = work_ + "/output";
  MakeDirs(outDir);
  std::function<void(pid_t)> whileRunning;
  // Under Wine the launcher sends the control event, told by the environment, so nothing is done
  // from here.
  if (!isWine() && !options.ctrlWhenExists.empty())
    whileRunning = [&](pid_t pid) {
      SignalGroupWhenExists(pid, options.ctrlWhenExists,
                            options.ctrlBreak ? SIGQUIT : SIGINT,
                            options.timeoutSeconds);
    };
  return Spawn(argv, env, options.cwd, outDir, HowToStart(options, isWine()),
               options.timeoutSeconds, whileRunning);
}

Outcome Target::RunTool(const std::vector<std::string>& argv) {
  // Apart from the folder Run uses, so a tool does not overwrite the files of the last run.
  std::string outDir = work_ + "/tool";
  MakeDirs(outDir);
  return Spawn(argv, BaseEnvironment(), work_, outDir);
}

// Each run has an output folder by its index, and outcomes come back in the order of `runs`,
// whichever ends first. A run's timeout counts from when its wait begins, after the earlier ones
// have ended. Unlike Spawn, a status in the start-failure range is returned as it is.
std::vector<Outcome> Target::RunAtOnce(
    const std::vector<RunOptions>& runs,
    const std::function<void()>& whileRunning) {
  std::vector<pid_t> pids;
  std::vector<std::string> outDirs;
  for (size_t i = 0; i < runs.size(); ++i) {
    std::vector<std::string> argv, env;
    Command(runs[i], &argv, &env);
    outDirs.push_back(work_ + "/output-" + std::to_string(i));
    MakeDirs(outDirs.back());
    pids.push_back(Start(argv, env, runs[i].cwd, outDirs.back() + "/stdout",
                         outDirs.back() + "/stderr",
                         HowToStart(runs[i], isWine())));
  }
  whileRunning();
  std::vector<Outcome> outcomes;
  for (size_t i = 0; i < runs.size(); ++i) {
    Outcome outcome;
    outcome.status =
        Wait(pids[i], "run " + std::to_string(i), runs[i].timeoutSeconds);
    outcome.out = ReadFile(outDirs[i] + "/stdout");
    outcome.err = ReadFile(outDirs[i] + "/stderr");
    outcomes.push_back(outcome);
  }
  return outcomes;
}

std::string Target::WindowsPath(const std::string& hostPath) const {
  // Links are resolved on both sides, so that a file inside drive C: is recognised even when one
  // path goes through a link. The weak form also accepts files that do not exist yet.
  return testsupport::WindowsPath(fs::weakly_canonical(hostPath),
                                  fs::weakly_canonical(driveC_));
}

std::string Target::InstallerCwd(const std::string& hostPath) const {
  if (isWine()) return WindowsPath(hostPath);
  return fs::weakly_canonical(hostPath).string();
}

// The host keeps the low byte: 3010 gives 194 on both targets. They differ where that byte is 0
// but the status is not: 256 gives 0 natively and 1 under Wine.
int Target::HostStatus(uint32_t windowsStatus) const {
  if (!isWine()) return static_cast<int>(windowsStatus & 0xff);
  int low = static_cast<int>(windowsStatus & 0xff);
  return windowsStatus != 0 && low == 0 ? 1 : low;
}

// For 3010 this is 194 natively and 3010 under Wine; 0xFFFFFFFF gives 255 and -1.
int32_t Target::ProgramResult(uint32_t windowsStatus) const {
  if (!isWine()) return static_cast<int32_t>(windowsStatus & 0xff);
  return static_cast<int32_t>(windowsStatus);
}

bool Target::IsSystemEntry(const std::string& name) const {
  if (!isWine()) return false;
  for (const char* system : kSystemEntries)
    if (name == system) return true;
  return false;
}

bool MountReadOnly(const std::string& source, const std::string& mountPoint) {
  MakeDirs(mountPoint);
  if (mount(source.c_str(), mountPoint.c_str(), nullptr, MS_BIND, nullptr) != 0)
    return false;
  // Linux ignores the read-only flag on the first bind, so it takes a second call that remounts.
  // If that is refused, the writable mount is undone, so false leaves nothing mounted.
  if (mount(nullptr, mountPoint.c_str(), nullptr,
            MS_BIND | MS_REMOUNT | MS_RDONLY, nullptr) != 0) {
    umount2(mountPoint.c_str(), MNT_DETACH);
    return false;
  }
  return true;
}

bool MountTmpfs(const std::string& mountPoint, uint64_t bytes) {
  MakeDirs(mountPoint);
  // One megabyte, for example, becomes "size=1048576,mode=0755". To tmpfs a size of 0 means no
  // limit, not an empty drive.
  std::string options = "size=" + std::to_string(bytes) + ",mode=0755";
  return mount("tmpfs", mountPoint.c_str(), "tmpfs", 0, options.c_str()) == 0;
}

void Unmount(const std::string& mountPoint) {
  // Detaching takes the mount out of the tree at once, even while a process still has files open
  // in it.
  umount2(mountPoint.c_str(), MNT_DETACH);
}

}  // namespace e2e
