// A real GigE Vision camera (Aravis' fake camera) as a device of the driver:
// found at managerInit without being taken, opened only when nobody else
// controls it, and its GenICam features live on the camera.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "FakeCamera.h"
#include "acquire/ComponentLocator.h"
#include "acquire/DeviceComponentLocator.h"
#include "acquire/DeviceManager.h"
#include "acquire/Exceptions.h"
#include "acquire/Property.h"
#include "acquire/TransportLayerFeatures.h"

namespace {

using AravisDiscovery = FakeCameraTest;
using AravisFeatures = FakeCameraTest;

// The value starts at -1, so a query that fails without writing cannot pass for the 0 (free) or 1
// (in use) the tests compare with. `size` goes in as the room available in `value`.
int32_t inUse(ZQHandle device) {
  int32_t value = -1;
  uint64_t size = sizeof value;
  EXPECT_EQ(deviceGetInfo(device, 1, &value, &size), 0);
  return value;
}

TEST_F(AravisDiscovery, ListedAfterTheBuiltInCamerasWithoutBeingTaken) {
  ASSERT_NO_FATAL_FAILURE(list());
  uint32_t count = 0;
  ASSERT_EQ(managerGetDeviceCount(&count), 0);
  // The fake camera is the one device beyond the built-in ones. A further real camera in reach of
  // the test would raise the count and stop the test here.
  ASSERT_EQ(count, zqtest::builtInDevices().size() + 1) << "no other camera on this machine";
  ZQHandle last = -1;
  // The pattern "*" matches every serial, so index count - 1 picks the last device in the list.
  // Getting the same handle as the lookup by serial shows that the real camera comes after the
  // built-in ones.
  ASSERT_EQ(managerGetDevice(&last, 1, "*", count - 1, '*'), 0);
  EXPECT_EQ(last, device_);
  EXPECT_EQ(text(find(device_, "Serial")), kSerial);
  EXPECT_EQ(text(find(device_, "Family")), "GigEVision");
  EXPECT_EQ(text(find(device_, "Product")), "Fake");
  EXPECT_EQ(text(find(device_, "Manufacturer")), "Aravis");
  const ZQHandle layout = find(device_, "InterfaceLayout");
  EXPECT_EQ(text(layout), "GenICam");
  uint32_t layouts = 0;
  EXPECT_EQ(propGetDictSize(layout, &layouts), 0);
  EXPECT_EQ(layouts, 1u);
  EXPECT_EQ(inUse(device_), 0);
  // The temporary client takes control of the camera and gives it back when this statement ends,
  // so it can only succeed if listing left control free.
  EXPECT_TRUE(OtherClient().controls()) << "listing took the camera";
}

TEST_F(AravisDiscovery, SkippedWhenTheVariableSaysSo) {
  // Unset, empty and "0" all keep the camera listed; "1" and "yes" both hide it, so the value need
  // not be a number.
  const struct {
    const char* value;  // null: unset
    bool listed;
  } cases[] = {{nullptr, true}, {"", true}, {"0", true}, {"1", false}, {"yes", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value != nullptr ? c.value : "(unset)");
    if (c.value != nullptr) {
      // Must be set before managerInit, which is where cameras are searched for. Each round closes
      // the manager again so that the next one searches afresh under its own value.
      setenv("ZQ_SKIP_REAL_CAMERAS", c.value, 1);
    } else {
      unsetenv("ZQ_SKIP_REAL_CAMERAS");
    }
    ASSERT_EQ(managerInit(&manager_), 0);
    EXPECT_EQ(managerGetDevice(&device_, 1, kSerial, 0, '*') == 0, c.listed);
    managerClose();
  }
  // The last case leaves "yes" behind, and the environment belongs to the whole process: later
  // tests in it would not find the fake camera.
  unsetenv("ZQ_SKIP_REAL_CAMERAS");
}

TEST_F(AravisDiscovery, OpenedOnlyWhileNobodyElseControlsTheCamera) {
  ASSERT_NO_FATAL_FAILURE(list());
  {
    // The inner block bounds this client's life: its destructor drops the camera, which frees
    // control for the second deviceOpen below.
    OtherClient other;
    ASSERT_TRUE(other.controls());
    const auto opening = std::chrono::steady_clock::now();
    EXPECT_EQ(deviceOpen(device_, &driver_), ZQ_ERR_DEVICE_BUSY);
    std::printf("[ measure  ] the refused open took %.1f s\n",
                std::chrono::duration<double>(std::chrono::steady_clock::now() - opening).count());
    EXPECT_NE(lastErrorText().find("Another application controls the camera"), std::string::npos)
        << lastErrorText();
    EXPECT_EQ(inUse(device_), 0);
  }
  // The same handle is used again without a new managerInit: a refused open must leave the listed
  // device usable.
  ASSERT_EQ(deviceOpen(device_, &driver_), 0) << lastErrorText();
  EXPECT_EQ(inUse(device_), 1);
  managerClose();
  EXPECT_TRUE(OtherClient().controls()) << "closing released the camera";
}

TEST_F(AravisFeatures, CategoriesBecomeListsAndEveryFeatureItsKind) {
  ASSERT_NO_FATAL_FAILURE(open());
  const struct {
    const char* path;
    int32_t type;  // -1: absent
  } cases[] = {
      {"ImageFormatControl", ZQ_TYPE_LIST},
      {"ImageFormatControl/Width", ZQ_TYPE_PROPERTY_INT64},
      {"ImageFormatControl/PixelFormat", ZQ_TYPE_PROPERTY_INT64},
      {"AcquisitionControl/ExposureTimeAbs", ZQ_TYPE_PROPERTY_DOUBLE},
      {"AcquisitionControl/AcquisitionStart@i", ZQ_TYPE_METHOD},
      {"DeviceControl/DeviceVendorName", ZQ_TYPE_PROPERTY_STRING},
      // Filed in no category of the tree, used by no other feature:
      {"AcquisitionFrameRate", ZQ_TYPE_PROPERTY_DOUBLE},
      {"AnalogControl/GainRaw", ZQ_TYPE_PROPERTY_INT64},
      {"TestBoolean", ZQ_TYPE_PROPERTY_INT},
      {"GevSCPSPacketSize", ZQ_TYPE_PROPERTY_INT64},
      // Registers behind features and Aravis' own helpers are no features:
      {"ImageFormatControl/WidthRegister", -1},
      {"WidthRegister", -1},
      {"ArvGevSCPSPacketSize", -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    // at() itself expects compFind to succeed, so an absent path has to come back as success with
    // the handle -1, not as an error code.
    const ZQHandle found = at(genICam_, c.path);
    // Stays -1 when nothing was found, which is the table's mark for an absent path, so one
    // comparison serves both kinds of row.
    int32_t type = -1;
    if (found != -1) {
      EXPECT_EQ(compGetType(found, &type), 0);
    }
    EXPECT_EQ(type, c.type);
  }
  int32_t flags = 0;
  EXPECT_EQ(compGetFlags(feature("SensorWidth"), &flags), 0);
  // Compared as a whole and not bit by bit: a flag beyond the expected ones fails the test too.
  EXPECT_EQ(flags, ZQ_FLAG_READABLE);
  EXPECT_EQ(compGetFlags(feature("Width"), &flags), 0);
  EXPECT_EQ(flags, ZQ_FLAG_READABLE | ZQ_FLAG_WRITABLE);
}

// Checks both directions. A write through the driver must show up in the camera's register, and a
// register changed behind the driver's back must show up in the next read.
TEST_F(AravisFeatures, ValuesLiveOnTheCamera) {
  ASSERT_NO_FATAL_FAILURE(open());
  const ZQHandle width = feature("Width");
  write(width, "640");
  EXPECT_EQ(camera_.reg(ARV_FAKE_CAMERA_REGISTER_WIDTH), 640u);
  camera_.setReg(ARV_FAKE_CAMERA_REGISTER_WIDTH, 320);
  EXPECT_EQ(integer(width), 320) << "read from the camera, not remembered";

  const ZQHandle pixelFormat = feature("PixelFormat");
  write(pixelFormat, "RGB8");
  EXPECT_EQ(camera_.reg(ARV_FAKE_CAMERA_REGISTER_PIXEL_FORMAT), 0x02180014u);
  EXPECT_EQ(text(pixelFormat), "RGB8");

  const ZQHandle exposure = feature("ExposureTimeAbs");
  write(exposure, "2500");
  double value = 0;
  EXPECT_EQ(propReadDouble(exposure, &value, 0), 0);
  EXPECT_EQ(value, 2500.0);
  EXPECT_EQ(camera_.reg(ARV_FAKE_CAMERA_REGISTER_EXPOSURE_TIME_US), 2500u);

  const ZQHandle flag = feature("TestBoolean");
  write(flag, "true");
  EXPECT_EQ(text(flag), "true");
  EXPECT_EQ(camera_.reg(ARV_FAKE_CAMERA_REGISTER_TEST), 321u) << "the boolean's on value";

  write(feature("TestStringReg"), "written by the driver");
  EXPECT_EQ(text(feature("TestStringReg")), "written by the driver");
}

TEST_F(AravisFeatures, RefusedWritesNameTheFeatureAndLeaveTheCameraAlone) {
  ASSERT_NO_FATAL_FAILURE(open());
  const std::string tooLong(40, 'x');  // the register holds 32
  // The packet size row fails on the step, not on a limit: 1400 is 220 + 295 * 4, while 1401 lies
  // between two steps.
  const struct {
    const char* name;
    const char* value;
    ZQResult code;
  } cases[] = {
      {"Width", "5000", ZQ_ERR_VALUE_TOO_LARGE},
      {"Width", "0", ZQ_ERR_VALUE_TOO_SMALL},
      {"ExposureTimeAbs", "1", ZQ_ERR_VALUE_TOO_SMALL},
      {"ExposureTimeAbs", "2e7", ZQ_ERR_VALUE_TOO_LARGE},
      {"PixelFormat", "NoSuchFormat", ZQ_ERR_INVALID_VALUE},
      {"SensorWidth", "100", ZQ_ERR_NO_WRITE_RIGHTS},
      {"GevSCPSPacketSize", "1401", ZQ_ERR_INVALID_VALUE},  // steps of 4 from 220
      {"TestStringReg", tooLong.c_str(), ZQ_ERR_VALUE_TOO_LARGE},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " = " + c.value);
    const ZQHandle property = feature(c.name);
    // Read from the camera before the attempt, so the last check compares with the real earlier
    // value whatever the camera's defaults are.
    const std::string before = text(property);
    EXPECT_EQ(propWriteString(property, c.value, 0), c.code);
    // Asked straight after the refused write, before another driver call can change this thread's
    // last error.
    EXPECT_NE(lastErrorText().find(c.name), std::string::npos) << lastErrorText();
    EXPECT_EQ(text(property), before);
  }
}

TEST_F(AravisFeatures, LimitsFollowTheCamera) {
  ASSERT_NO_FATAL_FAILURE(open());
  const ZQHandle width = feature("Width");
  // Index -1 reads the property's maximum and -2 its minimum; index 0 is the value itself.
  EXPECT_EQ(integer(width, -1), 2048);
  EXPECT_EQ(integer(width, -2), 1);
  camera_.setReg(ARV_FAKE_CAMERA_REGISTER_SENSOR_WIDTH, 1024);  // Width's maximum follows it
  EXPECT_EQ(integer(width, -1), 1024);
  // 1500 would have fitted the earlier maximum of 2048, so the refusal proves that writes are
  // checked against the new limit. The limit itself, 1024, is still accepted.
  EXPECT_EQ(propWriteString(width, "1500", 0), ZQ_ERR_VALUE_TOO_LARGE);
  write(width, "1024");
  // Starts at 1 so that only a call that really writes 0 passes.
  int32_t defined = 1;
  EXPECT_EQ(propIsConstDefined(feature("PayloadSize"), -1, &defined), 0);
  EXPECT_EQ(defined, 0) << "a computed value has no limits";
}

TEST_F(AravisFeatures, ThroughTheObjectLayer) {
  namespace acquire = zqPALVIX::acquire;
  acquire::DeviceManager manager;
  acquire::Device* device = manager.getDeviceBySerial(kSerial, 0, '*');
  ASSERT_NE(device, nullptr);
  const acquire::TransportLayerFeatures transport(device);
  EXPECT_EQ(transport.PayloadSize.read(), 512 * 512);
  ASSERT_TRUE(transport.GevSCPSPacketSize.isValid());
  EXPECT_EQ(transport.GevSCPSPacketSize.read(), 1400);
  EXPECT_FALSE(transport.GenDCStreamingMode.isValid());

  acquire::DeviceComponentLocator locator(device, acquire::TDriverListType::Setting, "Base");
  // Narrows the search to the camera's own features; the bindByName calls below look up their
  // names from this base, so it has to come first.
  locator.bindSearchBase(locator.searchBase(), "Camera/GenICam");
  acquire::EnumPropertyI64 width;
  acquire::Property pixelFormat;
  acquire::EnumPropertyF<double> exposure;
  ASSERT_TRUE(locator.bindByName(width, "Width"));
  ASSERT_TRUE(locator.bindByName(pixelFormat, "PixelFormat"));
  ASSERT_TRUE(locator.bindByName(exposure, "ExposureTimeAbs"));
  width.writeS("800");
  EXPECT_EQ(width.read(), 800);
  // 800 * 512 = 409600: the new width shows up in the computed size, with the height unchanged and
  // the format still at one byte per pixel. The switch to Mono16 therefore comes after this check.
  EXPECT_EQ(transport.PayloadSize.read(), 800 * 512);
  pixelFormat.writeS("Mono16");
  EXPECT_EQ(pixelFormat.readS(), "Mono16");
  exposure.writeS("1234");
  EXPECT_EQ(exposure.read(), 1234.0);
  try {
    width.writeS("4096");
    // Reached only when writeS returns normally. 4096 exceeds the width's maximum, and this layer
    // reports the refusal as an exception carrying the driver's error code.
    ADD_FAILURE() << "no exception";
  } catch (const acquire::PalvixAcquireException& e) {
    EXPECT_EQ(e.errorCode(), ZQ_ERR_VALUE_TOO_LARGE);
  }
}

}  // namespace
