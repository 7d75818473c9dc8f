// A device held open by a second real process (zq_hold_device) is in use here,
// whoever runs that process, and names planted under the lock file's name
// neither stall nor fool the device list and the open.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "HeldDevice.h"
#include "LastErrorText.h"
#include "zqDeviceManager.h"
#include "zqDeviceManagerTestControl.h"

namespace {

using ::testing::AllOf;
using ::testing::HasSubstr;
using varnholt::testing::HeldDevice;
using varnholt::testing::inUseSeenElsewhere;
namespace fs = std::filesystem;

std::string readText(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

class DeviceInUse : public ::testing::Test {
 protected:
  void SetUp() override {
    zqtest::reset();
    lockDirectory =
        std::filesystem::temp_directory_path() / ("zq-in-use-" + std::to_string(getpid()));
    zqtest::setDeviceLockDirectory(lockDirectory);
    ASSERT_EQ(managerInit(&manager), 0);
    ASSERT_EQ(managerGetDevice(&device, 1, "QD000001", 0, '*'), 0);
    ASSERT_EQ(compFind(device, "InterfaceLayout", &layout, 0, 1), 0);
  }
  void TearDown() override {
    zqtest::reset();
    std::filesystem::remove_all(lockDirectory);
  }

  int32_t inUse() {
    int32_t value = -1;
    uint64_t size = sizeof value;
    EXPECT_EQ(deviceGetInfo(device, 1, &value, &size), 0);
    return value;
  }

  bool layoutWritable() {
    int32_t flags = 0;
    EXPECT_EQ(compGetFlags(layout, &flags), 0);
    return (flags & ZQ_FLAG_WRITABLE) != 0;
  }

  std::string lockDirectory;
  ZQHandle manager = -1, device = -1, layout = -1;
};

TEST_F(DeviceInUse, SecondProcessHoldsTheDeviceUntilItEnds) {
  EXPECT_EQ(inUse(), 0);
  HeldDevice holder("QD000001", lockDirectory);
  ASSERT_TRUE(holder.holds());

  EXPECT_NE(inUse(), 0);
  EXPECT_FALSE(layoutWritable());
  ZQHandle driver = -1;
  EXPECT_EQ(deviceOpen(device, &driver), ZQ_ERR_DEVICE_BUSY);
  EXPECT_EQ(driver, -1);
  int32_t code = 0;
  char text[512] = {};
  uint64_t size = sizeof text;
  ASSERT_EQ(errorGetLast(&code, text, &size), 0);
  EXPECT_EQ(code, ZQ_ERR_DEVICE_BUSY);
  EXPECT_THAT(text, AllOf(HasSubstr("QD000001"), HasSubstr("in use by another process")));

  EXPECT_EQ(holder.release(), 0);
  EXPECT_EQ(inUse(), 0);
  EXPECT_TRUE(layoutWritable());
  EXPECT_EQ(deviceOpen(device, &driver), 0);
}

TEST_F(DeviceInUse, HolderCannotTakeADeviceOpenHere) {
  ZQHandle driver = -1;
  ASSERT_EQ(deviceOpen(device, &driver), 0);
  HeldDevice holder("QD000001", lockDirectory);
  EXPECT_FALSE(holder.holds());
  EXPECT_EQ(holder.release(), 1);

  HeldDevice other("QS000003", lockDirectory);  // other devices stay free
  EXPECT_TRUE(other.holds());
}

TEST_F(DeviceInUse, UnusableLockDirectoryFailsTheOpenWithItsReason) {
  zqtest::setDeviceLockDirectory("/proc/no-such-directory");
  ZQHandle driver = -1;
  EXPECT_EQ(deviceOpen(device, &driver), ZQ_ERR_DEVICE_OPEN_FAILED);
  EXPECT_THAT(lastErrorText(), AllOf(HasSubstr("folder /proc/no-such-directory"),
                                     HasSubstr("No such file or directory")));
  EXPECT_EQ(inUse(), 0);
}

TEST_F(DeviceInUse, KilledHolderLeavesNoLockBehind) {
  HeldDevice holder("QD000001", lockDirectory);
  ASSERT_TRUE(holder.holds());
  holder.kill();
  EXPECT_EQ(inUse(), 0);
}

// What somebody who may write into the lock folder plants under the lock
// file's name, pointing at a file of the user where it can.
struct Planted {
  const char* name;
  void (*plant)(const fs::path& lockFile, const fs::path& victim);
  const char* cause;
};

void PrintTo(const Planted& planted, std::ostream* out) { *out << planted.name; }

class PlantedLockFile : public DeviceInUse, public ::testing::WithParamInterface<Planted> {};

TEST_P(PlantedLockFile, NeitherStallsTheListNorIsUsed) {
  // A folder without the sticky bit, where the kernel guards no symlink.
  fs::create_directories(lockDirectory);
  const fs::path victim = fs::path(lockDirectory) / "victim";
  std::ofstream(victim) << "kept\n";
  const std::string lockFile = zqtest::deviceLockFile("QD000001");
  GetParam().plant(lockFile, victim);

  // Another process lists the devices, so that a stalled probe fails instead of hanging.
  EXPECT_EQ(inUseSeenElsewhere("QD000001", lockDirectory), 0);
  ZQHandle driver = -1;
  EXPECT_EQ(deviceOpen(device, &driver), ZQ_ERR_DEVICE_OPEN_FAILED);
  EXPECT_THAT(lastErrorText(), AllOf(HasSubstr(lockFile), HasSubstr(GetParam().cause)));
  EXPECT_EQ(readText(victim), "kept\n");
}

INSTANTIATE_TEST_SUITE_P(
    DeviceInUse, PlantedLockFile,
    ::testing::Values(
        Planted{
            "SymlinkToAFileOfTheUser",
            [](const fs::path& file, const fs::path& victim) { fs::create_symlink(victim, file); },
            "it is a symbolic link"},
        Planted{"HardLinkToAFileOfTheUser",
                [](const fs::path& file, const fs::path& victim) {
                  fs::create_hard_link(victim, file);
                },
                "it has 2 names"},
        Planted{"Fifo", [](const fs::path& file, const fs::path&) { mkfifo(file.c_str(), 0600); },
                "it is not a regular file"}),
    [](const auto& info) { return std::string(info.param.name); });

// The holder runs as nobody: this process's user (root) passes every
// permission check, so only another user shows what those checks allow.
class DeviceInUseByAnotherUser : public DeviceInUse {
 protected:
  void SetUp() override {
    if (!varnholt::testing::canRunAsNobody()) {
      GTEST_SKIP() << "needs root and setpriv to run a second process as the user nobody";
    }
    DeviceInUse::SetUp();
  }
};

TEST_F(DeviceInUseByAnotherUser, UsesALockFileLeftInASharedFolder) {
  fs::create_directories(lockDirectory);
  fs::permissions(lockDirectory, fs::perms::all | fs::perms::sticky_bit);
  // The file is made as most users' umask would make it.
  const mode_t previousMask = umask(022);
  {
    HeldDevice first("QD000001", lockDirectory);
    ASSERT_TRUE(first.holds()) << first.errors();
  }
  umask(previousMask);

  HeldDevice holder("QD000001", lockDirectory, HeldDevice::User::Nobody);
  ASSERT_TRUE(holder.holds()) << holder.errors();
  EXPECT_NE(inUse(), 0);
  ZQHandle driver = -1;
  EXPECT_EQ(deviceOpen(device, &driver), ZQ_ERR_DEVICE_BUSY);
}

TEST_F(DeviceInUseByAnotherUser, IsToldWhyAFolderItMayNotWriteToCannotBeUsed) {
  fs::create_directories(lockDirectory);
  fs::permissions(lockDirectory, fs::perms::owner_all | fs::perms::group_read |
                                     fs::perms::group_exec | fs::perms::others_read |
                                     fs::perms::others_exec);
  HeldDevice holder("QD000001", lockDirectory, HeldDevice::User::Nobody);
  EXPECT_FALSE(holder.holds());
  EXPECT_THAT(holder.errors(),
              AllOf(HasSubstr(zqtest::deviceLockFile("QD000001")), HasSubstr("Permission denied")));
}

}  // namespace
