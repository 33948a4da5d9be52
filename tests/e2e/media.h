// A CD for the table: an ISO 9660 image of a package folder, mounted
// read-only with fuseiso; under Wine also drive D: of the prefix, of type
// cdrom.
#ifndef QVUPDATE_TESTS_E2E_MEDIA_H_
#define QVUPDATE_TESTS_E2E_MEDIA_H_

#include <string>

#include "harness.h"

namespace e2e {

class CdMedium {
 public:
  // Pressed from `source` inside `folder`, which it owns: names as they are
  // in `source`, Rock Ridge modes 0444 for files (0555 for programs) and
  // 0555 for folders. When the machine cannot mount it, mounted() is false
  // and why() says so.
  CdMedium(Target& target, const std::string& source,
           const std::string& folder);
  // The drive goes, the image is unmounted, then its folder is removed
  // without crossing into any other file system.
  ~CdMedium();
  CdMedium(const CdMedium&) = delete;
  CdMedium& operator=(const CdMedium&) = delete;

  bool mounted() const { return mounted_; }
  const std::string& why() const { return why_; }
  // The host folder of the CD's root.
  const std::string& root() const { return mountPoint_; }

 private:
  bool IsMountPoint() const;

  Target& target_;
  std::string folder_, mountPoint_, why_;
  std::string savedDriveLink_;
  bool mounted_ = false;
  bool driveSet_ = false;
};

}  // namespace e2e

#endif  // QVUPDATE_TESTS_E2E_MEDIA_H_
