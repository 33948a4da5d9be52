// Windows paths over host folders, as the POSIX backend sees them: drive Z:
// is the host's root, drive C: is one host folder chosen by the caller, and
// no other drive exists. Pure text functions: the host's current folder and
// drive C's host folder are passed in, so the rules are tested without
// touching the process's environment or folders.
//
// Windows spellings produced here are full and normalised: upper-case drive
// letter, backslashes, no "." or ".." components, no trailing backslash
// except at a drive root ("C:\"). ".." never climbs above a drive's root,
// as on Windows. Host spellings are absolute, with "/" only for the root.
#ifndef QVUPDATE_PLATFORM_POSIX_PATHS_H_
#define QVUPDATE_PLATFORM_POSIX_PATHS_H_

#include <cstddef>
#include <cstring>

#include "platform/windows_names.h"

namespace plat {
namespace posix {

// Capacity that holds any host or Windows path these functions produce.
constexpr size_t kMaxPathText = 4096;

// Copies `text` with its zero into `out` (`size` bytes); false when it does
// not fit.
bool CopyText(char* out, size_t size, const char* text);

// The full Windows spelling of `path`, which may be absolute ("C:\x"),
// relative to the current folder ("x", "..\x"), relative to the current
// drive's root ("\x") or drive-relative ("C:x"; the current folder when it
// is on that drive, else that drive's root). Both "\" and "/" separate.
// `currentDir` is the full Windows spelling of the current folder, or null
// when it is unknown (then only absolute paths succeed). False for an empty
// path, UNC and device paths, or when `size` is too small. Windows text is
// read in `codePage` (windows_names.h).
bool MakeFullWindowsPath(
    const char* path, const char* currentDir, char* out, size_t size,
    windows_names::CodePage codePage = windows_names::kSingleByteCodePage);

// The Windows spelling of an absolute host path: C: for `driveCHost` itself
// (C:\) and anything below it, Z: for everything else ("/" is Z:\). A folder
// that merely shares a name prefix with `driveCHost` is on Z:. False for a
// relative path or when `size` is too small.
bool HostToWindows(const char* hostPath, const char* driveCHost, char* out,
                   size_t size);

// True when `path` names a drive and a folder from its root ("C:\x",
// "z:/"): its full spelling, and so its host spelling, does not depend on
// the current folder. False for "C:x", "\x", "x" and null.
inline bool IsAbsoluteWindowsPath(const char* path) {
  return path != nullptr && windows_names::IsDriveLetter(path[0]) &&
         path[1] == ':' && windows_names::IsSeparator(path[2]);
}

// The host spelling of any Windows `path` as the program passes it, with
// `hostCwd` the host's current folder (null when unknown, when only an
// absolute path converts). Z: maps onto "/", C: onto `driveCHost` (an
// absolute host folder; null when drive C: is not mapped). False for any
// other drive, or when `size` is too small.
bool MapToHost(
    const char* path, const char* hostCwd, const char* driveCHost, char* out,
    size_t size,
    windows_names::CodePage codePage = windows_names::kSingleByteCodePage);

// True when `name`, which holds no separator, continues a folder's path as
// one more component: anything but "." and "..". The empty name stands for
// the folder itself.
inline bool JoinsAsName(const char* name) {
  return !(name[0] == '.' &&
           (name[1] == '\0' || (name[1] == '.' && name[2] == '\0')));
}

// Lexically normalised absolute host path ("//", "." and ".." folded, no
// trailing slash). False for a relative path or when `size` is too small.
bool NormalizeHostPath(const char* hostPath, char* out, size_t size);

}  // namespace posix
}  // namespace plat

#endif  // QVUPDATE_PLATFORM_POSIX_PATHS_H_
