// Which folder holds the lock files, and which folders the lock refuses.
#include "device/DeviceLock.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "LastErrorText.h"
#include "zqDeviceManager.h"

namespace {

namespace fs = std::filesystem;
using ::testing::AllOf;
using ::testing::HasSubstr;
using zq::DeviceLock;

// Walks the order of preference: a chosen folder wins over the runtime one, an empty or null
// choice falls through, and a runtime path that is missing or relative leads to a folder under the
// base. Only that last one is flagged perUser.
TEST(LockFolderChoice, ChosenThenRuntimeThenAFolderOfTheUsersOwn) {
  struct Case {
    const char* chosen;
    const char* runtime;
    std::string path;
    bool perUser;
  };
  // The effective uid is part of the name, so uid 1000 gets /base/zqDeviceManager-1000.
  const std::string own = "/base/zqDeviceManager-" + std::to_string(geteuid());
  const Case cases[] = {
      {"/shared", "/run/user/7", "/shared", false},
      {"", "/run/user/7", "/run/user/7", false},
      {nullptr, "run/user/7", own, true},  // relative: invalid
      {nullptr, nullptr, own, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    const DeviceLock::Folder folder = DeviceLock::folderFor(c.chosen, c.runtime, "/base");
    EXPECT_EQ(folder.path, c.path);
    EXPECT_EQ(folder.perUser, c.perUser);
  }
}

// lstat describes a symbolic link itself rather than its target. The mask drops the file type
// bits, and a path that can't be read gives 0, which matches neither 0700 nor 0666.
mode_t modeOf(const fs::path& path) {
  struct stat status {};
  return lstat(path.c_str(), &status) == 0 ? status.st_mode & 07777 : 0;
}

class LockFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    base_ = fs::temp_directory_path() / ("zq-lock-folder-" + std::to_string(getpid()));
    fs::create_directories(base_);
    // The folder is only named here, not created, because the tests depend on who makes it and
    // how.
    folder_ = base_ / "own";
  }
  void TearDown() override {
    // The folder is set on the class, not on one lock, so it is put back before the directory goes
    // and the next test starts without it.
    DeviceLock::setFolder({});
    fs::remove_all(base_);
  }

  fs::path base_, folder_;
};

TEST_F(LockFolder, FolderOfTheUsersOwnIsMadePrivateOnDemandAndFileSharable) {
  DeviceLock::setFolder({folder_, true});
  DeviceLock lock("QD000001");
  EXPECT_FALSE(lock.isHeld());
  EXPECT_FALSE(fs::exists(folder_)) << "a probe made the folder";

  // With this mask a file created as 0666 would end up 0644, so the mode check below proves that
  // the lock file stays writable for other users regardless of the mask. The mask belongs to the
  // whole process and is restored before an assertion can leave the test.
  const mode_t previousMask = umask(022);
  const ZQResult acquired = lock.acquire();
  umask(previousMask);
  ASSERT_EQ(acquired, ZQ_OK) << lastErrorText();
  EXPECT_EQ(modeOf(folder_), 0700u);
  EXPECT_EQ(modeOf(lock.path()), 0666u);
  EXPECT_TRUE(lock.isHeld());
  lock.release();
  EXPECT_FALSE(lock.isHeld());
  EXPECT_EQ(lock.acquire(), ZQ_OK) << lastErrorText();  // the file left behind serves again
}

enum class Runner { Anyone, Root, NotRoot };

struct Unusable {
  const char* name;
  bool perUser;
  void (*make)(const fs::path& base, const fs::path& folder);
  const char* cause;
  Runner runner = Runner::Anyone;
};

// GoogleTest finds this by argument lookup and prints the case name instead of the raw bytes of
// the struct.
void PrintTo(const Unusable& unusable, std::ostream* out) { *out << unusable.name; }

class UnusableLockFolder : public LockFolder, public ::testing::WithParamInterface<Unusable> {};

TEST_P(UnusableLockFolder, RefusesTheOpenNamingFolderAndCause) {
  const Unusable& unusable = GetParam();
  if (unusable.runner == Runner::Root && geteuid() != 0) {
    GTEST_SKIP() << "only root can give a folder to another user";
  }
  if (unusable.runner == Runner::NotRoot && geteuid() == 0) {
    GTEST_SKIP() << "root passes permission checks; DeviceInUseByAnotherUser covers it";
  }
  unusable.make(base_, folder_);
  DeviceLock::setFolder({folder_, unusable.perUser});
  DeviceLock lock("QD000001");

  EXPECT_EQ(lock.acquire(), ZQ_ERR_DEVICE_OPEN_FAILED);
  // The message must carry both the path and the cause, so a refusal for a different reason fails
  // the case.
  EXPECT_THAT(lastErrorText(), AllOf(HasSubstr(folder_.string()), HasSubstr(unusable.cause)));
  EXPECT_FALSE(lock.isHeld());
  // When the folder is really a file, the lock path runs through a non-directory, which exists()
  // reports as false rather than throwing.
  EXPECT_FALSE(fs::exists(lock.path())) << "the lock file was made anyway";
}

void makeFile(const fs::path&, const fs::path& folder) { std::ofstream(folder) << "file\n"; }

// Creation is subject to the umask, so chmod sets the exact mode. Under 022, a requested 0770
// would otherwise become 0750 and the group-writable case would lose its point.
void makeFolder(const fs::path& folder, mode_t mode) {
  fs::create_directory(folder);
  chmod(folder.c_str(), mode);
}

INSTANTIATE_TEST_SUITE_P(
    LockFolder, UnusableLockFolder,
    ::testing::Values(
        Unusable{"ChosenFolderIsAFile", false, makeFile, "Not a directory"},
        Unusable{"OwnFolderIsAFile", true, makeFile, "Not a directory"},
        Unusable{"OwnFolderIsASymlink", true,
                 [](const fs::path& base, const fs::path& folder) {
                   // The target is a private folder that would pass by itself, which leaves the
                   // link as the only reason to refuse.
                   makeFolder(base / "real", 0700);
                   fs::create_directory_symlink(base / "real", folder);
                 },
                 "it is a symbolic link"},
        Unusable{"OwnFolderIsGroupWritable", true,
                 [](const fs::path&, const fs::path& folder) { makeFolder(folder, 0770); },
                 "other users may write to it (mode 0770)"},
        Unusable{"OwnFolderBelongsToAnotherUser", true,
                 [](const fs::path&, const fs::path& folder) {
                   // Mode 0700 rules out the write-permission cause, so only the owner can be at
                   // fault.
                   makeFolder(folder, 0700);
                   ASSERT_EQ(chown(folder.c_str(), 65534, 65534), 0);
                 },
                 "it belongs to uid 65534", Runner::Root},
        Unusable{"ChosenFolderIsNotWritable", false,
                 [](const fs::path&, const fs::path& folder) { makeFolder(folder, 0500); },
                 "Permission denied", Runner::NotRoot}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
