// The request-entry table: every value the driver writes has its place in
// the entries the table builds.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "acquisition/RequestEntry.h"
#include "core/ComponentStore.h"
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

}  // namespace
