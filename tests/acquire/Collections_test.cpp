/*
 * Checks how the driver's feature collections bind to a virtual device: constructing one opens a
 * closed device, finds the list it needs and then looks up its members by name. Each test gets its
 * device through the fixture, which keeps the manager in manager_, and observes the binding
 * through handles, the library's call log or an injected failure. Logging and failures are
 * switched on only after the device has been obtained, because listing a device makes library
 * calls of its own.
 */
#include "acquire/Collections.h"

#include <gtest/gtest.h>
#include <zqDeviceManagerTestControl.h>

#include <functional>
#include <string>
#include <vector>

#include "VirtualDeviceFixture.h"
#include "acquire/Device.h"
#include "acquire/DeviceComponentLocator.h"
#include "acquire/Exceptions.h"
#include "acquire/TransportLayerFeatures.h"

namespace zqPALVIX::acquire {
namespace {

using testing::genDCCamera;
using testing::loggedFinds;

class CollectionsTest : public testing::VirtualDevices {};

TEST_F(CollectionsTest, EveryDriverObjectOpensAClosedDevice) {
  const std::vector<std::function<void(Device*)>> builders = {
      [](Device* d) { EXPECT_NE(Info(d).listHandle(), -1); },
      [](Device* d) { EXPECT_NE(Statistics(d).listHandle(), -1); },
      [](Device* d) { EXPECT_NE(SystemSettings(d).listHandle(), -1); },
      [](Device* d) { EXPECT_TRUE(TransportLayerFeatures(d).PayloadSize.isValid()); },
      [](Device* d) {
        // The log is read straight after construction, so its last entry is the call that fetched
        // the list. No path is given to the locator, hence its handle and search base are the
        // same.
        zqtest::enableCallLog(true);
        const DeviceComponentLocator locator(d, TDriverListType::Info);
        EXPECT_EQ(zqtest::callLog().back(),
                  "driverFindList(" + std::to_string(d->driverHandle()) + ", null, 3, 0, out)");
        EXPECT_EQ(locator.handle(), locator.searchBase());
      },
  };
  for (size_t i = 0; i < builders.size(); ++i) {
    SCOPED_TRACE(i);
    // Each round has its own serial, QD000030 for index 0 up to QD000034 for index 4, and needs a
    // device that is still closed, or the builder would prove nothing.
    Device& device = only(genDCCamera("QD00003" + std::to_string(i)));
    ASSERT_FALSE(device.isOpen());
    builders[i](&device);
    EXPECT_TRUE(device.isOpen());
    manager_.reset();
  }
}

TEST_F(CollectionsTest, SystemSettingsLooksUpWaitForPendingRequestsLast) {
  Device& device = only(genDCCamera("QD000040"));
  // Opening by hand before the log starts keeps the lookups made while opening out of the twelve
  // counted below.
  device.open();
  zqtest::enableCallLog(true);
  const SystemSettings settings(&device);
  const std::vector<std::string> finds = loggedFinds();
  ASSERT_EQ(finds.size(), 12u);
  EXPECT_EQ(finds[3], "ImageProcessingMode");
  EXPECT_EQ(finds[10], "GenDCParserEnable");
  EXPECT_EQ(finds[11], "WaitForPendingRequestsOnStopEnable");
  EXPECT_TRUE(settings.WaitForPendingRequestsOnStopEnable.isValid());
  EXPECT_EQ(settings.GenDCParserEnable.read(), TBoolean::True);
}

TEST_F(CollectionsTest, DriverWithoutGenDCParserSwitch) {
  zqtest::DeviceDescription camera = genDCCamera("QD000041");
  // A feature the driver lacks is no error: its member stays invalid while the others bind. This
  // differs from a lookup that fails with an error code, which raises.
  zqtest::FeatureOverride removal;
  removal.name = "GenDCParserEnable";
  removal.remove = true;
  camera.overrides.push_back(removal);
  Device& device = only(camera);
  const SystemSettings settings(&device);
  EXPECT_FALSE(settings.GenDCParserEnable.isValid());
  EXPECT_TRUE(settings.RequestCount.isValid());
}

TEST_F(CollectionsTest, StatisticsMembers) {
  Device& device = only(genDCCamera("QD000042"));
  const Statistics statistics(&device);
  ASSERT_TRUE(statistics.ResetStatistics.isValid());
  // A method's name carries its signature after the @, and the lookup needs that full text.
  EXPECT_EQ(statistics.ResetStatistics.name(), "ResetStatistics@i");
  EXPECT_EQ(statistics.RetransmitCount.type(), toUnderlying(TComponentKind::PropertyInt64));
  EXPECT_EQ(statistics.ErrorCount.type(), toUnderlying(TComponentKind::PropertyInt));
  EXPECT_EQ(statistics.FramesPerSecond.name(), "FramesPerSecond");
  EXPECT_EQ(statistics.FrameCount.read(), 0);
}

TEST_F(CollectionsTest, FailuresWhileBindingNameTheirOrigin) {
  const struct {
    const char* operation;
    const char* origin;
  } faults[] = {
      {"deviceOpen", "zqPALVIX::acquire::Device::open (line: 6425)"},
      {"driverFindList",
       "zqPALVIX::acquire::DeviceComponentLocator::bindSearchBaseList (line: 8095)"},
      {"compFind", "zqPALVIX::acquire::ComponentLocatorBase::findComponent (line: 2436)"},
  };
  // The three failures hit successive stages of building one Info: opening the device, fetching
  // the list, finding a member. Every stage must pass the library's code on unchanged and name
  // itself as the origin.
  for (const auto& fault : faults) {
    SCOPED_TRACE(fault.operation);
    Device& device = only(genDCCamera("QD000043"));
    // Armed after the device is obtained, since listing a device uses compFind as well and would
    // otherwise take the failure.
    zqtest::failOperation(fault.operation, -2106);
    try {
      Info info(&device);
      ADD_FAILURE() << "no exception";
    } catch (const EDeviceManager& e) {
      EXPECT_EQ(e.errorCode(), -2106);
      EXPECT_EQ(e.errorOrigin(), fault.origin);
    }
    manager_.reset();
  }
}

}  // namespace
}  // namespace zqPALVIX::acquire
