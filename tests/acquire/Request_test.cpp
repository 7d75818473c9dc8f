#include "acquire/Request.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <zqDeviceManager.h>
#include <zqDeviceManagerTestControl.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "VirtualDeviceFixture.h"
#include "acquire/Device.h"
#include "acquire/Exceptions.h"

namespace zqPALVIX::acquire::testing {
namespace {

using ::testing::ElementsAre;

// A result other than 0 fails the test but does not end it, so the caller still gets a handle and
// has to cope with the initial -1.
ZQHandle at(ZQHandle base, const std::string& path) {
  ZQHandle found = -1;
  EXPECT_EQ(compFind(base, path.c_str(), &found, 12, 0), 0);
  return found;
}

// Drops whatever chunk data the driver gives an entry's "Info" list.
void removeChunkData(ZQHandle info) {
  const ZQHandle existing = at(info, "ChunkData");
  if (existing != -1) zqtest::removeComponent(existing);
}

ZQHandle chunk(ZQHandle list, const std::string& name, ZQComponentType type) {
  return zqtest::createProperty(list, name, type);
}

// Keeps the order of the properties, so comparing the result also checks the order in which they
// were collected.
std::vector<int32_t> handles(const std::vector<EnumPropertyI64>& properties) {
  std::vector<int32_t> result;
  for (const auto& property : properties) result.push_back(property.handle());
  return result;
}

std::vector<int32_t> handles(const std::vector<EnumPropertyF<double>>& properties) {
  std::vector<int32_t> result;
  for (const auto& property : properties) result.push_back(property.handle());
  return result;
}

class RequestTest : public VirtualDevices {};

// Number -1 selects the current request layout: its list name is empty, yet the members are bound
// below "CurrentRequestLayout".
TEST_F(RequestTest, BindsItsEntryOrTheCurrentRequestLayout) {
  Device& device = only(genDCCamera("QR000001"));
  const struct {
    int32_t number;
    std::string listName;
    std::string entry;
  } cases[] = {
      {0, "Entry 0", "Entry 0"}, {3, "Entry 3", "Entry 3"}, {-1, "", "CurrentRequestLayout"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.number);
    const Request request(&device, c.number);
    EXPECT_EQ(request.number(), c.number);
    EXPECT_EQ(request.data().listName, c.listName);
    EXPECT_EQ(request.Result.parent().name(), c.entry);
    // Width sits one list deeper than Result, hence the second parent() to reach the entry.
    EXPECT_EQ(request.Width.parent().parent().name(), c.entry);
    EXPECT_EQ(request.FrameID.parent().name(), "Info");
    EXPECT_NE(request.data().bufferDesc.getBuffer(), nullptr);
  }
}

TEST_F(RequestTest, UnlockHandsItsNumberToTheDriver) {
  Device& device = only(genDCCamera("QR000001"));
  Request request(&device, 2);
  // Switched on after the construction, so the log holds nothing but the unlock.
  zqtest::enableCallLog(true);
  request.unlock();
  EXPECT_THAT(zqtest::callLog(),
              ElementsAre("requestUnlock(" + std::to_string(device.driverHandle()) + ", 2)"));
}

// A missing "ChunkData" list is tolerated: the constructor succeeds, the chunk members keep handle
// -1 and the collections stay empty.
TEST_F(RequestTest, EntryWithoutChunkDataLeavesTheChunkMembersUnbound) {
  zqtest::DeviceDescription camera = genDCCamera("QR000001");
  camera.onOpened = [](ZQHandle root) { removeChunkData(at(root, "Request/Entry 0/Info")); };
  const Request request(&only(camera), 0);
  for (const EnumPropertyI64* member :
       {&request.ChunkOffsetX, &request.ChunkOffsetY, &request.ChunkWidth, &request.ChunkHeight,
        &request.ChunkPixelFormat, &request.ChunkDynamicRangeMin, &request.ChunkDynamicRangeMax,
        &request.ChunkTimestamp, &request.ChunkLineStatusAll, &request.ChunkSequencerSetActive,
        &request.ChunkzqCustomIdentifier}) {
    EXPECT_EQ(member->handle(), -1);
  }
  EXPECT_EQ(request.ChunkExposureTime.handle(), -1);
  EXPECT_TRUE(request.data().chunkCounters.empty());
  EXPECT_TRUE(request.data().chunkTimers.empty());
  EXPECT_TRUE(request.data().chunkGains.empty());
  EXPECT_TRUE(request.data().gainSelectorIndex.empty());
}

TEST_F(RequestTest, CollectsChunkCountersTimersAndGainsByTypeAndSelector) {
  struct Expected {
    std::vector<int32_t> counters, timers, gains;
  } expected;
  zqtest::DeviceDescription camera = genDCCamera("QR000001");
  camera.onOpened = [&expected](ZQHandle root) {
    const ZQHandle info = at(root, "Request/Entry 0/Info");
    removeChunkData(info);
    const ZQHandle data = zqtest::createList(info, "ChunkData");
    chunk(data, "ChunkWidth", ZQ_TYPE_PROPERTY_INT64);
    expected.gains.push_back(chunk(data, "ChunkGain", ZQ_TYPE_PROPERTY_DOUBLE));
    chunk(data, "ChunkCounter", ZQ_TYPE_PROPERTY_DOUBLE);  // a counter only as a 64-bit integer
    expected.timers.push_back(chunk(data, "ChunkTimer", ZQ_TYPE_PROPERTY_DOUBLE));
    expected.gains.push_back(
        chunk(zqtest::createList(data, "GainAll"), "ChunkGain", ZQ_TYPE_PROPERTY_DOUBLE));
    const ZQHandle nested = zqtest::createList(data, "Counters");
    expected.counters.push_back(chunk(nested, "ChunkCounterValue", ZQ_TYPE_PROPERTY_INT64));
    expected.timers.push_back(chunk(nested, "ChunkTimerValue", ZQ_TYPE_PROPERTY_DOUBLE));
    expected.gains.push_back(
        chunk(zqtest::createList(nested, "GainRed"), "ChunkGain", ZQ_TYPE_PROPERTY_DOUBLE));
    expected.counters.push_back(chunk(data, "ChunkCounter", ZQ_TYPE_PROPERTY_INT64));
    // A second gain under a key already indexed is kept but not indexed.
    expected.gains.push_back(chunk(data, "ChunkGain", ZQ_TYPE_PROPERTY_DOUBLE));
  };
  const Request request(&only(camera), 0);
  const RequestData& data = request.data();

  EXPECT_NE(request.ChunkWidth.handle(), -1);
  EXPECT_EQ(request.ChunkHeight.handle(), -1);
  EXPECT_EQ(handles(data.chunkCounters), expected.counters);
  EXPECT_EQ(handles(data.chunkTimers), expected.timers);
  EXPECT_EQ(handles(data.chunkGains), expected.gains);
  const std::map<std::string, int32_t> index = {{"All", 1}, {"ChunkData", 0}, {"Red", 2}};
  EXPECT_EQ(data.gainSelectorIndex, index);
}

// Unlike missing chunk data, a missing "Info" list makes the constructor throw. The failure stays
// with that entry: entry 0 of the same device can still be built.
TEST_F(RequestTest, EntryWithoutInfoIsNotBuilt) {
  zqtest::DeviceDescription camera = genDCCamera("QR000001");
  camera.onOpened = [](ZQHandle root) {
    zqtest::removeComponent(at(root, "Request/Entry 1/Info"));
  };
  Device& device = only(camera);
  EXPECT_THROW(Request(&device, 1), PalvixAcquireException);
  EXPECT_NO_THROW(Request(&device, 0));
}

TEST_F(RequestTest, BufferDescriptorIsSharedAndReleasedOnceByTheLastHandle) {
  zqtest::enableCallLog(true);
  {
    const ImageBufferDesc first(1);
    ASSERT_NE(first.getBuffer(), nullptr);
    {
      const ImageBufferDesc copy = first;
      EXPECT_EQ(copy.getBuffer(), first.getBuffer());
    }
    // The copy is gone by now, but `first` still holds the descriptor, so nothing may have been
    // released.
    EXPECT_EQ(zqtest::callCount("bufferDescRelease"), 0u);
  }
  EXPECT_THAT(zqtest::callLog(), ElementsAre("bufferDescAlloc(out, 1)", "bufferDescRelease(out)"));
}

// The constructor turns the driver's refusal into an exception with the same code. The origin is
// compared as a whole, including the line number in its text, so that text is fixed.
TEST_F(RequestTest, RefusedBufferDescriptorRaisesWithItsOrigin) {
  zqtest::failOperation("bufferDescAlloc", -2114);
  try {
    ImageBufferDesc descriptor(1);
    FAIL() << "no exception";
  } catch (const EDeviceManager& error) {
    EXPECT_EQ(error.errorCode(), -2114);
    EXPECT_EQ(error.errorOrigin(),
              "zqPALVIX::acquire::ImageBufferDesc::ImageBufferDesc (line: 8190)");
  }
}

}  // namespace
}  // namespace zqPALVIX::acquire::testing
