/*
 * Checks which features TransportLayerFeatures binds for a given device and which lookups it makes
 * on the way. The virtual cameras differ in interface layout, GenDC support, PTP names or
 * transport, and a feature the device lacks is expected to be left invalid rather than raise an
 * error. Where the order or number of lookups matters, the call log is switched on just before the
 * construction, so that earlier driver calls do not count.
 */
#include "acquire/TransportLayerFeatures.h"

#include <gtest/gtest.h>
#include <zqDeviceManagerTestControl.h>

#include <algorithm>
#include <string>
#include <vector>

#include "VirtualDeviceFixture.h"
#include "acquire/Device.h"
#include "acquire/Exceptions.h"

namespace zqPALVIX::acquire {
namespace {

using testing::genDCCamera;
using testing::loggedFinds;

class TransportLayerFeaturesTest : public testing::VirtualDevices {};

// The layout is validated first: the constructor must throw before it searches for a feature or
// opens the device, which the empty list of finds and the zero count of deviceOpen show.
TEST_F(TransportLayerFeaturesTest, OtherLayoutRaisesBeforeAnythingIsBound) {
  zqtest::DeviceDescription camera = genDCCamera("QD000051");
  camera.interfaceLayout = zqtest::LayoutDeviceSpecific;
  Device& device = only(camera);
  zqtest::enableCallLog(true);
  try {
    TransportLayerFeatures features(&device);
    ADD_FAILURE() << "no exception";
  } catch (const EDeviceManager& e) {
    EXPECT_EQ(e.errorCode(), -2108);
    EXPECT_EQ(e.errorOrigin(), "zqPALVIX::acquire::Device::validateInterfaceLayout (line: 6506)");
  }
  EXPECT_TRUE(loggedFinds().empty());
  EXPECT_EQ(zqtest::callCount("deviceOpen"), 0u);
}

TEST_F(TransportLayerFeaturesTest, GenDCFeaturesAndStreamingSwitch) {
  zqtest::DeviceDescription plain = genDCCamera("QS000052");
  // Without components this camera offers no GenDC streaming, while its PayloadSize remains
  // available.
  plain.genDCComponents.clear();
  DeviceManager& manager = start({genDCCamera("QD000052"), plain});

  const TransportLayerFeatures genDC(manager.getDevice(0));
  ASSERT_TRUE(genDC.GenDCStreamingMode.isValid());
  ASSERT_TRUE(genDC.GenDCStreamingMode.isWritable());
  genDC.GenDCStreamingMode.writeS("On");
  EXPECT_EQ(genDC.GenDCStreamingMode.readS(), "On");
  EXPECT_TRUE(genDC.GenDCDescriptor.isValid());
  EXPECT_GT(genDC.PayloadSize.read(), 0);

  const TransportLayerFeatures withoutGenDC(manager.getDevice(1));
  EXPECT_FALSE(withoutGenDC.GenDCStreamingMode.isValid());
  EXPECT_TRUE(withoutGenDC.PayloadSize.isValid());
}

// The second name of a PTP clock identity is asked for only when the first is absent.
TEST_F(TransportLayerFeaturesTest, PtpClockIdentityUnderEitherName) {
  // 130 lookups are the path and 129 names. When the first name is absent, the two clock
  // identities each cost one more, which gives 132 whether the second name is found or not.
  const struct {
    const char* deviceName;  // empty: no PTP features
    size_t lookups;          // the path, then one per name tried
  } cases[] = {{"PtpClockID", 130}, {"PtpClockId", 132}, {"", 132}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.deviceName);
    zqtest::DeviceDescription camera = genDCCamera("QD000053");
    camera.ptpClockIdName = c.deviceName;
    Device& device = only(camera);
    // Opened before the log is switched on, so that lookups made while opening do not change the
    // count.
    device.open();
    zqtest::enableCallLog(true);
    const TransportLayerFeatures features(&device);
    const std::vector<std::string> finds = loggedFinds();
    EXPECT_EQ(finds.size(), c.lookups);
    EXPECT_EQ(finds.front(), "Camera/GenICam");
    EXPECT_EQ(finds[1], "PayloadSize");
    EXPECT_EQ(finds.back(), "zqGevSCBW");
    if (*c.deviceName == '\0') {
      EXPECT_FALSE(features.PtpClockID.isValid());
      EXPECT_FALSE(features.PtpParentClockID.isValid());
      const auto id = std::find(finds.begin(), finds.end(), "PtpClockID");
      ASSERT_NE(id, finds.end());
      // The second name must follow directly after the first, before another feature is looked up.
      EXPECT_EQ(*(id + 1), "PtpClockId");
    } else {
      EXPECT_EQ(features.PtpClockID.name(), c.deviceName);
      EXPECT_TRUE(features.PtpParentClockID.isValid());
    }
    // The manager goes before the driver is reset, as in TearDown, and the next case starts with a
    // fresh device set.
    manager_.reset();
    zqtest::reset();
  }
}

// The first camera keeps the default transport and gets the USB3 features, the second gets the
// GigE Vision ones. Members of a foreign transport stay invalid.
TEST_F(TransportLayerFeaturesTest, OnlyTheDevicesTransportIsBound) {
  zqtest::DeviceDescription gigE = genDCCamera("QD000055");
  gigE.transport = zqtest::Transport::GigEVision;
  DeviceManager& manager = start({genDCCamera("QD000054"), gigE});

  const TransportLayerFeatures usb3(manager.getDevice(0));
  EXPECT_TRUE(usb3.zqU3VPHYErrorCount.isValid());
  EXPECT_TRUE(usb3.zqU3VErrorCounterReset.isValid());
  EXPECT_FALSE(usb3.GevCurrentIPAddress.isValid());
  EXPECT_FALSE(usb3.GevSCPSPacketSize.isValid());
  EXPECT_FALSE(usb3.CxpLinkConfiguration.isValid());

  const TransportLayerFeatures gev(manager.getDevice(1));
  EXPECT_FALSE(gev.zqU3VPHYErrorCount.isValid());
  EXPECT_TRUE(gev.GevCurrentIPAddress.isValid());
  EXPECT_TRUE(gev.GevSCPSBigEndian.isValid());
  // The name of the bound component ends in "@i", which the member's name does not show.
  EXPECT_EQ(gev.GevTimestampControlLatch.name(), "GevTimestampControlLatch@i");
}

}  // namespace
}  // namespace zqPALVIX::acquire
