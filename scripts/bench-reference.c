/* The fewest system calls that staging's own rules allow, as a yardstick
 * for the program: copies SOURCE into a new folder DEST, then empties and
 * removes DEST, and exits 0 when all of it worked.
 *
 *   bench-reference SOURCE DEST
 *
 * The rules it keeps: an entry the folder lists as a regular file is taken
 * as one, and every other entry is stat'ed; a copy is never made over an
 * existing entry, takes its source's type, mode and write time from the
 * opened file, reads to the end of the data, and is then made writable,
 * its mode read when that is done; a file is stat'ed when it is deleted (a
 * read-only file is not). It works relative to folder descriptors and
 * makes in-kernel copies. What it leaves out is what only the program
 * needs: paths, names in any case, links, errors. Linked statically, as the
 * program is.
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

static int copy_file(int from, int to, const char* name) {
  int in = openat(from, name, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (in < 0) return 0;
  struct stat st;
  if (fstat(in, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(in);
    return 0;
  }
  int out = openat(to, name, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC,
                   st.st_mode & 0777);
  int ok = out >= 0;
  if (ok) {
    /* To the end of the data, whatever size the stat gave. */
    size_t want = st.st_size > 0 ? (size_t)st.st_size : 65536;
    ssize_t n;
    while ((n = copy_file_range(in, NULL, out, NULL, want, 0)) > 0) {
    }
    if (n < 0) ok = 0;
    struct timespec times[2] = {st.st_atim, st.st_mtim};
    if (ok && futimens(out, times) != 0) ok = 0;
    if (close(out) != 0) ok = 0;
  }
  close(in);
  if (!ok) return 0;
  struct stat made;
  if (fstatat(to, name, &made, 0) != 0) return 0;
  return (made.st_mode & S_IWUSR) != 0 ||
         fchmodat(to, name, (made.st_mode & 07777) | S_IWUSR, 0) == 0;
}

/* A file as the folder lists it; anything else from a stat. */
static int is_folder(int folder, const struct dirent* d) {
  if (d->d_type == DT_REG) return 0;
  struct stat st;
  return fstatat(folder, d->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 &&
         S_ISDIR(st.st_mode);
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
    if (is_folder(from, d)) {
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
      ok = copy_file(from, to, name);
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
    if (is_folder(folder, d)) {
      int sub = openat(folder, name, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      if (sub < 0 || !clear_tree(sub) || unlinkat(folder, name, AT_REMOVEDIR))
        ok = 0;
    } else if (fstatat(folder, name, &st, AT_SYMLINK_NOFOLLOW) != 0 ||
               (st.st_mode & S_IWUSR) == 0 || unlinkat(folder, name, 0)) {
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
