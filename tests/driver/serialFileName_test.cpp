// The lock file and the kept-settings file of a serial number: one name per
// serial number, whatever bytes it holds and however long it is.
#include <gtest/gtest.h>
#include <unistd.h>

#include <climits>
#include <filesystem>
#include <string>

#include "LastErrorText.h"
#include "device/DeviceLock.h"
#include "device/KeptSettings.h"
#include "zqDeviceManager.h"

namespace {

namespace fs = std::filesystem;
using zq::DeviceLock;
using zq::KeptSettings;

std::string fileName(const std::string& path) { return fs::path(path).filename().string(); }

// The lock file name takes 21 bytes besides the serial number, the settings
// file 9 and room for its temporary file's 7.
TEST(SerialFileNames, EncodedLikeTheKeptSettingsOrAsDigestWhenTooLong) {
  const std::string a234(234, 'A'), a235(235, 'A'), a239(239, 'A'), a240(240, 'A');
  const struct {
    std::string serial;
    std::string lock;
    std::string settings;
  } cases[] = {
      {"QD000001", "zqDeviceManager-QD000001.lock", "QD000001.settings"},
      {"CAM.1", "zqDeviceManager-CAM%2E1.lock", "CAM%2E1.settings"},
      {"CAM_1", "zqDeviceManager-CAM_1.lock", "CAM_1.settings"},
      {"../a\n", "zqDeviceManager-%2E%2E%2Fa%0A.lock", "%2E%2E%2Fa%0A.settings"},
      {"sha256=00", "zqDeviceManager-sha256%3D00.lock", "sha256%3D00.settings"},
      {a234, "zqDeviceManager-" + a234 + ".lock", a234 + ".settings"},
      {a235,
       "zqDeviceManager-sha256=38ab0b04821cb138cb7706d58adef7826fd3c8d1430d519ad7b5939c718de065."
       "lock",
       a235 + ".settings"},
      {a239, "", a239 + ".settings"},
      {a240,
       "zqDeviceManager-sha256=00c94d91d2f491a72db1b8bb37104cb82e99cca935ee356bc696d2405e72b8be."
       "lock",
       "sha256=00c94d91d2f491a72db1b8bb37104cb82e99cca935ee356bc696d2405e72b8be.settings"},
      {std::string(100, '.'),
       "zqDeviceManager-sha256=d4d79b146ba203be0bf2fe0a86f30b468d18ecfca3d1605fd4aca2e88fdc65d9."
       "lock",
       "sha256=d4d79b146ba203be0bf2fe0a86f30b468d18ecfca3d1605fd4aca2e88fdc65d9.settings"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.serial.size() > 20 ? std::to_string(c.serial.size()) + " bytes" : c.serial);
    const std::string lock = fileName(DeviceLock::pathFor(c.serial));
    if (!c.lock.empty()) {
      EXPECT_EQ(lock, c.lock);
    }
    EXPECT_EQ(fileName(KeptSettings(c.serial).path()), c.settings);
    EXPECT_LE(lock.size(), size_t{NAME_MAX});
  }
}

class SerialLocks : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = fs::temp_directory_path() / ("zq-serial-locks-" + std::to_string(getpid()));
    DeviceLock::setDirectory(folder_);
  }
  void TearDown() override {
    DeviceLock::setFolder({});
    fs::remove_all(folder_);
  }

  fs::path folder_;
};

// One held, the other is still free to open; serial numbers of every length
// get a lock.
TEST_F(SerialLocks, SerialNumbersThatDifferInAnyByteLockApart) {
  const std::string long1(300, '1');
  const struct {
    std::string held, other;
  } cases[] = {
      {"CAM.1", "CAM_1"},
      {"CAM.1", "CAM,1"},
      {"CAM.1", "CAM%2E1"},
      {"CAM\n1", "CAM\r1"},
      {long1, long1.substr(1) + "2"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.held.substr(0, 20) + " / " + c.other.substr(0, 20));
    DeviceLock held(c.held), other(c.other);
    ASSERT_EQ(held.acquire(), ZQ_OK) << lastErrorText();
    EXPECT_FALSE(other.isHeld());
    EXPECT_EQ(other.acquire(), ZQ_OK) << lastErrorText();
    EXPECT_NE(held.path(), other.path());
  }
}

}  // namespace
