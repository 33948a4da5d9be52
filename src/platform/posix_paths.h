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

#include "platform/windows_names.h"

namespace plat {
namespace posix_paths {

// Capacity that holds any host or Windows path these functions produce.
constexpr size_t kMaxPathText = 4096;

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

// The host spelling of an absolute Windows path (normalised first). Z: maps
// onto "/", C: onto `driveCHost` (an absolute host folder; null when drive
// C: is not mapped). Letters are compared without regard to case. False for
// any other drive, a relative path, or when `size` is too small.
bool WindowsToHost(
    const char* path, const char* driveCHost, char* out, size_t size,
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
bool IsAbsoluteWindowsPath(const char* path);

// The host spelling of any Windows `path` as the program passes it, with
// `hostCwd` the host's current folder (null when unknown).
bool MapToHost(
    const char* path, const char* hostCwd, const char* driveCHost, char* out,
    size_t size,
    windows_names::CodePage codePage = windows_names::kSingleByteCodePage);

// Lexically normalised absolute host path ("//", "." and ".." folded, no
// trailing slash). False for a relative path or when `size` is too small.
bool NormalizeHostPath(const char* hostPath, char* out, size_t size);

}  // namespace posix_paths
}  // namespace plat

#endif  // QVUPDATE_PLATFORM_POSIX_PATHS_H_
