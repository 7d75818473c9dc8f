// Aravis' GigE Vision fake camera, run inside the test process on the
// loopback interface, and a fixture that reaches it through the driver.
// Only one fake camera can answer on a loopback (127.0.0.1:3956): every test
// that starts one runs in a network namespace of its own, or where none can be
// made, holds the CTest resource lock "aravis_fake_camera".
#ifndef VARNHOLT_TESTS_DRIVER_ARAVIS_FAKE_CAMERA_H
#define VARNHOLT_TESTS_DRIVER_ARAVIS_FAKE_CAMERA_H

#include <arv.h>
#include <gtest/gtest.h>

#include <atomic>
#include <climits>
#include <cstdint>
#include <string>

#include "../LastErrorText.h"
#include "zqDeviceManager.h"
#include "zqDeviceManagerTestControl.h"

class FakeCamera {
 public:
  explicit FakeCamera(const char* serial)
      : camera_(arv_gv_fake_camera_new_full("lo", serial, nullptr)) {}
  ~FakeCamera() { vanish(); }
  FakeCamera(const FakeCamera&) = delete;
  FakeCamera& operator=(const FakeCamera&) = delete;

  bool running() const { return camera_ != nullptr && arv_gv_fake_camera_is_running(camera_); }
  // The camera's registers, behind the back of every client.
  uint32_t reg(uint32_t address) const {
    uint32_t value = 0;
    arv_fake_camera_read_register(arv_gv_fake_camera_get_fake_camera(camera_), address, &value);
    return value;
  }
  void setReg(uint32_t address, uint32_t value) {
    arv_fake_camera_write_register(arv_gv_fake_camera_get_fake_camera(camera_), address, value);
  }
  // Drops that share of the stream's packets, as a congested network would.
  void losePackets(double ratio) { g_object_set(camera_, "gvsp-lost-ratio", ratio, nullptr); }
  // Gone from the network at once, as a camera unplugged.
  void vanish() {
    if (camera_ != nullptr) g_object_unref(camera_);
    camera_ = nullptr;
  }

 private:
  ArvGvFakeCamera* camera_;
};

// Another application on the machine holding the camera's control.
class OtherClient {
 public:
  OtherClient() : camera_(arv_camera_new("127.0.0.1", nullptr)) {}
  ~OtherClient() {
    if (camera_ != nullptr) g_object_unref(camera_);
  }
  OtherClient(const OtherClient&) = delete;
  OtherClient& operator=(const OtherClient&) = delete;

  bool controls() const {
    return camera_ != nullptr &&
           arv_gv_device_is_controller(ARV_GV_DEVICE(arv_camera_get_device(camera_)));
  }

 private:
  ArvCamera* camera_;
};

class FakeCameraTest : public ::testing::Test {
 protected:
  static constexpr const char* kSerial = "VARNHOLT01";
  static constexpr int32_t kByName = 0;
  static constexpr int32_t kByPath = 12;
  static constexpr int32_t kSettingList = 0;
  static constexpr int32_t kRequestList = 1;
  static constexpr int32_t kInfoList = 3;
  static constexpr int32_t kStatisticsList = 4;
  static constexpr int32_t kSystemSettingsList = 5;

  void SetUp() override {
    criticals = 0;
    // Aravis answers a call it cannot serve with a CRITICAL line and carries on.
    g_log_set_default_handler(countCriticals, nullptr);
    zqtest::reset();
    ASSERT_TRUE(camera_.running()) << "Aravis' fake camera does not run on lo";
  }
  void TearDown() override {
    zqtest::reset();
    g_log_set_default_handler(g_log_default_handler, nullptr);
    EXPECT_EQ(criticals, 0) << "Aravis logged CRITICAL lines";
  }

  // managerInit; the fake camera's device.
  void list() {
    ASSERT_EQ(managerInit(&manager_), 0) << lastErrorText();
    ASSERT_EQ(managerGetDevice(&device_, 1, kSerial, 0, '*'), 0) << "the fake camera is not listed";
  }
  void open() {
    ASSERT_NO_FATAL_FAILURE(list());
    ASSERT_EQ(deviceOpen(device_, &driver_), 0) << lastErrorText();
    genICam_ = at(driverList(kSettingList, "Base"), "Camera/GenICam");
    ASSERT_NE(genICam_, -1);
  }

  ZQHandle driverList(int32_t type, const char* name = nullptr) const {
    ZQHandle found = -1;
    EXPECT_EQ(driverFindList(driver_, name, type, 0, &found), 0) << lastErrorText();
    return found;
  }
  static ZQHandle find(ZQHandle base, const char* name) {
    ZQHandle found = -1;
    EXPECT_EQ(compFind(base, name, &found, kByName, INT_MAX), 0);
    return found;
  }
  static ZQHandle at(ZQHandle base, const std::string& path) {
    ZQHandle found = -1;
    EXPECT_EQ(compFind(base, path.c_str(), &found, kByPath, 0), 0);
    return found;
  }
  ZQHandle feature(const char* name) const { return find(genICam_, name); }
  ZQHandle entry(int32_t nr) const {
    return driverList(kRequestList, ("Entry " + std::to_string(nr)).c_str());
  }

  static int64_t integer(ZQHandle property, int32_t index = 0) {
    int64_t value = 0;
    EXPECT_EQ(propReadInt64(property, &value, index), 0) << lastErrorText();
    return value;
  }
  static std::string text(ZQHandle property) {
    char buffer[256] = {};
    uint64_t size = sizeof buffer;
    EXPECT_EQ(propReadString(property, buffer, &size, nullptr, 0), 0) << lastErrorText();
    return buffer;
  }
  static void write(ZQHandle property, const std::string& value) {
    EXPECT_EQ(propWriteString(property, value.c_str(), 0), 0) << value << ": " << lastErrorText();
  }

  static void countCriticals(const gchar* domain, GLogLevelFlags level, const gchar* message,
                             gpointer data) {
    if (level & G_LOG_LEVEL_CRITICAL) ++criticals;
    g_log_default_handler(domain, level, message, data);
  }
  static inline std::atomic<int> criticals{0};

  FakeCamera camera_{kSerial};
  ZQHandle manager_ = -1;
  ZQHandle device_ = -1;
  ZQHandle driver_ = -1;
  ZQHandle genICam_ = -1;
};

#endif
