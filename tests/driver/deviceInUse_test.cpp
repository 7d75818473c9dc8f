// A device held open by a second real process (zq_hold_device) is in use here.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "HeldDevice.h"
#include "zqDeviceManager.h"
#include "zqDeviceManagerTestControl.h"

namespace {

using ::testing::AllOf;
using ::testing::HasSubstr;
using varnholt::testing::HeldDevice;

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
    return (flags & zqtest::FlagWritable) != 0;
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
  char text[512] = {};
  uint64_t size = sizeof text;
  int32_t code = 0;
  errorGetLast(&code, text, &size);
  EXPECT_THAT(text, HasSubstr("/proc/no-such-directory/zqDeviceManager-QD000001.lock"));
  EXPECT_EQ(inUse(), 0);
}

TEST_F(DeviceInUse, KilledHolderLeavesNoLockBehind) {
  HeldDevice holder("QD000001", lockDirectory);
  ASSERT_TRUE(holder.holds());
  holder.kill();
  EXPECT_EQ(inUse(), 0);
}

}  // namespace
