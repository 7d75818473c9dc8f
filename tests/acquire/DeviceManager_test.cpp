/*
 * Checks how the manager keeps its device list in step with the library. Each query first compares
 * the library's change counter and asks for devices only when it has moved, adding new ones behind
 * those already listed, whose pointers stay the same. The tests count library calls to prove this,
 * and inject failures to see that a missed device is picked up later. A test that needs a second
 * manager destroys the first before it resets the library.
 */
#include "acquire/DeviceManager.h"

#include <gtest/gtest.h>
#include <zqDeviceManagerTestControl.h>

#include <algorithm>
#include <stdexcept>
#include <string>
#include <vector>

#include "VirtualDeviceFixture.h"
#include "acquire/Exceptions.h"

namespace zqPALVIX::acquire {
namespace {

using testing::genDCCamera;

class DeviceManagerTest : public testing::VirtualDevices {};

TEST_F(DeviceManagerTest, UnmovedCounterMakesNoDeviceQuery) {
  DeviceManager& manager = startBuiltIn();
  // This first query fills the list before logging starts, so the counts below cover only the
  // three queries that follow it, each costing one read of the counter.
  ASSERT_EQ(manager.deviceCount(), 4u);
  zqtest::enableCallLog(true);
  EXPECT_EQ(manager.deviceCount(), 4u);
  EXPECT_NE(manager.getDevice(3), nullptr);
  EXPECT_FALSE(manager.updateDeviceList());
  EXPECT_EQ(zqtest::callCount("compGetChangedCounter"), 3u);
  EXPECT_EQ(zqtest::callCount("managerGetDeviceCount"), 0u);
  EXPECT_EQ(zqtest::callCount("managerGetDevice"), 0u);
}

TEST_F(DeviceManagerTest, DeviceAddedLaterIsAppendedAndEarlierOnesStay) {
  DeviceManager& manager = startBuiltIn();
  std::vector<Device*> before;
  // The pointers are kept to show later that growing the list neither replaces nor moves existing
  // devices, since callers may hold on to them.
  for (uint32_t i = 0; i < manager.deviceCount(); ++i) before.push_back(manager.getDevice(i));

  zqtest::addDevice(genDCCamera("QD000099"));
  zqtest::enableCallLog(true);
  ASSERT_EQ(manager.deviceCount(), 5u);
  const std::vector<std::string> log = zqtest::callLog();
  // Only index 4, the new device, is requested; asking again for 0 to 3 would raise the total
  // count above one.
  EXPECT_EQ(std::count(log.begin(), log.end(), "managerGetDevice(out, 1, \"*\", 4, \"*\")"), 1);
  EXPECT_EQ(zqtest::callCount("managerGetDevice"), 1u);
  for (uint32_t i = 0; i < before.size(); ++i) EXPECT_EQ(manager.getDevice(i), before[i]) << i;
  EXPECT_EQ(manager.getDevice(4)->Serial.read(), "QD000099");
  EXPECT_EQ(manager.getDeviceBySerial("QD000099"), manager.getDevice(4));
}

TEST_F(DeviceManagerTest, IndexBeyondTheLastDeviceIsOutOfRange) {
  DeviceManager& empty = start({});
  EXPECT_EQ(empty.deviceCount(), 0u);
  EXPECT_THROW(empty.getDevice(0), std::out_of_range);
  // The manager must go before the library is reset, because its destructor still calls into the
  // library.
  manager_.reset();
  zqtest::reset();

  DeviceManager& builtIn = startBuiltIn();
  EXPECT_NO_THROW(builtIn.getDevice(3));
  EXPECT_THROW(builtIn.getDevice(4), std::out_of_range);
}

TEST_F(DeviceManagerTest, SerialPatterns) {
  DeviceManager& manager = startBuiltIn();
  // The number counts matches from 0, not devices: "QD*" gives QD000001 for 0 and QD000002 for 1,
  // and 2 is past the last match, so the answer is null instead of an exception.
  const struct {
    const char* pattern;
    uint32_t number;
    const char* serial;  // null: no device
  } cases[] = {
      {"QD*", 0, "QD000001"}, {"QD*", 1, "QD000002"},      {"QD*", 2, nullptr},
      {"*3", 0, "QS000003"},  {"QL000004", 0, "QL000004"}, {"XY*", 0, nullptr},
  };
  for (const auto& c : cases) {
    Device* device = manager.getDeviceBySerial(c.pattern, c.number, '*');
    if (c.serial == nullptr) {
      EXPECT_EQ(device, nullptr) << c.pattern << " #" << c.number;
    } else {
      ASSERT_NE(device, nullptr) << c.pattern << " #" << c.number;
      EXPECT_EQ(device->Serial.read(), c.serial);
    }
  }
}

TEST_F(DeviceManagerTest, FailedInitialisationLeavesTheLibraryUnclosed) {
  zqtest::failOperation("managerInit", -2103);
  zqtest::enableCallLog(true);
  try {
    DeviceManager manager;
    ADD_FAILURE() << "no exception";
  } catch (const EDeviceManager& e) {
    EXPECT_EQ(e.errorCode(), -2103);
    EXPECT_EQ(e.errorOrigin(), "zqPALVIX::acquire::DeviceManager::DeviceManager (line: 7283)");
  }
  // A constructor that throws leaves no object to destroy, so a library that failed to initialise
  // is not closed. The complete manager below adds the single close, which also shows that the
  // failure applied just once.
  EXPECT_EQ(zqtest::callCount("managerClose"), 0u);

  { DeviceManager manager; }
  EXPECT_EQ(zqtest::callCount("managerClose"), 1u);
}

// A device the library cannot hand out, or that cannot be bound, is asked for
// again by the next query, at its own index and without duplicates.
TEST_F(DeviceManagerTest, DeviceMissedByAnUpdateIsListedByTheNext) {
  // A failure of the two manager calls is swallowed and shows only as a shorter list, whereas a
  // failed lookup while binding a device reaches the caller as an exception.
  const struct {
    const char* operation;
    bool raises;
  } faults[] = {{"managerGetDevice", false}, {"managerGetDeviceCount", false}, {"compFind", true}};
  for (const auto& fault : faults) {
    SCOPED_TRACE(fault.operation);
    DeviceManager& manager = start({genDCCamera("QD000011"), genDCCamera("QD000012")});
    zqtest::failOperation(fault.operation, -2100);
    if (fault.raises) {
      EXPECT_THROW(manager.deviceCount(), PalvixAcquireException);
    } else {
      // The exact count depends on which call failed, so the test asks only that the list is
      // incomplete.
      EXPECT_LT(manager.deviceCount(), 2u);
    }
    // The failure is used up by now, so this query must complete the list. The serials below then
    // show that each device sits at its own index and none is listed twice.
    ASSERT_EQ(manager.deviceCount(), 2u);
    EXPECT_EQ(manager.getDevice(0)->Serial.read(), "QD000011");
    EXPECT_EQ(manager.getDevice(1)->Serial.read(), "QD000012");
    manager_.reset();
    zqtest::reset();
  }
}

}  // namespace
}  // namespace zqPALVIX::acquire
