// The stand-in's process start: a command through /bin/sh, waited for with
// its signals as a Windows parent sees them, and every process it starts,
// waited for as a child subreaper; the signals that play the console's
// Ctrl+C (SIGINT) and Ctrl+Break (SIGQUIT); and the renames and deletions
// queued for the restart, in a host file.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>
#if defined(__linux__)
#include <sys/prctl.h>
#endif

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/command_line.h"
#include "platform/console_events.h"
#include "platform/platform.h"
#include "platform/posix/internal.h"

extern char** environ;

namespace plat {

using namespace posix;

namespace {

volatile sig_atomic_t stopRequested = 0;

void OnConsoleSignal(int signal) {
  uint32_t event =
      signal == SIGINT ? console_events::kCtrlC : console_events::kCtrlBreak;
  if (console_events::ActionFor(event) == console_events::Action::kNoteStop)
    stopRequested = 1;
}

// The file of the current folder that a command's first word (`n`
// characters, no folder part) names without regard to case, as cmd finds
// it; its spelling goes to `out`.
bool FindInCurrentFolder(const char* word, size_t n, char* out) {
  if (n == 0 || n >= kMaxPathText || std::memchr(word, '/', n) != nullptr)
    return false;
  std::memcpy(out, word, n);
  out[n] = '\0';
  return ExistsAs(out, Want::kFile) || FindTwin(".", word, n, Want::kFile, out);
}

// Sets SIGCHLD at its default, so that a child's status is kept for the
// wait whatever this process inherited; returns the action it had.
struct sigaction ChildSignalAtDefault() {
  struct sigaction defaultAction;
  std::memset(&defaultAction, 0, sizeof defaultAction);
  defaultAction.sa_handler = SIG_DFL;
  sigemptyset(&defaultAction.sa_mask);
  struct sigaction inherited;
  sigaction(SIGCHLD, &defaultAction, &inherited);
  return inherited;
}

// Runs `argv` and waits for its status, which `*status` gets; the Windows
// error code when that fails. A Windows parent always reads its child's
// status, so whatever this process inherited: SIGCHLD is at its
// default while waiting (ignored, the kernel would reap the child and leave
// no status), and the child starts with SIGCHLD and SIGPIPE at theirs.
bool SpawnAndWait(const char* program, char* const argv[], uint32_t* status) {
  struct sigaction inherited = ChildSignalAtDefault();

  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t reset;
  sigemptyset(&reset);
  sigaddset(&reset, SIGCHLD);
  sigaddset(&reset, SIGPIPE);
  posix_spawnattr_setsigdefault(&attributes, &reset);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);
  // The child inherits SIGINT ignored, as a Windows child inherits Ctrl+C
  // ignored; this process's own action comes back right after.
  struct sigaction ignore;
  std::memset(&ignore, 0, sizeof ignore);
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  struct sigaction own;
  sigaction(SIGINT, &ignore, &own);
  pid_t pid;
  int error = posix_spawn(&pid, program, nullptr, &attributes, argv, environ);
  sigaction(SIGINT, &own, nullptr);
  posix_spawnattr_destroy(&attributes);

  bool ended = false;
  *status = kErrorGenFailure;
  if (error != 0) {
    *status = WindowsErrorFor(error);
  } else {
    int waitStatus = 0;
    pid_t waited;
    while ((waited = waitpid(pid, &waitStatus, 0)) < 0 && errno == EINTR) {
    }
    if (waited < 0) {
      *status = WindowsErrorFor(errno);
    } else if (WIFEXITED(waitStatus)) {
      *status = static_cast<uint32_t>(WEXITSTATUS(waitStatus));
      ended = true;
    } else if (WIFSIGNALED(waitStatus)) {
      *status = 128u + static_cast<uint32_t>(WTERMSIG(waitStatus));
      ended = true;
    }
  }
  sigaction(SIGCHLD, &inherited, nullptr);
  return ended;
}

}  // namespace

void HandleConsoleEvents() {
  struct sigaction action;
  std::memset(&action, 0, sizeof action);
  action.sa_handler = OnConsoleSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  // Ignored from the start, SIGINT stays so, as Ctrl+C does for a Windows
  // program started with it ignored.
  struct sigaction inherited;
  sigaction(SIGINT, nullptr, &inherited);
  if (inherited.sa_handler != SIG_IGN) sigaction(SIGINT, &action, nullptr);
  sigaction(SIGQUIT, &action, nullptr);
}

bool StopRequested() { return stopRequested != 0; }

// Stands in for cmd /d /c "<command>": the command goes to /bin/sh -c in the
// current folder. cmd looks for a program in the current folder before the
// search path, so a first word naming a file here is run as ./<word>, and
// the shell execs it: a shell that waited for it would end on SIGQUIT
// while the program lives on, and must never end before it.
// A child ended by a signal gives 128 + the signal number, as POSIX shells
// report it. A command too long for cmd's line is refused as on Windows.
bool RunProcess(const char* command, uint32_t* status) {
  size_t commandLength = std::strlen(command);
  *status = kErrorBadLength;
  if (commandLength > kMaxCommandLength) return false;
  size_t wordLength = 0;
  while (wordLength < commandLength && command[wordLength] != ' ' &&
         command[wordLength] != '\t')
    ++wordLength;

  static const char kExecHere[] = "exec ./";
  constexpr size_t kExecHereLength = sizeof kExecHere - 1;
  char* script =
      static_cast<char*>(std::malloc(kExecHereLength + commandLength + 1));
  *status = kErrorNotEnoughMemory;
  if (script == nullptr) return false;
  size_t used = 0;
  char word[kMaxPathText];
  if (FindInCurrentFolder(command, wordLength, word)) {
    // The file's own spelling: the command may name it in another case.
    std::memcpy(script, kExecHere, kExecHereLength);
    std::memcpy(script + kExecHereLength, word, wordLength);
    used = kExecHereLength + wordLength;
  } else {
    std::memcpy(script, command, wordLength);
    used = wordLength;
  }
  std::memcpy(script + used, command + wordLength, commandLength - wordLength);
  script[used + commandLength - wordLength] = '\0';

  char shell[] = "/bin/sh";
  char dashC[] = "-c";
  char* argv[] = {shell, dashC, script, nullptr};
  // The program may change any folder: what was known is known no more.
  ForgetAllFolderFacts();
#if defined(__linux__)
  // Whatever the command starts and leaves is handed to this process.
  prctl(PR_SET_CHILD_SUBREAPER, 1);
#endif
  bool ended = SpawnAndWait(shell, argv, status);
  std::free(script);
  return ended;
}

bool DescendantsEnded(uint32_t milliseconds) {
  // Every descendant whose parent has ended is this process's child now,
  // and the others are below one: none is left once no child is.
  struct sigaction inherited = ChildSignalAtDefault();
  struct timespec start;
  clock_gettime(CLOCK_MONOTONIC, &start);
  bool ended = false;
  for (;;) {
    pid_t reaped = waitpid(-1, nullptr, WNOHANG);
    if (reaped > 0) continue;
    if (reaped < 0 && errno == EINTR) continue;
    if (reaped < 0) {
      ended = true;
      break;
    }
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    const int64_t waited = (now.tv_sec - start.tv_sec) * 1000 +
                           (now.tv_nsec - start.tv_nsec) / 1000000;
    if (waited >= static_cast<int64_t>(milliseconds)) break;
    struct timespec pause = {0, kDescendantPollMilliseconds * 1000000L};
    nanosleep(&pause, nullptr);
  }
  sigaction(SIGCHLD, &inherited, nullptr);
  return ended;
}

namespace {

// The host file of the queued renames; null when none is named.
const char* PendingRenamesFile() {
  const char* named = std::getenv("QVUPDATE_PENDING_RENAMES");
  return named != nullptr && named[0] == '/' ? named : nullptr;
}

char* pendingRenames = nullptr;

}  // namespace

bool ReadPendingRenames(const char** list, uint32_t* length) {
  *list = nullptr;
  *length = 0;
  std::free(pendingRenames);
  pendingRenames = nullptr;
  const char* named = PendingRenamesFile();
  int fd = named != nullptr ? open(named, O_RDONLY | O_CLOEXEC) : -1;
  if (fd < 0) return false;
  size_t size = 0;
  size_t capacity = 0;
  bool ok = true;
  for (;;) {
    if (size + 2 >= capacity) {
      capacity = capacity == 0 ? 4096 : 2 * capacity;
      char* grown = static_cast<char*>(std::realloc(pendingRenames, capacity));
      if (grown == nullptr) {
        ok = false;
        break;
      }
      pendingRenames = grown;
    }
    ssize_t n = read(fd, pendingRenames + size, capacity - size - 2);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ok = n == 0;
      break;
    }
    size += static_cast<size_t>(n);
  }
  close(fd);
  if (!ok || size == 0) {
    std::free(pendingRenames);
    pendingRenames = nullptr;
    return false;
  }
  // As Windows ends a value stored without its final zeros.
  pendingRenames[size] = '\0';
  pendingRenames[size + 1] = '\0';
  *list = pendingRenames;
  *length = static_cast<uint32_t>(size);
  return true;
}

bool DeleteAtRestart(const char* path) {
  const char* named = PendingRenamesFile();
  if (named == nullptr) return Refuse(kErrorAccessDenied);
  int fd = open(named, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return Refuse(WindowsErrorFor(errno));
  // The source in the system's own spelling, then an empty destination.
  static const char kPrefix[] = "\\??\\";
  bool ok = WriteAll(fd, kPrefix, sizeof kPrefix - 1) &&
            WriteAll(fd, path, std::strlen(path) + 1) && WriteAll(fd, "", 1);
  if (close(fd) != 0) ok = false;
  return ok || Refuse(kErrorGenFailure);
}

}  // namespace plat
