// The POSIX backend on real folders: the fixture and helpers its tests
// share. Drive C: is a fresh temporary folder; Z: paths name temporary
// folders next to it.
#ifndef QVUPDATE_TESTS_UNIT_POSIX_TEST_FIXTURE_H_
#define QVUPDATE_TESTS_UNIT_POSIX_TEST_FIXTURE_H_

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>

#include "platform/platform.h"
#include "test_support.h"

namespace posixtest {

// Drive Z: spellings of host paths.
inline std::string ZPath(const std::string& host) {
  return testsupport::WindowsPath(host);
}

using testsupport::ModeOf;

inline std::map<std::string, uint32_t> List(const std::string& pattern) {
  std::map<std::string, uint32_t> entries;
  plat::FindData entry;
  uint32_t error = 0;
  plat::Listing* listing = plat::FindFirst(pattern.c_str(), &entry, &error);
  if (listing == nullptr) return entries;
  do {
    EXPECT_EQ(entries.count(entry.name), 0u) << entry.name;
    entries[entry.name] = entry.attributes;
  } while (plat::FindNext(listing, &entry, &error));
  EXPECT_EQ(error, plat::kErrorNoMoreFiles);
  EXPECT_FALSE(plat::FindNext(listing, &entry, &error));  // stays at the end
  EXPECT_EQ(error, plat::kErrorNoMoreFiles);
  plat::FindEnd(listing);
  return entries;
}

// The status of a command that ran to its end.
inline uint32_t RunLine(const std::string& command) {
  uint32_t status = 0;
  EXPECT_TRUE(plat::RunProcess(command.c_str(), &status)) << command;
  return status;
}

class PlatformPosixTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(getcwd(savedCwd_, sizeof savedCwd_), nullptr);
    char pattern[] = "/tmp/qvplatform.XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    char real[PATH_MAX];
    ASSERT_NE(realpath(pattern, real), nullptr);
    root_ = real;
    driveC_ = root_ + "/drive_c";
    zDir_ = root_ + "/z";
    ASSERT_EQ(mkdir(driveC_.c_str(), 0777), 0);
    ASSERT_EQ(mkdir(zDir_.c_str(), 0777), 0);
    driveCEnv_.reset(
        new testsupport::ScopedEnv("QVUPDATE_DRIVE_C", driveC_.c_str()));
  }

  void TearDown() override {
    EXPECT_EQ(chdir(savedCwd_), 0);
    driveCEnv_.reset();
    EXPECT_TRUE(testsupport::RemoveTree(root_));
  }

  std::string CurrentDir() {
    char buffer[plat::kMaxPath + 1] = {};
    uint32_t n = plat::GetCurrentDir(sizeof buffer, buffer);
    return n == 0 || n >= sizeof buffer ? "(failed)" : std::string(buffer, n);
  }

  char savedCwd_[PATH_MAX];
  std::string root_;
  std::string driveC_;
  std::string zDir_;
  std::unique_ptr<testsupport::ScopedEnv> driveCEnv_;
};

}  // namespace posixtest

#endif  // QVUPDATE_TESTS_UNIT_POSIX_TEST_FIXTURE_H_
