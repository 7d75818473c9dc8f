// The device model: enumeration, serial lookup, the device component, open,
// the driver lists and the request list that follows RequestCount.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <climits>
#include <optional>
#include <string>
#include <vector>

#include "LastErrorText.h"
#include "zqDeviceManager.h"
#include "zqDeviceManagerTestControl.h"

namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

// These pick compFind's search mode. By name, the component is looked for below the base down to
// the given depth; by path, as with "Camera/GenICam", the steps are followed from the base.
constexpr int32_t kByName = 0;
constexpr int32_t kByPath = 12;

// '*' is handed over as the wildcard, so a serial number without one matches only itself. The
// number counts the matches from 0, not the devices: "QD*" with 1 gives QD000002. Any error result
// becomes nullopt, so a failed call looks the same as no match.
std::optional<ZQHandle> deviceBySerial(const char* pattern, uint32_t number = 0) {
  ZQHandle device = -1;
  if (managerGetDevice(&device, 1, pattern, number, '*') != 0) return std::nullopt;
  return device;
}

// A missing component is no error: compFind returns 0 and leaves or sets the handle to -1. Tests
// for absence therefore compare the result with -1, and the expectation here fails only when the
// search itself fails. The default depth takes in the whole subtree.
ZQHandle find(ZQHandle base, const char* name, int32_t depth = INT_MAX) {
  ZQHandle found = -1;
  EXPECT_EQ(compFind(base, name, &found, kByName, depth), 0);
  return found;
}

// Reads properties of other types too: an integer with a dictionary gives the name of its current
// value, a plain one its digits, such as "4" for RequestCount. The text and its terminating zero
// must fit into 256 bytes.
std::string text(ZQHandle property) {
  char buffer[256];
  uint64_t size = sizeof buffer;
  EXPECT_EQ(propReadString(property, buffer, &size, nullptr, 0), 0) << property;
  return buffer;
}

int32_t flags(ZQHandle component) {
  int32_t value = 0;
  EXPECT_EQ(compGetFlags(component, &value), 0);
  return value;
}

// Asks for the size first, then fills a vector of just that size. A property without dictionary
// entries gives an empty vector, and the second call is left out because there is nothing to
// fetch.
std::vector<int32_t> dictionaryValues(ZQHandle property) {
  uint32_t size = 0;
  EXPECT_EQ(propGetDictSize(property, &size), 0);
  std::vector<int32_t> values(size);
  if (size > 0) {
    EXPECT_EQ(propGetIntDict(property, nullptr, 0, values.data(), size), 0);
  }
  return values;
}

// The simulated devices are state shared by the whole process, so they are reset on both sides of
// each test. SetUp does not start the manager: a test that wants devices of its own has to
// configure them before it calls start().
class Devices : public ::testing::Test {
 protected:
  void SetUp() override { zqtest::reset(); }
  void TearDown() override { zqtest::reset(); }

  void start() { ASSERT_EQ(managerInit(&manager), 0); }

  // A serial number that is not found is reported and then goes on as handle -1, so that
  // deviceOpen fails with a message instead of an empty optional being dereferenced. Opening a
  // device that this process already holds gives the same driver again, so tests may call this
  // repeatedly.
  ZQHandle open(const char* serial) {
    ZQHandle driver = -1;
    const auto device = deviceBySerial(serial);
    EXPECT_TRUE(device.has_value()) << serial;
    EXPECT_EQ(deviceOpen(device.value_or(-1), &driver), 0) << lastErrorText();
    return driver;
  }

  // Without a name this gives the type's main list, for type 1 "Request"; a name picks one list of
  // that type, such as "Entry 0". It expects the list to exist, so cases for a missing list call
  // driverFindList themselves.
  ZQHandle list(ZQHandle driver, int32_t type, const char* name = nullptr) {
    ZQHandle found = -1;
    EXPECT_EQ(driverFindList(driver, name, type, 0, &found), 0) << lastErrorText();
    return found;
  }

  ZQHandle manager = -1;
};

TEST_F(Devices, BuiltInSetIsEnumeratedAndFoundBySerialPattern) {
  start();
  uint32_t count = 0;
  ASSERT_EQ(managerGetDeviceCount(&count), 0);
  EXPECT_EQ(count, 4u);

  struct Case {
    const char* pattern;
    uint32_t number;
    const char* serial;  // null: no match
  } cases[] = {
      {"QD*", 0, "QD000001"}, {"QD*", 1, "QD000002"},      {"QD*", 2, nullptr},
      {"*3", 0, "QS000003"},  {"QL000004", 0, "QL000004"}, {"QX*", 0, nullptr},
      {"*", 3, "QL000004"},
  };
  for (const Case& c : cases) {
    const auto device = deviceBySerial(c.pattern, c.number);
    if (c.serial == nullptr) {
      EXPECT_FALSE(device) << c.pattern << " #" << c.number;
      continue;
    }
    ASSERT_TRUE(device) << c.pattern << " #" << c.number;
    EXPECT_EQ(text(find(*device, "Serial")), c.serial);
  }
}

TEST_F(Devices, ChangedCounterMovesWhenADeviceIsPluggedIn) {
  start();
  uint32_t before = 0, after = 0;
  ASSERT_EQ(compGetChangedCounter(manager, &before), 0);
  // Zero is what the counter shows when no device was ever enumerated, as the test with an empty
  // configured set checks.
  EXPECT_NE(before, 0u);

  // A copy of a built-in device needs a serial number of its own, because adding one that is
  // already taken throws, as the last line of this test shows.
  zqtest::DeviceDescription later = zqtest::builtInDevices()[0];
  later.serial = "QD000005";
  const ZQHandle added = zqtest::addDevice(later);
  ASSERT_EQ(compGetChangedCounter(manager, &after), 0);
  EXPECT_NE(after, before);

  uint32_t count = 0;
  managerGetDeviceCount(&count);
  EXPECT_EQ(count, 5u);
  // The new device goes to the end of the enumeration: index 4 of five, under the handle that
  // addDevice returned.
  EXPECT_EQ(deviceBySerial("*", 4), added);
  EXPECT_THROW(zqtest::addDevice(later), std::invalid_argument);
}

TEST_F(Devices, ConfiguredSetReplacesTheBuiltInOne) {
  zqtest::configureDevices({});
  start();
  // Both start at 9 so that the zeros expected below must have been written by the calls, whose
  // results are not checked.
  uint32_t count = 9, counter = 9;
  managerGetDeviceCount(&count);
  compGetChangedCounter(manager, &counter);
  EXPECT_EQ(count, 0u);
  EXPECT_EQ(counter, 0u);

  managerClose();
  zqtest::reset();  // back to the built-in set
  start();
  managerGetDeviceCount(&count);
  EXPECT_EQ(count, 4u);
}

TEST_F(Devices, DevicePropertiesVaryAsRealDevicesDo) {
  start();
  struct Case {
    const char* serial;
    bool genICamNames;
    std::vector<int32_t> layouts;  // empty: no InterfaceLayout
    const char* layout;            // on first run
    bool userData;
  } cases[] = {
      // QD000001 captures when named; QS000003 is for the device list to switch.
      {"QD000001", true, {1, 2}, "GenICam", true},
      {"QD000002", true, {2}, "GenICam", true},
      {"QS000003", false, {1, 2}, "DeviceSpecific", true},
      {"QL000004", false, {1}, "DeviceSpecific", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.serial);
    const ZQHandle device = *deviceBySerial(c.serial);
    for (const char* name : {"Family", "Product", "Manufacturer", "DeviceVersion", "Serial",
                             "AcquisitionStartStopBehaviour", "State", "DeviceClass"}) {
      EXPECT_NE(find(device, name), -1) << name;
    }
    // Comparing two booleans checks both directions: the names must be there on the QD devices and
    // must be missing on the others.
    EXPECT_EQ(find(device, "DeviceFamilyName") != -1, c.genICamNames);
    EXPECT_EQ(find(device, "DeviceModelName") != -1, c.genICamNames);
    EXPECT_EQ(dictionaryValues(find(device, "InterfaceLayout")), c.layouts);
    // The text is the dictionary's name for the current value. The devices with a single layout
    // show the pairing: value 2 is "GenICam" on QD000002, value 1 is "DeviceSpecific" on QL000004.
    EXPECT_EQ(text(find(device, "InterfaceLayout")), c.layout);
    EXPECT_EQ(text(find(device, "AcquisitionStartStopBehaviour")), "DriverControlled");
    const ZQHandle userData = find(device, "UserData");
    EXPECT_EQ(userData != -1, c.userData);
    if (c.userData) {
      EXPECT_NE(find(userData, "Entries"), -1);
    }
  }
}

TEST_F(Devices, OpenGivesOneDriverUntilTheManagerCloses) {
  start();
  const ZQHandle device = *deviceBySerial("QD000001");
  // Starts at 7 so that the -1 must come from the call: asking a closed device for its driver
  // succeeds and gives the invalid handle.
  ZQHandle driver = 7;
  ASSERT_EQ(deviceGetDriverHandle(device, &driver), 0);
  EXPECT_EQ(driver, -1);

  const ZQHandle opened = open("QD000001");
  EXPECT_NE(opened, -1);
  EXPECT_EQ(open("QD000001"), opened);
  ASSERT_EQ(deviceGetDriverHandle(device, &driver), 0);
  EXPECT_EQ(driver, opened);
  EXPECT_EQ(text(find(device, "GrantedAccess")), "Exclusive");

  managerClose();
  // Closing the manager ends the driver's handle as well, so nothing obtained before the close may
  // be used after the next start().
  EXPECT_NE(compCheckHandle(opened, 1), 0);
  start();
  EXPECT_NE(open("QD000001"), -1);  // the lock went with the close
}

TEST_F(Devices, DriverListsAreFoundByTypeAndName) {
  start();
  const ZQHandle driver = open("QD000001");
  struct Case {
    int32_t type;
    const char* name;
    const char* listName;  // null: not found
  } cases[] = {
      {0, nullptr, "Base"},       {0, "Base", "Base"},
      {0, "Other", nullptr},      {1, nullptr, "Request"},
      {1, "Entry 0", "Entry 0"},  {1, "Entry 3", "Entry 3"},
      {1, "Entry 4", nullptr},    {2, nullptr, "ImageMemoryManager"},
      {3, nullptr, "Info"},       {3, "CurrentRequestLayout", "CurrentRequestLayout"},
      {4, nullptr, "Statistics"}, {5, nullptr, "SystemSettings"},
      {6, nullptr, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.type) + " " + (c.name ? c.name : "null"));
    ZQHandle found = -1;
    const ZQResult result = driverFindList(driver, c.name, c.type, 0, &found);
    if (c.listName == nullptr) {
      // The table does not tell an unknown name from an unknown type, such as 6, so either error
      // will do; the message must name the device in both cases.
      EXPECT_TRUE(result == ZQ_ERR_LIST_NOT_FOUND || result == ZQ_ERR_INVALID_LIST_ID) << result;
      EXPECT_THAT(lastErrorText(), HasSubstr("QD000001"));
      continue;
    }
    ASSERT_EQ(result, 0);
    char* name = nullptr;
    // The library gets the memory for the string from the callback, so the test owns it and must
    // free it with delete[] to match new char[]. The size n has to count the terminating zero,
    // since the copy is compared as a C string.
    ASSERT_EQ(
        compGetStringParam(
            found, 0, &name,
            [](const char* s, size_t n) { return static_cast<char*>(memcpy(new char[n], s, n)); },
            0, 0),
        0);
    EXPECT_STREQ(name, c.listName);
    delete[] name;
  }

  const ZQHandle info = list(driver, 3);
  EXPECT_EQ(text(find(info, "State")), "Present");  // the info's own, not the layout's
  EXPECT_NE(find(list(driver, 4), "ResetStatistics@i"), -1);
  const ZQHandle settings = list(driver, 5);
  EXPECT_EQ(text(find(settings, "GenDCParserEnable")), "true");
  EXPECT_EQ(text(find(settings, "RequestCount")), "4");

  // The older camera has no current request layout.
  ZQHandle layout = -1;
  EXPECT_EQ(driverFindList(open("QL000004"), "CurrentRequestLayout", 3, 0, &layout),
            ZQ_ERR_LIST_NOT_FOUND);
}

TEST_F(Devices, GenICamFeaturesSitInCategoriesBelowCameraGenICam) {
  start();
  struct Case {
    const char* serial;
    std::vector<const char*> present;
    std::vector<const char*> absent;
  } cases[] = {
      {"QD000001",
       {"GenDCStreamingMode", "GenDCDescriptor", "zqU3VPHYErrorCount", "PtpClockID", "Width"},
       {"GevSCPSPacketSize", "PtpClockId"}},
      {"QD000002",
       {"GenDCStreamingMode", "GevSCPSPacketSize", "PtpClockId", "PtpParentClockId"},
       {"zqU3VPHYErrorCount", "PtpClockID"}},
      {"QS000003", {"PayloadSize", "AcquisitionFrameRate"}, {"GenDCStreamingMode"}},
      {"QL000004", {"PixelFormat"}, {"GenDCStreamingMode", "PtpEnable"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.serial);
    ZQHandle genICam = -1;
    ASSERT_EQ(compFind(list(open(c.serial), 0, "Base"), "Camera/GenICam", &genICam, kByPath, 0), 0);
    ASSERT_NE(genICam, -1);
    // The lookup respects case: QD000001 has "PtpClockID" and must not answer to "PtpClockId",
    // while QD000002 has it the other way round.
    for (const char* name : c.present) EXPECT_NE(find(genICam, name), -1) << name;
    for (const char* name : c.absent) EXPECT_EQ(find(genICam, name), -1) << name;
  }

  // QD000001 is still open from the loop, so open() returns the existing driver.
  const ZQHandle genICam = find(list(open("QD000001"), 0), "GenICam");
  EXPECT_EQ(find(genICam, "GenDCStreamingMode", 1), -1);  // only inside a category
  const ZQHandle mode = find(genICam, "GenDCStreamingMode");
  EXPECT_THAT(dictionaryValues(mode), ElementsAre(0, 1));
  EXPECT_EQ(text(mode), "Off");
  ASSERT_EQ(propWriteString(mode, "On", 0), 0);
  EXPECT_EQ(text(mode), "On");
  int64_t width = 0;
  ASSERT_EQ(propReadInt64(find(genICam, "Width"), &width, 0), 0);
  EXPECT_EQ(width, 1280);
}

TEST_F(Devices, WritingRequestCountRebuildsTheRequestList) {
  start();
  const ZQHandle driver = open("QD000001");
  // The handle of the list itself outlives the rebuild and is used again for the new count; only
  // the handles of its entries and of what lies below them become invalid.
  const ZQHandle requests = list(driver, 1);
  const ZQHandle oldEntry = list(driver, 1, "Entry 0");
  const ZQHandle oldWidth = find(oldEntry, "Width");
  EXPECT_NE(find(oldEntry, "FrameID"), -1);
  EXPECT_NE(find(oldEntry, "Result"), -1);

  ASSERT_EQ(propWriteInt(find(list(driver, 5), "RequestCount"), 6, 0), 0);
  EXPECT_NE(compCheckHandle(oldEntry, 1), 0);
  EXPECT_NE(compCheckHandle(oldWidth, 1), 0);
  uint32_t count = 0;
  ASSERT_EQ(compGetElementCount(requests, &count), 0);
  EXPECT_EQ(count, 6u);
  // Entries are numbered from 0, so the last of six is "Entry 5".
  EXPECT_NE(list(driver, 1, "Entry 5"), -1);

  // A refused count must leave the list as it was, with its six entries.
  EXPECT_EQ(propWriteInt(find(list(driver, 5), "RequestCount"), 0, 0), ZQ_ERR_VALUE_TOO_SMALL);
  ASSERT_EQ(compGetElementCount(requests, &count), 0);
  EXPECT_EQ(count, 6u);
}

TEST_F(Devices, InterfaceLayoutIsWritableOnlyWhileTheDeviceIsClosed) {
  start();
  const ZQHandle device = *deviceBySerial("QS000003");
  const ZQHandle layout = find(device, "InterfaceLayout");
  EXPECT_TRUE(flags(layout) & ZQ_FLAG_WRITABLE);
  ASSERT_EQ(propWriteInt(layout, zqtest::LayoutGenICam, 0), 0);
  // 3 is not in this device's dictionary of 1 and 2, hence an invalid value. Where the dictionary
  // is empty and a maximum applies instead, the same write is reported as too large, as the test
  // of described devices shows.
  EXPECT_EQ(propWriteInt(layout, 3, 0), ZQ_ERR_INVALID_VALUE);

  // Plays another process holding the device without starting one. The layout turns read-only and
  // the open is refused, though nothing in this process has the device open.
  zqtest::setInUseElsewhere("QS000003", true);
  EXPECT_FALSE(flags(layout) & ZQ_FLAG_WRITABLE);
  int32_t inUse = 0;
  uint64_t size = sizeof inUse;
  ASSERT_EQ(deviceGetInfo(device, 1, &inUse, &size), 0);
  EXPECT_NE(inUse, 0);
  ZQHandle driver = -1;
  EXPECT_EQ(deviceOpen(device, &driver), ZQ_ERR_DEVICE_BUSY);
  EXPECT_THAT(lastErrorText(), HasSubstr("in use"));

  zqtest::setInUseElsewhere("QS000003", false);
  ASSERT_EQ(deviceGetInfo(device, 1, &inUse, &size), 0);
  EXPECT_EQ(inUse, 0);
  open("QS000003");
  EXPECT_FALSE(flags(layout) & ZQ_FLAG_WRITABLE);
  EXPECT_EQ(propWriteInt(layout, zqtest::LayoutDeviceSpecific, 0), ZQ_ERR_NO_WRITE_RIGHTS);
  ASSERT_EQ(deviceGetInfo(device, 1, &inUse, &size), 0);
  // The flag also counts this process's own open, so it does not tell who holds the device. Only
  // zero and nonzero are told apart.
  EXPECT_NE(inUse, 0);
  // The value is still the one written while the device was closed, so the refused write changed
  // nothing.
  EXPECT_EQ(text(layout), "GenICam");
}

TEST_F(Devices, DescriptionsShapeAnyOtherDevice) {
  zqtest::DeviceDescription odd;
  odd.serial = "ODD1";
  odd.product = "Odd";
  odd.family = "Odd";
  odd.interfaceLayouts = {1, 2};
  zqtest::FeatureOverride limits, readOnly, removed;
  limits.name = "InterfaceLayout";
  // emplace() sets a dictionary that is present but empty, which takes away the entries for
  // layouts 1 and 2; the limits below then decide which values are accepted.
  limits.dictionary.emplace();
  limits.minimum = 1;
  limits.maximum = 2;
  readOnly.name = "GenDCStreamingMode";
  readOnly.flags = ZQ_FLAG_READABLE;
  removed.name = "Manufacturer";
  removed.remove = true;
  odd.overrides = {limits, readOnly, removed};
  odd.genDCComponents = zqtest::builtInDevices()[0].genDCComponents;
  ZQHandle created = -1;
  // The callback writes to a local by reference, so that variable has to live until the device has
  // been created.
  odd.onCreated = [&](ZQHandle device) { created = device; };
  zqtest::configureDevices({odd});
  start();

  const ZQHandle device = *deviceBySerial("ODD1");
  EXPECT_EQ(created, device);
  EXPECT_EQ(find(device, "Manufacturer"), -1);
  const ZQHandle layout = find(device, "InterfaceLayout");
  EXPECT_TRUE(dictionaryValues(layout).empty());
  EXPECT_EQ(propWriteInt(layout, 3, 0), ZQ_ERR_VALUE_TOO_LARGE);
  EXPECT_EQ(propWriteInt(layout, 2, 0), 0);
  const ZQHandle mode = find(list(open("ODD1"), 0), "GenDCStreamingMode");
  EXPECT_EQ(propWriteString(mode, "On", 0), ZQ_ERR_NO_WRITE_RIGHTS);
}

TEST_F(Devices, InUseQueryChecksItsArguments) {
  start();
  const ZQHandle device = *deviceBySerial("QD000001");
  int32_t value = 0;
  // Two bytes cannot hold the 4-byte flag. The failed call stores the needed size, 4, in the same
  // variable, so the next two calls have a sufficient size and fail for their own reasons: an
  // unknown parameter and a null buffer.
  uint64_t size = 2;
  EXPECT_EQ(deviceGetInfo(device, 1, &value, &size), ZQ_ERR_BUFFER_TOO_SMALL);
  EXPECT_EQ(size, 4u);
  EXPECT_EQ(deviceGetInfo(device, 7, &value, &size), ZQ_ERR_UNSUPPORTED_PARAMETER);
  EXPECT_EQ(deviceGetInfo(device, 1, nullptr, &size), ZQ_ERR_INVALID_INPUT_PARAMETER);
}

}  // namespace
