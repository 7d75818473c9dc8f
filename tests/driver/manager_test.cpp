// The manager, the device registry behind it and the device operations.
#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>

#include "deviceManager/core/ComponentStore.h"
#include "deviceManager/core/DeviceRegistry.h"
#include "zqDeviceManager.h"
#include "zqDeviceManagerTestControl.h"

namespace {

// A minimal device as a device module would register it.
class FakeDevice : public zq::DeviceBackend {
 public:
  // The handle must already exist: the tests create a list under the manager and pass it in, and
  // this class only keeps the number.
  FakeDevice(ZQHandle device, std::string serial) : device_(device), serial_(std::move(serial)) {}
  ZQHandle deviceHandle() const override { return device_; }
  std::string serial() const override { return serial_; }
  // Stays -1 until open() has run, which lets a test tell an unopened device from an opened one.
  ZQHandle driverHandle() const override { return driver_; }
  ZQResult open(ZQHandle* driver) override {
    // The driver list is created below the device's own list. A second open() would create another
    // list and replace the stored handle, so the tests open a device once.
    driver_ = zq::ComponentStore::instance().createList(device_, "Driver");
    *driver = driver_;
    return 0;
  }
  // Throws in place of filling the buffer, so that a test can follow an exception through the
  // public call to its error code and text.
  ZQResult getInfo(int32_t, void*, uint64_t*) override { throw std::runtime_error("sensor gone"); }
  ZQResult findList(const char*, int32_t, ZQHandle* list) override {
    *list = driver_;
    return 0;
  }
  ZQResult acquisitionStart() override { return 0; }
  ZQResult acquisitionStop() override { return 0; }
  // Returns the running count, so the first request through the public function must give 1. That
  // shows the call reached this object and its result came back unchanged.
  ZQResult requestSingle() override { return ++queued; }
  ZQResult requestReset() override { return 0; }
  ZQResult requestWaitFor(int32_t, int32_t, int32_t* nr) override { return *nr = 0; }
  ZQResult requestUnlock(int32_t) override { return 0; }
  // Counts calls, so a test can tell exactly one shutdown from none or several.
  void shutdown() override { ++shutdowns; }

  int queued = 0;
  int shutdowns = 0;

 private:
  ZQHandle device_;
  std::string serial_;
  ZQHandle driver_ = -1;
};

class Manager : public ::testing::Test {
 protected:
  // These tests register devices of their own: no built-in cameras.
  void SetUp() override {
    // The first test expects calls before managerInit to be refused, so no manager may be left
    // running from an earlier test.
    zqtest::reset();
    zqtest::configureDevices({});
  }
  void TearDown() override { zqtest::reset(); }
};

TEST_F(Manager, InitTwiceGivesTheSameHandleAndCloseEndsIt) {
  // The 99 is a marker: reading 0 after managerInit proves that the call wrote the count.
  uint32_t count = 99;
  EXPECT_EQ(managerGetDeviceCount(&count), ZQ_ERR_NOT_INITIALIZED);
  ZQHandle first = -1, second = -1;
  ASSERT_EQ(managerInit(&first), 0);
  ASSERT_EQ(managerInit(&second), 0);
  EXPECT_EQ(first, second);
  EXPECT_EQ(compCheckHandle(first, 1), 0);
  ASSERT_EQ(managerGetDeviceCount(&count), 0);
  EXPECT_EQ(count, 0u);
  ZQHandle device = 5;
  // The pattern "*" would match any serial, so the failure can only come from there being no
  // devices.
  EXPECT_EQ(managerGetDevice(&device, 1, "*", 0, '*'), ZQ_ERR_DEVICE_NOT_FOUND);
  EXPECT_EQ(managerInit(nullptr), ZQ_ERR_INVALID_INPUT_PARAMETER);

  EXPECT_EQ(managerClose(), 0);
  EXPECT_NE(compCheckHandle(first, 2), 0);
  EXPECT_EQ(managerGetDeviceCount(&count), ZQ_ERR_NOT_INITIALIZED);
  // Closing a manager that is already closed succeeds.
  EXPECT_EQ(managerClose(), 0);
}

TEST_F(Manager, DeviceOperationsRejectUnknownHandles) {
  ZQHandle manager, driver = 3, list;
  ASSERT_EQ(managerInit(&manager), 0);
  int32_t nr;
  // The manager's handle is valid but names no device, so a handle that merely exists is not
  // enough.
  EXPECT_EQ(deviceOpen(manager, &driver), ZQ_ERR_INVALID_DEVICE_HANDLE);
  EXPECT_EQ(deviceGetDriverHandle(-1, &driver), ZQ_ERR_INVALID_DEVICE_HANDLE);
  EXPECT_EQ(deviceGetInfo(12345, 1, &nr, nullptr), ZQ_ERR_INVALID_DEVICE_HANDLE);
  EXPECT_EQ(driverFindList(manager, nullptr, 1, 0, &list), ZQ_ERR_INVALID_DRIVER_HANDLE);
  EXPECT_EQ(driverAcquisitionStart(-1), ZQ_ERR_INVALID_DRIVER_HANDLE);
  EXPECT_EQ(driverAcquisitionStop(-1), ZQ_ERR_INVALID_DRIVER_HANDLE);
  EXPECT_EQ(requestSingle(-1, 0, 0), ZQ_ERR_INVALID_DRIVER_HANDLE);
  EXPECT_EQ(requestReset(-1, 0, 0), ZQ_ERR_INVALID_DRIVER_HANDLE);
  EXPECT_EQ(requestWaitFor(-1, 200, 0, &nr), ZQ_ERR_INVALID_DRIVER_HANDLE);
  EXPECT_EQ(requestUnlock(-1, 0), ZQ_ERR_INVALID_DRIVER_HANDLE);
  EXPECT_EQ(driver, 3);  // untouched on failure
}

TEST_F(Manager, RegisteredDevicesAreFoundBySerialAndReachedByHandle) {
  ZQHandle manager;
  ASSERT_EQ(managerInit(&manager), 0);
  uint32_t before = 0, after = 0;
  ASSERT_EQ(compGetChangedCounter(manager, &before), 0);
  auto& store = zq::ComponentStore::instance();
  // The lists hang below the manager's list, so managerInit has to come first. The test keeps its
  // own shared pointers in order to read the shutdown counts after managerClose.
  auto a = std::make_shared<FakeDevice>(store.createList(manager, "Device"), "GX001100");
  auto b = std::make_shared<FakeDevice>(store.createList(manager, "Device"), "GX002200");
  zq::DeviceRegistry::instance().registerDevice(a);
  zq::DeviceRegistry::instance().registerDevice(b);
  ASSERT_EQ(compGetChangedCounter(manager, &after), 0);
  // Only growth is checked, because the number of steps the counter takes for two new devices is
  // not part of the contract.
  EXPECT_GT(after, before);

  // The number picks among the matches, counted from 0: "GX*" with 1 gives b, and with 2 it runs
  // past the end. The wildcard is whichever character is passed, so with '\0' the star in "GX*" is
  // an ordinary character and nothing matches.
  struct Case {
    const char* pattern;
    uint32_t number;
    char wildcard;
    ZQHandle expected;
  } cases[] = {
      {"GX001100", 0, '*', a->deviceHandle()},
      {"GX*", 0, '*', a->deviceHandle()},
      {"GX*", 1, '*', b->deviceHandle()},
      {"*22*", 0, '*', b->deviceHandle()},
      {"GX*", 2, '*', -1},
      {"GX*", 0, '\0', -1},
      {"GX00?200", 0, '?', b->deviceHandle()},
      {"", 0, '*', -1},
  };
  for (const Case& c : cases) {
    ZQHandle device = -1;
    const ZQResult result = managerGetDevice(&device, 1, c.pattern, c.number, c.wildcard);
    // Folds any failure into -1, so one column serves for both outcomes; which error code came
    // back is not checked here.
    EXPECT_EQ(result == 0 ? device : -1, c.expected) << c.pattern << " #" << c.number;
  }

  ZQHandle driver = -1;
  ASSERT_EQ(deviceGetDriverHandle(b->deviceHandle(), &driver), 0);
  // Asking for the driver of an unopened device succeeds and gives -1.
  EXPECT_EQ(driver, -1);
  ASSERT_EQ(deviceOpen(b->deviceHandle(), &driver), 0);
  EXPECT_EQ(requestSingle(driver, 0, 0), 1);
  // A device handle is no substitute for a driver handle.
  EXPECT_EQ(requestSingle(a->deviceHandle(), 0, 0), ZQ_ERR_INVALID_DRIVER_HANDLE);

  // A device module's exception ends as a code and a text, not in the caller.
  int32_t inUse = 0;
  uint64_t size = sizeof inUse;
  EXPECT_EQ(deviceGetInfo(a->deviceHandle(), 1, &inUse, &size), ZQ_ERR_INTERNAL);
  char text[64];
  int32_t code = 0;
  // The size variable was last used for the info call, so it has to be set to the capacity of the
  // text buffer.
  size = sizeof text;
  ASSERT_EQ(errorGetLast(&code, text, &size), 0);
  EXPECT_STREQ(text, "deviceGetInfo: sensor gone");

  managerClose();
  // Device a was never opened, yet closing the manager shuts it down once, just like b.
  EXPECT_EQ(a->shutdowns, 1);
  EXPECT_EQ(b->shutdowns, 1);
  EXPECT_NE(compCheckHandle(driver, 2), 0);
}

TEST_F(Manager, BufferDescriptors) {
  ZQImageBufferDesc* desc = nullptr;
  EXPECT_EQ(bufferDescAlloc(&desc, 0), ZQ_ERR_INVALID_INPUT_PARAMETER);
  EXPECT_EQ(bufferDescAlloc(nullptr, 1), ZQ_ERR_INVALID_INPUT_PARAMETER);
  ASSERT_EQ(bufferDescAlloc(&desc, 1), 0);
  ASSERT_NE(desc, nullptr);
  // Takes the address of the pointer so that it can set it to null, which makes the second release
  // below a release of nothing.
  EXPECT_EQ(bufferDescRelease(&desc), 0);
  EXPECT_EQ(desc, nullptr);
  EXPECT_EQ(bufferDescRelease(&desc), 0);  // releasing nothing is harmless
  EXPECT_EQ(bufferDescRelease(nullptr), ZQ_ERR_INVALID_INPUT_PARAMETER);
}

}  // namespace
