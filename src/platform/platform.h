// The operating-system operations the program relies on, with Windows
// results and narrow paths in Windows spelling. One backend is compiled in:
// platform-win32.cc calls kernel32; platform-posix.cc stands in for it on
// other hosts and gives the same results over host folders.
//
// Return values follow the kernel32 calls each function stands for, so the
// code above this layer is written once, in Windows terms.
//
// Callers never pass a null pointer, save a null buffer of size 0 where
// the Windows call allows one (GetSystemDir, GetCurrentDir, GetEnvVar) and
// the null that FindEnd and CloseFile ignore. Neither backend checks for
// others, so a native test cannot pass code that would crash on Windows.
#ifndef QVUPDATE_PLATFORM_PLATFORM_H_
#define QVUPDATE_PLATFORM_PLATFORM_H_

#include <cstddef>
#include <cstdint>

namespace plat {

// Attribute bits of a listed entry.
constexpr uint32_t kAttrReadOnly = 0x1;
constexpr uint32_t kAttrHidden = 0x2;
constexpr uint32_t kAttrDirectory = 0x10;
constexpr uint32_t kAttrArchive = 0x20;
constexpr uint32_t kAttrNormal = 0x80;
constexpr uint32_t kAttrReparsePoint = 0x400;

// Largest path the listing's entry name may hold, with its terminating zero.
constexpr size_t kMaxPath = 260;

// Writes bytes to standard output at once, with no translation and no
// buffering.
void WriteStdout(const char* data, size_t size);

// GetSystemDirectoryA: characters copied (without the zero), the size needed
// (with the zero) when `size` is too small, 0 on failure.
uint32_t GetSystemDir(char* buffer, uint32_t size);

// GetCurrentDirectoryA: characters copied, or the size needed (with the
// zero) when `size` is too small, or 0 on failure.
uint32_t GetCurrentDir(uint32_t size, char* buffer);

// SetCurrentDirectoryA.
bool SetCurrentDir(const char* path);

// GetDiskFreeSpaceA on a drive root such as "C:\".
bool GetDiskFree(const char* root, uint32_t* sectorsPerCluster,
                 uint32_t* bytesPerSector, uint32_t* freeClusters,
                 uint32_t* totalClusters);

// CreateDirectoryA: one folder; false when it exists. A trailing backslash
// is accepted.
bool CreateDir(const char* path);

// RemoveDirectoryA: an empty folder only; false also for the current folder.
// A trailing backslash is accepted. A link to a folder is removed itself.
bool RemoveDir(const char* path);

// FindFirstFileA / FindNextFileA / FindClose.
struct FindData {
  uint32_t attributes;
  char name[kMaxPath];
};
struct Listing;
// The two reasons a listing gives that are no fault: nothing matches the
// pattern (ERROR_FILE_NOT_FOUND), and every entry has been listed
// (ERROR_NO_MORE_FILES).
constexpr uint32_t kErrorFileNotFound = 2;
constexpr uint32_t kErrorNoMoreFiles = 18;
// `pattern` ends in "*.*". Returns null when the listing cannot be started,
// with GetLastError's code in `*error`.
Listing* FindFirst(const char* pattern, FindData* entry, uint32_t* error);
// False when no entry follows, with GetLastError's code in `*error`.
bool FindNext(Listing* listing, FindData* entry, uint32_t* error);
void FindEnd(Listing* listing);

// CopyFileA(from, to, FALSE): replaces an existing destination unless it is
// read-only; the copy keeps the source's read-only mark.
bool CopyFileOver(const char* from, const char* to);

// SetFileAttributesA(path, FILE_ATTRIBUTE_NORMAL). Result ignored by callers.
void SetNormalAttribute(const char* path);

// DeleteFileA: fails on a read-only file.
bool DeleteFilePath(const char* path);

// Byte-level files. Text rules (line ends, Ctrl-Z) are the caller's.
struct File;
// An existing file, for reading. Null when it cannot be opened.
File* OpenForRead(const char* path);
// For reading and appending, as the C runtime's "a+" opens it: created when
// missing, other processes may read and write it meanwhile. Null on failure.
File* OpenForAppend(const char* path);
// Bytes read into `buffer`: 0 at the end, -1 on error.
int32_t ReadFrom(File* file, void* buffer, uint32_t size);
bool GetFileLength(File* file, uint64_t* length);
// Reads `size` bytes at `offset`; true only when all were read.
bool ReadAt(File* file, uint64_t offset, void* buffer, uint32_t size);
// Cuts the file to `length` bytes.
bool TruncateTo(File* file, uint64_t length);
// Writes all bytes at the end of the file as one write, wherever other
// writers have moved the end, so that appends from several processes never
// mix or overwrite each other.
bool AppendTo(File* file, const void* data, uint32_t size);
void CloseFile(File* file);

// GetVersionExA on an OSVERSIONINFOA record.
struct VersionInfo {
  uint32_t platformId;
  uint32_t majorVersion;
  uint32_t minorVersion;
};
bool QueryVersion(VersionInfo* info);

// Runs `command` through the system's command interpreter in the current
// folder, waits without a time limit and returns its exit status; returns
// the system error code when it cannot be started or its status cannot be
// read. On Windows: CreateProcessA(no application name, cmd /d /c
// "<command>" (command_line.h), ..., inherit nothing, flags 0, own
// environment and folder). A command longer than kMaxCommandLength is never
// run: ERROR_BAD_LENGTH (24).
uint32_t RunProcess(const char* command);

// GetLocalTime.
struct LocalTime {
  uint16_t year;
  uint16_t month;
  uint16_t day;
  uint16_t hour;
  uint16_t minute;
  uint16_t second;
};
void GetLocalTimeNow(LocalTime* time);

// GetEnvironmentVariableA (name compared without regard to case): characters
// copied, the size needed (with the zero) when `size` is too small, 0 when
// the variable is missing or empty.
uint32_t GetEnvVar(const char* name, char* buffer, uint32_t size);

// GetLastError, read right after a call above that failed: the Windows
// system error code of that failure. Only the tests ask for it.
uint32_t LastErrorCode();

}  // namespace plat

#endif  // QVUPDATE_PLATFORM_PLATFORM_H_
