/* Runs one command N times, one run after another, and prints one line
 * "MEDIAN_NS MAX_RSS_KB STATUS": the median wall time of its runs, the
 * largest peak resident set of any of them and the exit status of its last
 * run (128 + signal number for a signal).
 *
 *   bench-timer [-n N] [-o FILE] -- COMMAND [ARG...]
 *
 * Standard input is /dev/null; standard output and standard error go to
 * FILE (default /dev/null), truncated before the first run. A run is timed
 * from its spawn to its end: no shell and no fork of a large process is
 * measured. Taking turns with other commands is the caller's (alternate in
 * bench-staging.sh).
 */
#define _GNU_SOURCE
#include <fcntl.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

extern char** environ;

struct Command {
  char** argv;
  long long* times;
  long max_rss;
  int status;
};

static int compare(const void* a, const void* b) {
  long long x = *(const long long*)a;
  long long y = *(const long long*)b;
  return (x > y) - (x < y);
}

static long long now_ns(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return (long long)t.tv_sec * 1000000000LL + t.tv_nsec;
}

static int run(struct Command* command, const posix_spawn_file_actions_t* io,
               long long* elapsed) {
  long long start = now_ns();
  pid_t pid;
  int error =
      posix_spawnp(&pid, command->argv[0], io, NULL, command->argv, environ);
  if (error != 0) {
    fprintf(stderr, "bench-timer: %s: %s\n", command->argv[0], strerror(error));
    return 0;
  }
  int wstatus;
  struct rusage usage;
  if (wait4(pid, &wstatus, 0, &usage) != pid) {
    perror("bench-timer: wait4");
    return 0;
  }
  *elapsed = now_ns() - start;
  if (usage.ru_maxrss > command->max_rss) command->max_rss = usage.ru_maxrss;
  command->status =
      WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
  return 1;
}

int main(int argc, char** argv) {
  long rounds = 1;
  const char* output = "/dev/null";
  int opt;
  while ((opt = getopt(argc, argv, "+n:o:")) != -1) {
    if (opt == 'n') {
      rounds = strtol(optarg, NULL, 10);
    } else if (opt == 'o') {
      output = optarg;
    } else {
      return 2;
    }
  }
  if (rounds < 1 || optind >= argc) {
    fprintf(stderr, "usage: bench-timer [-n N] [-o FILE] -- COMMAND...\n");
    return 2;
  }
  struct Command command = {argv + optind, NULL, 0, 0};
  command.times = calloc((size_t)rounds, sizeof(long long));
  if (command.times == NULL) return 2;
  int out = open(output, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (out < 0) {
    perror(output);
    return 2;
  }
  posix_spawn_file_actions_t io;
  posix_spawn_file_actions_init(&io);
  posix_spawn_file_actions_addopen(&io, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&io, out, 1);
  posix_spawn_file_actions_adddup2(&io, out, 2);

  for (long r = 0; r < rounds; ++r) {
    if (!run(&command, &io, &command.times[r])) return 2;
  }
  long long* t = command.times;
  qsort(t, (size_t)rounds, sizeof *t, compare);
  long long median =
      rounds % 2 ? t[rounds / 2] : (t[rounds / 2 - 1] + t[rounds / 2]) / 2;
  printf("%lld %ld %d\n", median, command.max_rss, command.status);
  return 0;
}
