// The operating-system operations the program relies on, with Windows
// results and narrow paths in Windows spelling. One backend is compiled in:
// platform_win32.cc calls kernel32; the files of posix/ stand in for it on
// other hosts and give the same results over host folders.
//
// Return values follow the kernel32 calls each function stands for, so the
// code above this layer is written once, in Windows terms.
//
// Callers never pass a null pointer, save a null buffer of size 0 where
// the Windows call allows one (GetSystemDir, GetCurrentDir, GetEnvVar) and
// the null that FindEnd and CloseFile ignore. Neither backend checks for
// others, so a native test cannot pass code that would crash on Windows.
//
// The program runs on one thread, and so does every call into this layer:
// the stand-in keeps what it remembers between calls in plain file-static
// state, with no locks. Only the console's handler of Ctrl+C and
// Ctrl+Break runs on a thread of its own, and sets the stop flag alone.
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

// The path limit of the narrow calls: they refuse a path of kMaxPath
// characters or more, so kMaxPath bytes hold any path they take, with its
// zero. The one source of that limit: a listed name, the staging folder
// and the walk's paths are sized from it.
constexpr size_t kMaxPath = 260;

// SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX), added to
// the mode the process was started with: a drive without its medium, or a
// file that cannot be opened, fails the call instead of showing a box that
// waits for a click. The first call of a run; RunProcess puts the
// started-with mode back while it starts the command.
void FailErrorsWithoutBoxes();

// GetACP: the ANSI code page of narrow paths and names, for the rules of
// windows_names.h. The stand-in's is QVUPDATE_CODEPAGE (decimal), 1252 when
// it is unset or no number.
uint32_t AnsiCodePage();

// Writes bytes to standard output at once, with no translation and no
// buffering.
void WriteStdout(const char* data, size_t size);

// True when standard output is a console whose cursor is not at the start
// of a line (GetConsoleScreenBufferInfo), as another program's output
// without a line end leaves it; false for a file or a pipe, and when the
// cursor cannot be read. The stand-in has no cursor to read: always false.
bool StdoutMidLine();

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
// The other Windows system error codes the backends report, each checked
// against the system's own in platform_win32.cc. kErrorLockViolation is
// with LockByte below. kErrorInvalidFunction is what a failure that comes
// back without a code stands for.
constexpr uint32_t kErrorInvalidFunction = 1;
constexpr uint32_t kErrorPathNotFound = 3;
constexpr uint32_t kErrorAccessDenied = 5;
constexpr uint32_t kErrorNotEnoughMemory = 8;
constexpr uint32_t kErrorNotReady = 21;
constexpr uint32_t kErrorCrc = 23;
constexpr uint32_t kErrorBadLength = 24;
constexpr uint32_t kErrorGenFailure = 31;
constexpr uint32_t kErrorSharingViolation = 32;
constexpr uint32_t kErrorHandleDiskFull = 39;
constexpr uint32_t kErrorFileExists = 80;
constexpr uint32_t kErrorInvalidParameter = 87;
constexpr uint32_t kErrorDiskFull = 112;
constexpr uint32_t kErrorInvalidName = 123;
constexpr uint32_t kErrorDirNotEmpty = 145;
constexpr uint32_t kErrorAlreadyExists = 183;
constexpr uint32_t kErrorBadExeFormat = 193;
constexpr uint32_t kErrorFilenameExcedRange = 206;
constexpr uint32_t kErrorDirectory = 267;
constexpr uint32_t kErrorRequestAborted = 1235;
// `pattern` ends in "*.*". Returns null when the listing cannot be started,
// with GetLastError's code in `*error`.
Listing* FindFirst(const char* pattern, FindData* entry, uint32_t* error);
// False when no entry follows, with GetLastError's code in `*error`.
bool FindNext(Listing* listing, FindData* entry, uint32_t* error);
void FindEnd(Listing* listing);

// CopyFileExA(from, to, no progress routine, the stop flag as the cancel
// flag, COPY_FILE_FAIL_IF_EXISTS): never replaces. A destination that
// exists, in any case and of any kind, fails the copy with
// kErrorFileExists. A Ctrl+C or Ctrl+Break (StopRequested) ends a copy
// under way within a moment with kErrorRequestAborted, and no copy is
// left. The copy keeps the source's read-only mark. The stand-in reads the
// stop between the chunks it copies.
bool CopyToNewFile(const char* from, const char* to);

// SetFileAttributesA(path, FILE_ATTRIBUTE_NORMAL). Result ignored by callers.
void SetNormalAttribute(const char* path);

// DeleteFileA: fails on a read-only file.
bool DeleteFilePath(const char* path);

// What names one file or folder whatever the path: its volume (the serial
// number) and its index there, as GetFileInformationByHandle reports them.
struct FileId {
  uint64_t volume;
  uint64_t index;
};
inline bool SameFileId(const FileId& a, const FileId& b) {
  return a.volume == b.volume && a.index == b.index;
}

// CreateFileA(path, FILE_READ_ATTRIBUTES, share all, OPEN_EXISTING,
// FILE_FLAG_BACKUP_SEMANTICS, plus FILE_FLAG_OPEN_REPARSE_POINT unless
// `followLink`) and GetFileInformationByHandle, read when called: the
// identity of the entry `path` names, and its attributes as the result (an
// entry always has one); 0 when it cannot be opened or read. Without
// `followLink` a link or junction is read itself, with kAttrReparsePoint
// set, and `path` must not end with a backslash, which would lead through
// it.
uint32_t GetFileId(const char* path, bool followLink, FileId* id);

// CreateDirectoryA with a security descriptor that grants full access to
// BUILTIN\Administrators, SYSTEM and the user the process runs as, and
// nothing to anyone else, its ACEs inherited by files and folders: false,
// with nothing created, when the descriptor cannot be built (the process
// token cannot be read), and as CreateDir otherwise. The stand-in makes
// the folder 0700 whatever the umask.
bool CreateProtectedDir(const char* path);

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
// writers have moved the end. Appenders that may run at once take turns
// with LockByte, or their writes can mix. False when not all bytes were
// written; some of them may have been.
bool AppendTo(File* file, const void* data, uint32_t size);
// LockFile / UnlockFile on the one byte at `offset` of a file open for
// appending, which may lie beyond its end; readers and writers that take
// no lock are not held up. Never waits: false with GetLastError's code in
// `*error`, kErrorLockViolation when another open file holds the byte.
constexpr uint32_t kErrorLockViolation = 33;
bool LockByte(File* file, uint64_t offset, uint32_t* error);
bool UnlockByte(File* file, uint64_t offset);
void CloseFile(File* file);

// A folder made and held in one step, so that its name can lead to no
// other folder in between: NtCreateFile(FILE_LIST_DIRECTORY |
// FILE_READ_ATTRIBUTES | SYNCHRONIZE, `path`, CreateProtectedDir's
// descriptor, FILE_SHARE_READ | FILE_SHARE_WRITE, FILE_CREATE,
// FILE_DIRECTORY_FILE) and GetFileInformationByHandle. The handle keeps
// anyone from renaming, moving or removing the folder until CloseFile
// (RemoveDir of it fails with kErrorSharingViolation, the run's own
// included), while its content can be changed as before; `id` gets the
// identity of the folder held. Null when it exists (kErrorAlreadyExists),
// cannot be made, or the descriptor cannot be built; a folder made whose
// identity cannot be read is left, unheld. `path` is a full path from a
// drive root, with backslashes and no name that ends in a dot or a space;
// a trailing backslash is accepted.
//
// The stand-in, which has no sharing modes, makes the folder 0700 and
// holds it open, refuses RemoveDir of it as Windows does, and refuses to
// make it (kErrorAccessDenied, nothing made) in a folder that lets other
// users rename its entries: writable by group or others without the
// sticky bit. There a hold could not keep the name on the folder.
File* CreateHeldFolder(const char* path, FileId* id);

// An existing folder, held as CreateHeldFolder holds one, but only when it
// is a folder itself, no link, whose owner is BUILTIN\Administrators,
// SYSTEM or the user the process runs as: CreateFileA(path, READ_CONTROL |
// FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE, OPEN_EXISTING,
// FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT),
// GetFileInformationByHandle and GetKernelObjectSecurity. Null otherwise
// (kErrorAccessDenied for another owner). The stand-in: owned by the
// effective user or root, and writable by neither group nor others.
File* HoldOwnedFolder(const char* path);

// OpenForAppend of `path`, an entry of the folder `folder` holds (from
// HoldOwnedFolder), used only when it is a plain file with one link:
// GetFileInformationByHandle's nNumberOfLinks 1, no directory or reparse
// point (opened with FILE_FLAG_OPEN_REPARSE_POINT). Null otherwise
// (kErrorAccessDenied), a file it made left in place. The stand-in opens
// the last name of `path` relative to `folder`, in any case, with
// O_NOFOLLOW, and checks st_nlink.
File* OpenForAppendIn(File* folder, const char* path);

// GetVersionExA on an OSVERSIONINFOA record.
struct VersionInfo {
  uint32_t platformId;
  uint32_t majorVersion;
  uint32_t minorVersion;
};
bool QueryVersion(VersionInfo* info);

// Runs `command` through the system's command interpreter in the current
// folder and waits without a time limit. True when it ran to its end, with
// its exit status in `*status`; false when it cannot be started or its
// status cannot be read, with the system error code in `*status`, which a
// failing system may leave 0. On Windows: CreateProcessA(the system
// directory's cmd.exe, cmd /d /c "<command>" (command_line.h), ..., inherit
// nothing, creation flags 0, own environment and folder), with the error
// mode the process was started with set just around it. A command longer
// than kMaxCommandLength is never run: kErrorBadLength.
// Meanwhile it notes every process that cmd starts, directly or through
// others, for DescendantsEnded: on Windows it lists the processes
// (NtQuerySystemInformation) every kDescendantPollMilliseconds while cmd
// runs and once after, takes as a descendant each one whose parent is cmd
// or a descendant and that was created after that parent, and opens it
// (SYNCHRONIZE) when it first sees it, so that its id is not reused. A
// process whose parent ended before it was seen is missed, and so is one
// handed to a service. The stand-in makes itself a child subreaper, so
// that every descendant is its own to wait for.
bool RunProcess(const char* command, uint32_t* status);
constexpr uint32_t kDescendantPollMilliseconds = 20;

// True once no descendant of the last RunProcess runs, waiting at most
// `milliseconds` for that (0: one look), and looking for new ones
// meanwhile.
bool DescendantsEnded(uint32_t milliseconds);

// Console control events (SetConsoleCtrlHandler): from this call on,
// Ctrl+C and Ctrl+Break only note a request to stop, which
// StopRequested reads, and a log-off is ignored; a closed console window
// and a shutdown end the process as the system decides. The stand-in takes
// SIGINT for Ctrl+C and SIGQUIT for Ctrl+Break, and leaves SIGHUP and
// SIGTERM at their defaults. RunProcess starts its command with Ctrl+C
// ignored, which the command's own children inherit.
void HandleConsoleEvents();
// True once Ctrl+C or Ctrl+Break came after HandleConsoleEvents.
bool StopRequested();

// RegQueryValueExA of PendingFileRenameOperations (HKLM
// SYSTEM\CurrentControlSet\Control\Session Manager), read whole when
// called: pairs of zero-terminated texts, a source ("\??\C:\...") then its
// destination (empty for a deletion), as `*length` bytes at `*list`, which
// stay valid until the next call. False, with nothing listed, when no
// renames are queued or the value cannot be read. The stand-in reads the
// host file QVUPDATE_PENDING_RENAMES names.
bool ReadPendingRenames(const char** list, uint32_t* length);

// MoveFileExA(path, NULL, MOVEFILE_DELAY_UNTIL_REBOOT): the file, or the
// empty folder, is deleted at the next restart, after the renames queued
// before. The stand-in appends the pair to the file of ReadPendingRenames,
// and fails with kErrorAccessDenied when none is named.
bool DeleteAtRestart(const char* path);

// How long to wait for the installer's programs once it has ended:
// `standard`. The stand-in's tests shorten it with
// QVUPDATE_PROGRAM_WAIT_MS (decimal milliseconds).
uint32_t ProgramWaitMilliseconds(uint32_t standard);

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

// GetTickCount: milliseconds since the system started, wrapping after
// 2^32, so only differences mean anything.
uint32_t GetTickCountNow();

// Sleep.
void SleepFor(uint32_t milliseconds);

// GetEnvironmentVariableA (name compared without regard to case): characters
// copied, the size needed (with the zero) when `size` is too small, 0 when
// the variable is missing or empty.
uint32_t GetEnvVar(const char* name, char* buffer, uint32_t size);

// GetLastError, read right after a call above that failed: the Windows
// system error code of that failure. Only the tests ask for it.
uint32_t LastErrorCode();

}  // namespace plat

#endif  // QVUPDATE_PLATFORM_PLATFORM_H_
