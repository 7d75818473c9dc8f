// The request-entry table: every value the driver writes has its place in
// the entries the table builds.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>

#include "acquisition/RequestEntry.h"
#include "core/ComponentStore.h"
#include "core/PropertyBatch.h"
#include "zqDeviceManager.h"
#include "zqDeviceManagerTestControl.h"

namespace {

TEST(RequestEntry, EveryWrittenFieldIsBuilt) {
  zqtest::reset();
  const zq::RequestEntryShape everything{true, true, 2};
  const ZQHandle entry = zq::buildRequestEntry(zqtest::createList(-1, "root"), "Entry 0", everything);
  for (size_t field = 0; field < static_cast<size_t>(zq::EntryField::Count); ++field) {
    SCOPED_TRACE(field);
    std::string path;
    ASSERT_NO_THROW(path = zq::entryFieldPath(static_cast<zq::EntryField>(field)));
    ZQHandle found = -1;
    EXPECT_EQ(compFind(entry, path.c_str(), &found, 12, 0), 0);
    EXPECT_NE(found, -1) << path;
  }
  for (int32_t part = 0; part < everything.partSlots; ++part) {
    for (size_t field = 0; field < static_cast<size_t>(zq::PartField::Count); ++field) {
      const auto found = std::find_if(
          zq::partProperties().begin(), zq::partProperties().end(),
          [&](const zq::PartProperty& p) { return static_cast<size_t>(p.field) == field; });
      ASSERT_NE(found, zq::partProperties().end()) << "part field " << field;
      const std::string path = "BufferParts/" + zq::bufferPartName(part) + "/" + found->feature.name;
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
  struct Case {
    const char* what;
    int32_t type;
    zq::PropertyValue written;
    zq::PropertyValue stored;
    bool changed;
  };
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
    const ZQHandle property = store.createProperty(root, c.what, c.type, zq::FlagReadable, 1);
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

}  // namespace
