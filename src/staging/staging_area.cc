// Placeholder until the staged run lands.
#include "staging/staging_area.h"

#include "console.h"

int PrepareStagedRun(const char*, const char*, const char*, char*) {
  PrintLine("Unable to create temporary directory!");
  return 1;
}
int StagePackage(const char*, const char*, const char*) { return 1; }
void ClearStagingFolder(const char*) {}
