// The staged run: the package copied to a folder on the system drive before
// the installer runs, and removed after it.
#ifndef QVUPDATE_STAGING_STAGING_AREA_H_
#define QVUPDATE_STAGING_STAGING_AREA_H_

#include <cstddef>

constexpr size_t kStagingFolderCapacity = 260;

// Resolves the source folder from `argument` (the start folder when the
// argument names no reachable folder), forms the staging folder in
// `stagingFolder` (kStagingFolderCapacity bytes) and stages the package.
// Returns 0, or 1 with its cause printed.
int PrepareStagedRun(const char* argument, const char* startFolder,
                     const char* systemDriveRoot, char* stagingFolder);

// Checks the free space, creates the staging folder and copies the source
// tree into it. Returns 0, or 1 with its cause printed.
int StagePackage(const char* systemDriveRoot, const char* sourceFolder,
                 const char* stagingFolder);

// Empties and removes the staging folder; failures are only reported.
void ClearStagingFolder(const char* stagingFolder);

#endif  // QVUPDATE_STAGING_STAGING_AREA_H_
