// The stand-in's process start: a command through /bin/sh, waited for with
// its signals as a Windows parent sees them.
#include <signal.h>
#include <spawn.h>
#include <sys/types.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/command_line.h"
#include "platform/platform.h"
#include "platform/posix/internal.h"

extern char** environ;

namespace plat {

using namespace posix;

namespace {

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

// Runs `argv` and waits for its status, which `*status` gets; the Windows
// error code when that fails. A Windows parent always reads its child's
// status, so whatever this process inherited: SIGCHLD is at its
// default while waiting (ignored, the kernel would reap the child and leave
// no status), and the child starts with SIGCHLD and SIGPIPE at theirs.
bool SpawnAndWait(const char* program, char* const argv[], uint32_t* status) {
  struct sigaction defaultAction;
  std::memset(&defaultAction, 0, sizeof defaultAction);
  defaultAction.sa_handler = SIG_DFL;
  sigemptyset(&defaultAction.sa_mask);
  struct sigaction inherited;
  sigaction(SIGCHLD, &defaultAction, &inherited);

  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t reset;
  sigemptyset(&reset);
  sigaddset(&reset, SIGCHLD);
  sigaddset(&reset, SIGPIPE);
  posix_spawnattr_setsigdefault(&attributes, &reset);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);
  pid_t pid;
  int error = posix_spawn(&pid, program, nullptr, &attributes, argv, environ);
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

// Stands in for cmd /d /c "<command>": the command goes to /bin/sh -c in the
// current folder. cmd looks for a program in the current folder before the
// search path, so a first word naming a file here is run as ./<word>.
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

  char* script = static_cast<char*>(std::malloc(commandLength + 3));
  *status = kErrorNotEnoughMemory;
  if (script == nullptr) return false;
  size_t used = 0;
  char word[kMaxPathText];
  if (FindInCurrentFolder(command, wordLength, word)) {
    // The file's own spelling: the command may name it in another case.
    std::memcpy(script, "./", 2);
    std::memcpy(script + 2, word, wordLength);
    used = 2 + wordLength;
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
  bool ended = SpawnAndWait(shell, argv, status);
  std::free(script);
  return ended;
}

}  // namespace plat
