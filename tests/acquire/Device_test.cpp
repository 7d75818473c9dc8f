/*
 * Drives Device objects through a simulated driver and checks which properties get bound, how open
 * and in-use state is worked out, and what a failing call raises. Each test describes one or more
 * cameras, starts a manager through the fixture and then works on references to the manager's
 * devices, so those references must not outlive it. Call counts show when an answer comes from the
 * driver and when from the object itself. The last test brings in a second process that holds the
 * device lock.
 */
#include "acquire/Device.h"

#include <gtest/gtest.h>
#include <zqDeviceManagerTestControl.h>

#include <filesystem>
#include <string>

#include "VirtualDeviceFixture.h"
#include "acquire/Collections.h"
#include "acquire/Exceptions.h"
#include "tests/driver/HeldDevice.h"

namespace zqPALVIX::acquire {
namespace {

using testing::genDCCamera;

class DeviceTest : public testing::VirtualDevices {};

TEST_F(DeviceTest, FamilyAndProductStandInForMissingGenICamNames) {
  for (const bool genICamNames : {true, false}) {
    SCOPED_TRACE(genICamNames);
    zqtest::DeviceDescription description = genDCCamera("QD000021");
    description.genICamNames = genICamNames;
    const Device& device = only(description);
    ASSERT_TRUE(device.Family.isValid());
    ASSERT_TRUE(device.DeviceFamilyName.isValid());
    // Equal handles mean that the fallback is in use: without GenICam names the family name is the
    // very same component as Family. Comparing with !genICamNames also proves the reverse, that
    // with those names present the two are separate components.
    EXPECT_EQ(device.DeviceFamilyName.handle() == device.Family.handle(), !genICamNames);
    EXPECT_EQ(device.DeviceModelName.handle() == device.Product.handle(), !genICamNames);
    EXPECT_EQ(device.DeviceModelName.read(), "Test GenDC camera");
    EXPECT_EQ(device.Serial.read(), "QD000021");
    // Both passes use the serial QD000021, so the manager of this pass is dropped before the next
    // description is started. The device reference must not be used after this.
    manager_.reset();
  }
}

TEST_F(DeviceTest, UserDataIsBoundOnlyWhereTheDeviceHasIt) {
  zqtest::DeviceDescription with = genDCCamera("QD000022");
  zqtest::DeviceDescription without = genDCCamera("QD000023");
  without.userData = false;
  DeviceManager& manager = start({with, without});

  const UserData& present = manager.getDevice(0)->userData;
  EXPECT_TRUE(present.available);
  EXPECT_TRUE(present.ReconnectBehaviour.isValid());
  EXPECT_TRUE(present.MemoryAvailable_bytes.isValid());
  EXPECT_TRUE(present.MemoryConsumed_bytes.isValid());
  EXPECT_EQ(Component(present.locator.searchBase()).name(), "Entries");
  EXPECT_EQ(Component(present.locator.handle()).name(), "UserData");

  const UserData& absent = manager.getDevice(1)->userData;
  EXPECT_FALSE(absent.available);
  // A property that was not bound keeps the handle -1, which is how a caller can tell it from one
  // bound to a component.
  EXPECT_EQ(absent.ReconnectBehaviour.handle(), -1);
  EXPECT_EQ(absent.MemoryAvailable_bytes.handle(), -1);
  EXPECT_EQ(absent.MemoryConsumed_bytes.handle(), -1);
}

TEST_F(DeviceTest, OpenStateAndInUse) {
  Device& device = only(genDCCamera("QD000024"));
  zqtest::enableCallLog(true);
  EXPECT_EQ(device.driverHandle(), -1);
  EXPECT_EQ(zqtest::callCount("deviceGetDriverHandle"), 1u);
  EXPECT_FALSE(device.isOpen());
  EXPECT_FALSE(device.isInUse());
  // isOpen and isInUse together cost one deviceGetInfo, because isOpen answers without that query.
  EXPECT_EQ(zqtest::callCount("deviceGetInfo"), 1u);

  zqtest::setInUseElsewhere("QD000024", true);
  EXPECT_TRUE(device.isInUse());
  // Cleared before open, so that the next true comes from the device being open here and not from
  // the simulated other user.
  zqtest::setInUseElsewhere("QD000024", false);

  device.open();
  // open makes driver calls of its own. Emptying the log makes the zero below speak for isInUse
  // alone, which needs no deviceGetInfo once the device is open.
  zqtest::clearCallLog();
  EXPECT_TRUE(device.isInUse());
  EXPECT_EQ(zqtest::callCount("deviceGetInfo"), 0u);
  const int32_t driver = device.driverHandle();
  EXPECT_NE(driver, -1);
  EXPECT_EQ(zqtest::callCount("deviceGetDriverHandle"), 1u);  // the cached handle is kept
}

TEST_F(DeviceTest, FailuresNameTheirOrigin) {
  Device& device = only(genDCCamera("QD000025"));
  const struct {
    const char* operation;
    // The lambdas capture nothing, so they convert to plain function pointers and the table needs
    // no std::function.
    void (*call)(Device&);
    const char* origin;
  } cases[] = {
      {"deviceOpen", [](Device& d) { d.open(); }, "zqPALVIX::acquire::Device::open (line: 6425)"},
      {"deviceGetInfo", [](Device& d) { d.isInUse(); },
       "zqPALVIX::acquire::Device::isInUse (line: 6392)"},
  };
  for (const auto& c : cases) {
    zqtest::failOperation(c.operation, -2104);
    try {
      c.call(device);
      ADD_FAILURE() << c.operation << ": no exception";
    } catch (const EDeviceManager& e) {
      EXPECT_EQ(e.errorCode(), -2104);
      EXPECT_EQ(e.errorOrigin(), c.origin);
    }
  }
  // The refused deviceOpen above must leave the device closed.
  EXPECT_FALSE(device.isOpen());
}

TEST_F(DeviceTest, InterfaceLayoutCheck) {
  zqtest::DeviceDescription specific = genDCCamera("QD000026");
  specific.interfaceLayout = zqtest::LayoutDeviceSpecific;
  zqtest::DeviceDescription noLayout = genDCCamera("QD000027");
  // With no layouts to offer, the device has no InterfaceLayout property. The check then lets
  // GenICam pass, whereas the first device raises -2108 for the same request.
  noLayout.interfaceLayouts.clear();
  DeviceManager& manager = start({specific, noLayout});

  const Device& device = *manager.getDevice(0);
  EXPECT_NO_THROW(device.validateInterfaceLayout(TDeviceInterfaceLayout::DeviceSpecific));
  try {
    device.validateInterfaceLayout(TDeviceInterfaceLayout::GenICam);
    ADD_FAILURE() << "no exception";
  } catch (const EDeviceManager& e) {
    EXPECT_EQ(e.errorCode(), -2108);
    EXPECT_STREQ(e.what(),
                 "The current interface layout does not support the current operation or object "
                 "instantiation. Refer to the API documentation for details about different "
                 "interface layouts");
    EXPECT_EQ(e.errorOrigin(), "zqPALVIX::acquire::Device::validateInterfaceLayout (line: 6506)");
  }

  const Device& withoutLayout = *manager.getDevice(1);
  EXPECT_FALSE(withoutLayout.InterfaceLayout.isValid());
  EXPECT_NO_THROW(withoutLayout.validateInterfaceLayout(TDeviceInterfaceLayout::GenICam));
}

TEST_F(DeviceTest, DeviceHeldBySecondProcessIsInUseAndCannotBeOpened) {
  // The process id in the name keeps test runs that go on at the same time out of each other's
  // lock directory.
  const std::string lockDirectory =
      std::filesystem::temp_directory_path() / ("varnholt-device-" + std::to_string(getpid()));
  zqtest::setDeviceLockDirectory(lockDirectory);
  Device& device = *startBuiltIn().getDeviceBySerial("QD000001");
  {
    // The holder lives in this inner block. Leaving the block ends its hold, which is why the
    // device is free again right after it.
    varnholt::testing::HeldDevice holder("QD000001", lockDirectory);
    ASSERT_TRUE(holder.holds());
    EXPECT_TRUE(device.isInUse());
    EXPECT_FALSE(device.isOpen());
    try {
      // The constructor of Statistics opens the device, so the refusal carries the origin of
      // Device::open.
      Statistics statistics(&device);
      ADD_FAILURE() << "no exception";
    } catch (const EDeviceManager& e) {
      EXPECT_EQ(e.errorOrigin(), "zqPALVIX::acquire::Device::open (line: 6425)");
      EXPECT_NE(std::string(e.what()).find("in use by another process"), std::string::npos);
    }
  }
  EXPECT_FALSE(device.isInUse());
  EXPECT_NO_THROW(device.open());
  EXPECT_TRUE(device.isInUse());
  // The manager, and with it the opened device, goes before the lock directory is deleted.
  manager_.reset();
  std::filesystem::remove_all(lockDirectory);
}

}  // namespace
}  // namespace zqPALVIX::acquire
