/* The tightest Win32 loop for the program's work under Wine, as a
 * yardstick: copies the tree SOURCE into a new folder DEST with the narrow
 * calls the program makes for each entry (FindFirstFileA / FindNextFileA,
 * CreateDirectoryA, CopyFileA without replacing, SetFileAttributesA), then
 * empties and removes DEST (SetFileAttributesA, DeleteFileA,
 * RemoveDirectoryA). Exits 0 when all of it worked. What it leaves out is
 * what only the program needs: the checks of names, identities, links and
 * errors, the console lines, the installer and the log.
 *
 *   bench-reference-win32 SOURCE DEST
 */
#include <stdio.h>
#include <string.h>
#include <windows.h>

static int is_dot(const char* name) {
  return name[0] == '.' &&
         (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'));
}

static int copy_tree(const char* from, const char* to) {
  char pattern[MAX_PATH], source[MAX_PATH], target[MAX_PATH];
  WIN32_FIND_DATAA entry;
  HANDLE find;
  int ok = 1;
  if (!CreateDirectoryA(to, NULL)) return 0;
  snprintf(pattern, sizeof pattern, "%s\\*.*", from);
  find = FindFirstFileA(pattern, &entry);
  if (find == INVALID_HANDLE_VALUE) return 0;
  do {
    if (is_dot(entry.cFileName)) continue;
    snprintf(source, sizeof source, "%s\\%s", from, entry.cFileName);
    snprintf(target, sizeof target, "%s\\%s", to, entry.cFileName);
    if (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
      ok = copy_tree(source, target);
    } else {
      ok = CopyFileA(source, target, TRUE) &&
           SetFileAttributesA(target, FILE_ATTRIBUTE_NORMAL);
    }
  } while (ok && FindNextFileA(find, &entry));
  FindClose(find);
  return ok;
}

static int clear_tree(const char* folder) {
  char pattern[MAX_PATH], path[MAX_PATH];
  WIN32_FIND_DATAA entry;
  HANDLE find;
  int ok = 1;
  snprintf(pattern, sizeof pattern, "%s\\*.*", folder);
  find = FindFirstFileA(pattern, &entry);
  if (find == INVALID_HANDLE_VALUE) return 0;
  do {
    if (is_dot(entry.cFileName)) continue;
    snprintf(path, sizeof path, "%s\\%s", folder, entry.cFileName);
    if (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
      ok = clear_tree(path);
    } else {
      ok = DeleteFileA(path);
    }
  } while (ok && FindNextFileA(find, &entry));
  FindClose(find);
  return ok && RemoveDirectoryA(folder);
}

int main(int argc, char** argv) {
  if (argc != 3) {
    fputs("usage: bench-reference-win32 SOURCE DEST\n", stderr);
    return 2;
  }
  return copy_tree(argv[1], argv[2]) && clear_tree(argv[2]) ? 0 : 1;
}
