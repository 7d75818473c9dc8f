// The request-entry table: every value the driver writes has its place in
// the entries the table builds.
#include "acquisition/RequestEntry.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <string>

#include "acquisition/RequestEntryWriter.h"
#include "core/ComponentStore.h"
#include "core/PropertyBatch.h"
#include "zqDeviceManager.h"
#include "zqDeviceManagerTestControl.h"

namespace {

// Walks both enums up to their Count, so a field added to either one without a place in the tables
// fails here, and no list in the test has to be extended.
TEST(RequestEntry, EveryWrittenFieldIsBuilt) {
  zqtest::reset();
  // Both flags are on and there are two part slots, so the part loop below runs over slots 0 and
  // 1.
  const zq::RequestEntryShape everything{true, true, 2};
  const ZQHandle entry =
      zq::buildRequestEntry(zqtest::createList(-1, "root"), "Entry 0", everything);
  for (size_t field = 0; field < static_cast<size_t>(zq::EntryField::Count); ++field) {
    SCOPED_TRACE(field);
    std::string path;
    // The path is declared before the macro because a variable declared inside it would end with
    // it. ASSERT stops the test here, since a field without a path leaves nothing to look up.
    ASSERT_NO_THROW(path = zq::entryFieldPath(static_cast<zq::EntryField>(field)));
    // Starts at -1 so that a call which returns 0 but writes no handle is still caught by the
    // second check.
    ZQHandle found = -1;
    EXPECT_EQ(compFind(entry, path.c_str(), &found, 12, 0), 0);
    EXPECT_NE(found, -1) << path;
  }
  for (int32_t part = 0; part < everything.partSlots; ++part) {
    for (size_t field = 0; field < static_cast<size_t>(zq::PartField::Count); ++field) {
      // Finds the table row by its field value, not by its position, so the table may list the
      // part fields in another order than the enum.
      const auto found = std::find_if(
          zq::partProperties().begin(), zq::partProperties().end(),
          [&](const zq::PartProperty& p) { return static_cast<size_t>(p.field) == field; });
      // Has to be an ASSERT: the iterator is dereferenced on the next line, and the end iterator
      // must not be.
      ASSERT_NE(found, zq::partProperties().end()) << "part field " << field;
      const std::string path =
          "BufferParts/" + zq::bufferPartName(part) + "/" + found->feature.name;
      ZQHandle handle = -1;
      EXPECT_EQ(compFind(entry, path.c_str(), &handle, 12, 0), 0);
      EXPECT_NE(handle, -1) << path;
    }
  }
  zqtest::reset();
}

// Per-frame values go through a batch: those of the property's own type are
// stored as they are, others converted when they fit and dropped when not; the
// changed counter moves only when the stored value does.
TEST(RequestEntry, BatchStoresConvertsOrDropsEachValue) {
  // `written` goes into the batch and `stored` is what the property must hold afterwards, given in
  // the property's own type: the widened case writes -3 as 32 bits and expects it back as 64 bits.
  struct Case {
    const char* what;
    int32_t type;
    zq::PropertyValue written;
    zq::PropertyValue stored;
    bool changed;
  };
  // The unchanged cases all expect 0, so they count on a new int property starting at 0. In the
  // too-large case 1 << 40 is beyond the 2147483647 an int32_t can hold, so the 0 has to survive.
  const Case cases[] = {
      {"own type", zq::TypePropertyInt, int32_t{7}, int32_t{7}, true},
      {"own type, same value", zq::TypePropertyInt, int32_t{0}, int32_t{0}, false},
      {"text", zq::TypePropertyString, std::string("Mono"), std::string("Mono"), true},
      {"widened", zq::TypePropertyInt64, int32_t{-3}, int64_t{-3}, true},
      {"to double", zq::TypePropertyDouble, int64_t{5}, 5.0, true},
      {"too large: dropped", zq::TypePropertyInt, int64_t{1} << 40, int32_t{0}, false},
      {"text into a number: dropped", zq::TypePropertyInt, std::string("1"), int32_t{0}, false},
  };
  zqtest::reset();
  zq::ComponentStore& store = zq::ComponentStore::instance();
  const ZQHandle root = store.createList(-1, "root");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A new property for each case, so that none starts from the value an earlier case left
    // behind.
    const ZQHandle property = store.createProperty(root, c.what, c.type, zq::FlagReadable, 1);
    // The counter is compared only with itself before and after, so the test doesn't depend on the
    // number it starts from.
    uint32_t before = 0;
    ASSERT_EQ(store.changedCounter(property, &before), ZQ_OK);
    zq::PropertyBatch batch;
    batch.set(property, c.written);
    batch.flush();
    EXPECT_EQ(store.value(property), c.stored);
    uint32_t after = 0;
    ASSERT_EQ(store.changedCounter(property, &after), ZQ_OK);
    EXPECT_EQ(after != before, c.changed);
  }
  zqtest::reset();
}

// The writer leaves out what it stored for the entry before: a frame like an earlier one but the
// one before it must still leave every field, parts included, as that frame says.
TEST(RequestEntry, WriterLeavesEachFieldAsTheLastFrameSays) {
  zqtest::reset();
  zq::ComponentStore& store = zq::ComponentStore::instance();
  const ZQHandle entry = zq::buildRequestEntry(store.createList(-1, "root"), "Entry 0",
                                               zq::RequestEntryShape{true, true, 2});
  // Goes from the entry down the path and reads the store directly, so what is compared is the
  // stored value and not what the writer remembers.
  const auto valueAt = [&](const std::string& path) {
    ZQHandle found = -1;
    EXPECT_EQ(compFind(entry, path.c_str(), &found, 12, 0), 0);
    return store.value(found);
  };
  uint8_t pixels[64] = {};
  const auto frame = [&](uint32_t width, uint64_t frameId, size_t partCount) {
    zq::FrameReport report;
    // Even frame ids give 0 and odd ones 1, so over the ids 10, 11, 10, 12 the result changes
    // twice and then stays, which covers both a value to store and one to leave out.
    report.result = frameId % 2 == 0 ? 0 : 1;
    report.image = zq::describeImage(pixels, 0x01080001, width, 2, width);  // Mono8
    for (size_t part = 0; part < partCount; ++part) {
      // Address and size both depend on the part's index: at width 8 the parts have 8 and 16 bytes
      // and start one byte apart. Values landing in the wrong slot therefore show up.
      report.parts.push_back({pixels + part, width * (part + 1), 0x4200, 0x01080001, width, 2});
    }
    zq::FrameInfo info;
    info.frameId = frameId;
    return std::pair{report, info};
  };
  // One writer serves all frames, because the state it carries from one frame to the next is what
  // this test is about.
  zq::RequestEntryWriter writer(entry);
  zq::PropertyBatch batch;
  // The third frame repeats the first after a different one: a writer that compared it with the
  // first would leave width 16 in place. The second frame has one part, so slot 1 has to be right
  // again after a frame that didn't use it. The fourth differs from the third in its id alone.
  const struct {
    uint32_t width;
    uint64_t frameId;
    size_t partCount;
  } frames[] = {{8, 10, 2}, {16, 11, 1}, {8, 10, 2}, {8, 12, 2}};
  for (const auto& f : frames) {
    SCOPED_TRACE(f.frameId);
    const auto [report, info] = frame(f.width, f.frameId, f.partCount);
    writer.frame(batch, report, info);
    batch.flush();
    EXPECT_EQ(valueAt("Result"), zq::PropertyValue(report.result));
    EXPECT_EQ(valueAt("Info/FrameID"), zq::PropertyValue(static_cast<int64_t>(f.frameId)));
    EXPECT_EQ(valueAt(zq::entryFieldPath(zq::EntryField::ImageWidth)),
              zq::PropertyValue(static_cast<int32_t>(f.width)));
    EXPECT_EQ(valueAt("BufferParts/PartCount"),
              zq::PropertyValue(static_cast<int32_t>(f.partCount)));
    // Goes only as far as the frame's own part count; what a slot beyond it holds is not checked.
    // For the second frame that leaves slot 1 out.
    for (size_t part = 0; part < f.partCount; ++part) {
      const std::string list = "BufferParts/" + zq::bufferPartName(static_cast<int32_t>(part));
      EXPECT_EQ(valueAt(list + "/DataSize"),
                zq::PropertyValue(static_cast<int64_t>(f.width * (part + 1))));
      EXPECT_EQ(valueAt(list + "/Data"), zq::PropertyValue(static_cast<void*>(pixels + part)));
    }
  }
  zqtest::reset();
}

// An image's format, mosaic, channels and their range read back, for every format a camera may
// send: those the driver names, wider ones whose channels it knows, and unknown codes of every
// size, whose channel bits are 0 (not known). No range may overflow its 64-bit field.
TEST(RequestEntry, ImagesNameTheirFormatChannelsAndRange) {
  zqtest::reset();
  zq::ComponentStore& store = zq::ComponentStore::instance();
  const ZQHandle entry = zq::buildRequestEntry(store.createList(-1, "root"), "Entry 0",
                                               zq::RequestEntryShape{true, true, 0});
  const auto at = [&](zq::EntryField field) {
    ZQHandle found = -1;
    EXPECT_EQ(compFind(entry, zq::entryFieldPath(field).c_str(), &found, 12, 0), 0);
    return found;
  };
  // The buffer is zeroed first, so a read that fails without writing gives an empty string, which
  // matches no expected format.
  const auto textAt = [&](zq::EntryField field) {
    char text[64] = {};
    uint64_t size = sizeof text;
    EXPECT_EQ(propReadString(at(field), text, &size, nullptr, 0), 0);
    return std::string(text);
  };
  // The expected upper end where the range is not 2^bits - 1: for the 32-bit float rows as well as
  // for the 64-bit ones, whose full unsigned range would not fit a signed 64-bit field.
  constexpr int64_t kWidest = std::numeric_limits<int64_t>::max();
  // The third and fourth hex digits of a code give the bits of a whole pixel, while `bits` counts
  // those of one channel that carry a value. Mono10 (0x0110...) takes 16 bits and uses 10, so its
  // range ends at 1023; RGB8 (0x0218...) takes 24 bits for 3 channels of 8. `name` is used for the
  // trace only.
  const struct {
    uint32_t pfnc;
    const char* name;
    const char* format;  // the request's "PixelFormat"
    const char* mosaic;
    int32_t channels;
    int32_t bits;
    int64_t rangeMax;
  } cases[] = {
      {0x01080001, "Mono8", "Mono8", "None", 1, 8, 255},
      {0x01100003, "Mono10", "Mono10", "None", 1, 10, 1023},
      {0x01100005, "Mono12", "Mono12", "None", 1, 12, 4095},
      {0x01100007, "Mono16", "Mono16", "None", 1, 16, 65535},
      {0x01080008, "BayerGR8", "BayerGR8", "GR", 1, 8, 255},
      {0x01080009, "BayerRG8", "BayerRG8", "RG", 1, 8, 255},
      {0x0108000A, "BayerGB8", "BayerGB8", "GB", 1, 8, 255},
      {0x0108000B, "BayerBG8", "BayerBG8", "BG", 1, 8, 255},
      {0x0110002E, "BayerGR16", "BayerGR16", "GR", 1, 16, 65535},
      {0x0110002F, "BayerRG16", "BayerRG16", "RG", 1, 16, 65535},
      {0x01100030, "BayerGB16", "BayerGB16", "GB", 1, 16, 65535},
      {0x01100031, "BayerBG16", "BayerBG16", "BG", 1, 16, 65535},
      {0x02180014, "RGB8", "RGB8", "None", 3, 8, 255},
      {0x011000B8, "Coord3D_C16", "Coord3D_C16", "None", 1, 16, 65535},
      {0x01080116, "Data8", "Data8", "None", 1, 8, 255},
      {0x01100118, "Data16", "Data16", "None", 1, 16, 65535},
      // Wider formats the driver shows as raw bytes but whose channels it knows.
      {0x02400064, "RGBa16", "Raw", "None", 4, 16, 65535},
      {0x023000B9, "Coord3D_ABC16", "Raw", "None", 3, 16, 65535},
      {0x012000BF, "Coord3D_C32f", "Raw", "None", 1, 32, kWidest},
      {0x026000C0, "Coord3D_ABC32f", "Raw", "None", 3, 32, kWidest},
      {0x0120011C, "Data32f", "Raw", "None", 1, 32, kWidest},
      {0x0140011D, "Data64", "Raw", "None", 1, 64, kWidest},
      {0x0140011F, "Data64f", "Raw", "None", 1, 64, kWidest},
      // Unknown codes, by the bits of one pixel they give.
      {0x01000FF0, "unknown, 0 bits", "Raw", "None", 1, 0, 0},
      {0x01010FF1, "unknown, 1 bit", "Raw", "None", 1, 0, 0},
      {0x010C0047, "Mono12p (unknown), 12 bits", "Raw", "None", 1, 0, 0},
      {0x02100FF2, "unknown, 16 bits", "Raw", "None", 1, 0, 0},
      {0x02200FF3, "unknown, 32 bits", "Raw", "None", 1, 0, 0},
      {0x01400FF4, "unknown, 64 bits", "Raw", "None", 1, 0, 0},
      {0x02600FF5, "unknown, 96 bits", "Raw", "None", 1, 0, 0},
      {0x02800FF6, "unknown, 128 bits", "Raw", "None", 1, 0, 0},
      {0x81FF0FF7, "unknown, 255 bits", "Raw", "None", 1, 0, 0},
  };
  uint8_t pixels[64] = {};
  // Shared by all rows, so each row must also replace what the row before it left in the entry.
  zq::RequestEntryWriter writer(entry);
  zq::PropertyBatch batch;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    zq::FrameReport report;
    report.image = zq::describeImage(pixels, c.pfnc, 2, 2, 64);
    writer.frame(batch, report, zq::FrameInfo());
    batch.flush();
    EXPECT_EQ(textAt(zq::EntryField::ImagePixelFormat), c.format);
    EXPECT_EQ(textAt(zq::EntryField::ImageBayerMosaicParity), c.mosaic);
    EXPECT_EQ(store.value(at(zq::EntryField::ImageChannelCount)), zq::PropertyValue(c.channels));
    EXPECT_EQ(store.value(at(zq::EntryField::ImageChannelBitDepth)), zq::PropertyValue(c.bits));
    EXPECT_EQ(store.value(at(zq::EntryField::ChunkDynamicRangeMin)), zq::PropertyValue(int64_t{0}));
    EXPECT_EQ(store.value(at(zq::EntryField::ChunkDynamicRangeMax)), zq::PropertyValue(c.rangeMax));
  }
  zqtest::reset();
}

}  // namespace
