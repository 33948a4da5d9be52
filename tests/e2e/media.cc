/*
 * Builds an ISO image of a folder with xorriso, mounts it through fuseiso and, under Wine, points
 * the prefix's d: link at the mount. A constructor step that fails leaves its reason in why_ and
 * mounted_ false. The destructor goes by driveSet_ and by a fresh look at the mount point, not by
 * mounted_, so a set-up that failed half way is undone too.
 */
#include "media.h"

#include <sys/stat.h>

#include <filesystem>
#include <system_error>

namespace fs = std::filesystem;

namespace e2e {
namespace {

constexpr char kDrivesKey[] = "HKLM\\Software\\Wine\\Drives";

std::string Reason(const std::string& what, const Outcome& o) {
  return what + " (status " + std::to_string(o.status) + "): " + o.err + o.out;
}

}  // namespace

CdMedium::CdMedium(Target& target, const std::string& source,
                   const std::string& folder)
    : target_(target), folder_(folder), mountPoint_(folder + "/cd") {
  MakeDirs(mountPoint_);
  std::string image = folder_ + "/package.iso";
  // -r: Rock Ridge with every write bit cleared, as on a pressed disc.
  Outcome made = target_.RunTool(
      {"xorriso", "-as", "mkisofs", "-quiet", "-r", "-o", image, source});
  if (made.status != 0 || !Exists(image)) {
    why_ = Reason("xorriso could not build the image", made);
    return;
  }
  Outcome mount = target_.RunTool({"fuseiso", image, mountPoint_});
  if (mount.status != 0 || !IsMountPoint()) {
    why_ = Reason("this machine refuses a FUSE mount", mount);
    return;
  }
  mounted_ = true;
  if (!target_.isWine()) return;
  std::string link = target_.prefix() + "/dosdevices/d:";
  std::error_code ec;
  // Empty when there was no d: link to read; the destructor then puts none back.
  savedDriveLink_ = fs::read_symlink(link, ec).string();
  fs::remove(link, ec);
  fs::create_symlink(mountPoint_, link, ec);
  Outcome typed = target_.RunTool(
      {"wine", "reg", "add", kDrivesKey, "/v", "d:", "/d", "cdrom", "/f"});
  // Set before the check below, so that the destructor restores the link even when this step
  // failed.
  driveSet_ = true;
  // ec holds the result of create_symlink alone, since each call overwrites it: an absent old link
  // is no failure.
  if (ec || typed.status != 0) {
    mounted_ = false;
    why_ = Reason("drive D: could not be set up", typed);
  }
}

CdMedium::~CdMedium() {
  if (driveSet_) {
    target_.RunTool({"wine", "reg", "delete", kDrivesKey, "/v", "d:", "/f"});
    std::string link = target_.prefix() + "/dosdevices/d:";
    std::error_code ec;
    fs::remove(link, ec);
    if (!savedDriveLink_.empty()) fs::create_symlink(savedDriveLink_, link, ec);
  }
  if (IsMountPoint()) target_.RunTool({"fusermount", "-u", mountPoint_});
  // Still busy: -z detaches the mount now and finishes once its last user is gone.
  if (IsMountPoint()) target_.RunTool({"fusermount", "-u", "-z", mountPoint_});
  // Still mounted: left as it is rather than removed through.
  if (IsMountPoint()) return;
  target_.RunTool({"rm", "-rf", "--one-file-system", folder_});
}

// A mounted file system has a device number of its own, so the two differ only while something is
// mounted there.
bool CdMedium::IsMountPoint() const {
  struct stat self, parent;
  return stat(mountPoint_.c_str(), &self) == 0 &&
         stat(folder_.c_str(), &parent) == 0 && self.st_dev != parent.st_dev;
}

}  // namespace e2e
