// The fake camera between two processes of ours: while this process has it open, the other
// sees it in use and cannot open it; once closed here, the other can, and then this one sees it
// in use. The in-use flag comes from the device lock, which both share.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "../HeldDevice.h"
#include "FakeCamera.h"

namespace {

using varnholt::testing::HeldDevice;
using varnholt::testing::inUseSeenElsewhere;

class AravisTwoProcesses : public FakeCameraTest {
 protected:
  void SetUp() override {
    FakeCameraTest::SetUp();
    char pattern[] = "/tmp/zq-aravis-in-use-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    lockDirectory_ = pattern;
    zqtest::setDeviceLockDirectory(lockDirectory_);
  }
  void TearDown() override {
    FakeCameraTest::TearDown();
    std::filesystem::remove_all(lockDirectory_);
  }
  int32_t inUseHere() const {
    int32_t value = -1;
    uint64_t size = sizeof value;
    EXPECT_EQ(deviceGetInfo(device_, 1, &value, &size), 0);
    return value;
  }

  std::string lockDirectory_;
};

TEST_F(AravisTwoProcesses, EachSeesTheCameraInUseWhileTheOtherHasItOpen) {
  EXPECT_EQ(inUseSeenElsewhere(kSerial, lockDirectory_), 0);
  ASSERT_NO_FATAL_FAILURE(open());
  EXPECT_EQ(inUseSeenElsewhere(kSerial, lockDirectory_), 1);
  {
    HeldDevice refused(kSerial, lockDirectory_);
    EXPECT_FALSE(refused.holds());
    EXPECT_EQ(refused.release(), 1) << "the second process opened a camera open here";
  }
  managerClose();
  EXPECT_EQ(inUseSeenElsewhere(kSerial, lockDirectory_), 0) << "closing did not release it";

  HeldDevice holder(kSerial, lockDirectory_);
  ASSERT_TRUE(holder.holds());
  EXPECT_FALSE(OtherClient().controls()) << "the holder does not control the camera";
  ASSERT_NO_FATAL_FAILURE(list());
  EXPECT_NE(inUseHere(), 0);
  EXPECT_EQ(deviceOpen(device_, &driver_), ZQ_ERR_DEVICE_BUSY);
  EXPECT_NE(lastErrorText().find("in use by another process"), std::string::npos)
      << lastErrorText();
  EXPECT_EQ(holder.release(), 0);
  EXPECT_EQ(inUseHere(), 0);
  EXPECT_EQ(deviceOpen(device_, &driver_), 0) << lastErrorText();
}

}  // namespace
