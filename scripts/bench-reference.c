/* The fewest system calls that staging's own rules allow, as a yardstick
 * for the program: copies SOURCE into a new folder DEST, then empties and
 * removes DEST, and exits 0 when all of it worked.
 *
 *   bench-reference SOURCE DEST
 *
 * The rules it keeps: every entry is stat'ed as it is listed (a listing
 * gives its attributes), a copy keeps its source's mode and write time and
 * is never made over an existing entry, and an entry is stat'ed before it is
 * deleted (a read-only file is not). It works relative to folder
 * descriptors and makes one in-kernel copy per file. What it leaves out is
 * what only the program needs: paths, names in any case, links, errors.
 * Linked statically, as the program is.
 */
#define _GNU_SOURCE
#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

static int is_dot(const char* name) {
  return name[0] == '.' &&
         (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'));
}

static int copy_file(int from, int to, const char* name,
                     const struct stat* st) {
  int in = openat(from, name, O_RDONLY | O_CLOEXEC);
  if (in < 0) return 0;
  int out = openat(to, name, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC,
                   st->st_mode & 0777);
  int ok = out >= 0;
  if (ok) {
    off_t left = st->st_size;
    while (ok && left > 0) {
      ssize_t n = copy_file_range(in, NULL, out, NULL, (size_t)left, 0);
      if (n <= 0) ok = 0;
      left -= n;
    }
    struct timespec times[2] = {st->st_atim, st->st_mtim};
    if (ok && futimens(out, times) != 0) ok = 0;
    if (close(out) != 0) ok = 0;
  }
  close(in);
  return ok;
}

/* Both descriptors are taken over. */
static int copy_tree(int from, int to) {
  DIR* dir = fdopendir(from);
  if (dir == NULL) {
    close(from);
    close(to);
    return 0;
  }
  int ok = 1;
  struct dirent* d;
  while (ok && (d = readdir(dir)) != NULL) {
    const char* name = d->d_name;
    if (is_dot(name)) continue;
    struct stat st;
    if (fstatat(from, name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
      ok = 0;
    } else if (S_ISDIR(st.st_mode)) {
      int sub = mkdirat(to, name, 0777) == 0
                    ? openat(from, name, O_RDONLY | O_DIRECTORY | O_CLOEXEC)
                    : -1;
      int made =
          sub >= 0 ? openat(to, name, O_RDONLY | O_DIRECTORY | O_CLOEXEC) : -1;
      if (made < 0) {
        if (sub >= 0) close(sub);
        ok = 0;
      } else {
        ok = copy_tree(sub, made);
      }
    } else {
      ok = S_ISREG(st.st_mode) && copy_file(from, to, name, &st);
    }
  }
  closedir(dir);
  close(to);
  return ok;
}

/* The descriptor is taken over. */
static int clear_tree(int folder) {
  DIR* dir = fdopendir(folder);
  if (dir == NULL) {
    close(folder);
    return 0;
  }
  int ok = 1;
  struct dirent* d;
  while ((d = readdir(dir)) != NULL) {
    const char* name = d->d_name;
    if (is_dot(name)) continue;
    struct stat st;
    if (fstatat(folder, name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
      ok = 0;
    } else if (S_ISDIR(st.st_mode)) {
      int sub = openat(folder, name, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      if (sub < 0 || !clear_tree(sub) || unlinkat(folder, name, AT_REMOVEDIR))
        ok = 0;
    } else if ((st.st_mode & S_IWUSR) == 0 || unlinkat(folder, name, 0)) {
      ok = 0;
    }
  }
  closedir(dir);
  return ok;
}

int main(int argc, char** argv) {
  if (argc != 3) {
    fprintf(stderr, "usage: bench-reference SOURCE DEST\n");
    return 2;
  }
  const int flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
  int from = open(argv[1], flags);
  if (from < 0 || mkdir(argv[2], 0777) != 0) return 1;
  int to = open(argv[2], flags);
  if (to < 0) return 1;
  int copied = copy_tree(from, to);
  int cleared = clear_tree(open(argv[2], flags));
  return copied && cleared && rmdir(argv[2]) == 0 ? 0 : 1;
}
