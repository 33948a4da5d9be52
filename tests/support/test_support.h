// Helpers shared by the unit tests and the end-to-end table: whole files,
// folder trees and their snapshots, Windows spellings of host paths,
// environment variables kept for one scope, and what the console writes.
#ifndef QVUPDATE_TESTS_SUPPORT_TEST_SUPPORT_H_
#define QVUPDATE_TESTS_SUPPORT_TEST_SUPPORT_H_

#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace testsupport {

// The whole file; empty when it cannot be read.
std::string ReadFile(const std::filesystem::path& path);
// Creates or empties the file and writes `content`; a failure fails the
// test.
void WriteFile(const std::filesystem::path& path, const std::string& content);
// Anything of that name, a dangling link too.
bool Exists(const std::filesystem::path& path);
// The permission bits of what `path` leads to; 0 when it cannot be read.
unsigned ModeOf(const std::filesystem::path& path);
void MakeDirs(const std::filesystem::path& path);
// Mount points at or below `path`, as this process's mount table lists
// them.
std::vector<std::string> MountsAtOrBelow(const std::filesystem::path& path);
// Removes the tree, links not followed, folders without write bits too.
// A tree with anything mounted at or below it is left whole, never removed
// through. True when nothing of that name is left.
bool RemoveTree(const std::filesystem::path& path);
bool OwnerCanWrite(const std::filesystem::path& path);

// How a host path reads on Windows, under the stand-in and under Wine:
// C:\... inside `driveC` when one is given, else Z:\..., drive Z: being the
// host's root. The path is taken as written; no link is resolved.
std::string WindowsPath(const std::filesystem::path& host,
                        const std::filesystem::path& driveC = {});

// What Snapshot records of a file beside its content.
enum class FileMarks {
  // The owner write bit as "rw:" or "ro:" before the content.
  kWriteBit,
  // Nothing: a writable copy then equals its read-only source.
  kContentOnly,
};

// Every entry below `root` by relative path: "folder", "link:" and the
// link's target, or a file's marks and content (a content over 64 bytes as
// its size and hash, so that a failure prints short). Links are not
// followed. Entries whose first component is in `skip` are left out.
std::map<std::string, std::string> Snapshot(
    const std::filesystem::path& root, const std::vector<std::string>& skip,
    FileMarks marks = FileMarks::kWriteBit);
std::map<std::string, std::string> Snapshot(
    const std::filesystem::path& root, FileMarks marks = FileMarks::kWriteBit);

// How a process starts besides its files.
struct StartOptions {
  bool removeCwd = false;         // its current folder is gone as it starts
  bool stdoutClosedPipe = false;  // stdout a pipe whose reader is gone
  bool ignoreChildSignal = false;
  // A process group of its own, as a terminal's foreground job.
  bool ownProcessGroup = false;
  // The output files as descriptors 3 and 4, standard output and error
  // /dev/null: for a command that gives the program a terminal of its own
  // and hands them on.
  bool outputOnThreeAndFour = false;
};

// Exit statuses of a child that could not become `argv`: a file or the
// folder would not open, the current folder would not go, or exec failed.
constexpr int kFirstStartFailure = 120;
constexpr int kLastStartFailure = 123;

// Starts argv in `cwd` with exactly `env`, stdin from /dev/null and stdout
// and stderr sent to files (never pipes: Wine's helpers may keep a pipe
// open after the program ends). -1 when fork fails.
int StartProcess(const std::vector<std::string>& argv,
                 const std::vector<std::string>& env, const std::string& cwd,
                 const std::string& outPath, const std::string& errPath,
                 const StartOptions& how = {});

// Sets `name` to `value`, or removes it when `value` is null, and has the
// stand-in read its settings again, as a new run would.
void SetEnv(const char* name, const char* value);

// A test program's settings from its arguments: each --some-name=VALUE
// becomes QVTEST_SOME_NAME=VALUE in the environment, since CTest keeps one
// argument list per test. Other arguments are left as they are.
void SettingsFromArguments(int argc, char** argv);

// Environment variables as they were when the object was made, put back
// when it goes.
class ScopedEnv {
 public:
  // Keeps `name` as it is.
  explicit ScopedEnv(const char* name);
  // Sets `name` to `value`, or removes it when `value` is null.
  ScopedEnv(const char* name, const char* value);
  // Removes every variable named `name` in any case, as Windows matches
  // names.
  struct AnyCase {};
  ScopedEnv(AnyCase, const char* name);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  struct Saved {
    std::string name;
    bool had;
    std::string value;
  };
  void Save(const std::string& name);
  std::vector<Saved> saved_;
};

// A folder from mkdtemp, removed with all it holds when the object goes.
class TempFolder {
 public:
  TempFolder() = default;
  ~TempFolder();
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;

  // `pattern` ends in XXXXXX. False when no folder could be made.
  bool Create(std::string pattern);
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// A copy of the host's `sleep` at `path`, run by a process of its own
// until the object goes; the process has become that program when the
// constructor returns.
class RunningProgram {
 public:
  explicit RunningProgram(const std::filesystem::path& path);
  ~RunningProgram();
  RunningProgram(const RunningProgram&) = delete;
  RunningProgram& operator=(const RunningProgram&) = delete;

 private:
  int pid_ = -1;
};

// Standard output (fd 1, where the console writes) sent to a file for the
// life of the object, or until Finish().
class StdoutCapture {
 public:
  // Into an unnamed temporary file.
  StdoutCapture();
  // Into `path`, created or emptied. The file stays for the caller, which
  // is what a death test's parent reads once the child has gone.
  explicit StdoutCapture(const std::filesystem::path& path);
  ~StdoutCapture() { Finish(); }
  StdoutCapture(const StdoutCapture&) = delete;
  StdoutCapture& operator=(const StdoutCapture&) = delete;

  // Puts fd 1 back and returns what was written to it.
  std::string Finish();

 private:
  std::FILE* file_ = nullptr;
  std::filesystem::path path_;
  int saved_ = -1;
  bool active_ = false;
  std::string text_;
};

// Runs `body` with standard output sent to `path`.
template <typename Body>
void WithStdoutTo(const std::filesystem::path& path, Body body) {
  StdoutCapture capture(path);
  body();
}

// A record an earlier run left in the log, for the tests that start from
// one.
inline constexpr char kOldLogRecord[] =
    "[Old]\r\nUpdate to 1.0 at earlier\r\n\r\n";

// The environment a program under test starts with: this process's, less
// what steers a run or Wine (QVUPDATE_*, QVTEST_*, WINE*, GTEST_OUTPUT);
// with `winePrefix` not empty, Wine's settings for that prefix added: a
// 32-bit one, no debug output, and no .NET or HTML engine offered for
// installing.
std::vector<std::string> ProgramEnvironment(const std::string& winePrefix);

}  // namespace testsupport

#endif  // QVUPDATE_TESTS_SUPPORT_TEST_SUPPORT_H_
