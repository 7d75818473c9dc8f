#include "acquire/Property.h"

#include <gtest/gtest.h>
#include <zqDeviceManagerTestControl.h>

#include <deque>
#include <functional>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "acquire/Exceptions.h"

// This test links with --wrap=propReadString, so readS reaches the driver
// through here and the buffer sizes it offers can be checked. Each entry of
// tooSmallReplies answers one call with -2031 and the size it leaves; after
// them the driver answers.
static std::vector<uint64_t> offeredTextSizes;
static std::deque<uint64_t> tooSmallReplies;

// With --wrap the linker sends calls of propReadString to the __wrap_ function and resolves the
// __real_ name to the driver's own function. Both need C linkage, because the linker matches the
// plain symbol names.
extern "C" ZQResult __real_propReadString(ZQHandle, char*, uint64_t*, const char*, int32_t);
extern "C" ZQResult __wrap_propReadString(ZQHandle property, char* buffer, uint64_t* size,
                                          const char* format, int32_t index) {
  // Recorded first, because size is both input and output: it arrives as the capacity offered and
  // is overwritten below with the size left for the caller.
  offeredTextSizes.push_back(*size);
  if (!tooSmallReplies.empty()) {
    *size = tooSmallReplies.front();
    tooSmallReplies.pop_front();
    return -2031;
  }
  return __real_propReadString(property, buffer, size, format, index);
}

namespace zqPALVIX::acquire {
namespace {

class PropertyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    zqtest::reset();
    offeredTextSizes.clear();
    tooSmallReplies.clear();
    root_ = zqtest::createList(-1, "Root");
  }

  ZQHandle property(const std::string& name, ZQComponentType type) const {
    return zqtest::createProperty(root_, name, type);
  }

  ZQHandle root_ = -1;
};

TEST_F(PropertyTest, ReadSGrowsToSixTimesWhatTheDriverAsksFor) {
  const ZQHandle handle = property("Descriptor", ZQ_TYPE_PROPERTY_STRING);
  const std::string longText(10000, 'x');
  zqtest::setString(handle, longText);

  EXPECT_EQ(Property(handle).readS(), longText);
  EXPECT_EQ(offeredTextSizes, (std::vector<uint64_t>{8192, 6 * (longText.size() + 1)}));
}

TEST_F(PropertyTest, ReadSOfAShortValueTakesOneCall) {
  const ZQHandle handle = property("Width", ZQ_TYPE_PROPERTY_INT);
  zqtest::setInt(handle, 640);
  EXPECT_EQ(Property(handle).readS(), "640");
  EXPECT_EQ(offeredTextSizes, std::vector<uint64_t>{8192});
}

// Sizes the driver leaves with -2031: readS retries with six times that size,
// even when it is not larger than the buffer it had, and gives up (raising the
// driver's code) only when that size is 0, overflows or was refused before.
TEST_F(PropertyTest, ReadSRetriesUntilTheSizeMakesNoProgress) {
  constexpr uint64_t kMax = std::numeric_limits<uint64_t>::max();
  struct Case {
    const char* what;
    std::deque<uint64_t> leftSizes;
    std::vector<uint64_t> offered;
    bool raises;
  };
  const std::vector<Case> cases = {
      {"the size it had", {8192}, {8192, 49152}, false},
      {"a smaller size", {100}, {8192, 600}, false},
      {"a smaller, then a larger size", {100, 5000}, {8192, 600, 30000}, false},
      {"the same size again", {8192, 8192}, {8192, 49152}, true},
      {"sizes that lead back to one refused", {100, 8192, 100}, {8192, 600, 49152}, true},
      {"zero", {0}, {8192}, true},
      {"a size whose sixfold overflows", {kMax / 6 + 1}, {8192}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const ZQHandle handle = property(c.what, ZQ_TYPE_PROPERTY_INT);
    zqtest::setInt(handle, 640);
    offeredTextSizes.clear();
    tooSmallReplies = c.leftSizes;
    try {
      EXPECT_EQ(Property(handle).readS(), "640");
      EXPECT_FALSE(c.raises);
    } catch (const EInputBufferTooSmall& e) {
      EXPECT_TRUE(c.raises);
      EXPECT_EQ(e.errorOrigin(), "zqPALVIX::acquire::Property::readS (line: 3356)");
    }
    EXPECT_EQ(offeredTextSizes, c.offered);
  }
}

TEST_F(PropertyTest, WriteSTakesDictionaryTextOrNumber) {
  const ZQHandle handle = property("Mode", ZQ_TYPE_PROPERTY_INT);
  zqtest::setDictionary(handle, {{0, "Off"}, {1, "On"}});
  const Property mode(handle);
  mode.writeS("On");
  EXPECT_EQ(EnumPropertyI<int>(handle).read(), 1);
  mode.writeS("0");
  EXPECT_EQ(mode.readS(), "Off");
}

TEST_F(PropertyTest, TypedReadsAndWrites) {
  const ZQHandle result = property("Result", ZQ_TYPE_PROPERTY_INT);
  const ZQHandle enable = property("Enable", ZQ_TYPE_PROPERTY_INT);
  const ZQHandle frameId = property("FrameID", ZQ_TYPE_PROPERTY_INT64);
  const ZQHandle gain = property("Gain_dB", ZQ_TYPE_PROPERTY_DOUBLE);
  const ZQHandle serial = property("Serial", ZQ_TYPE_PROPERTY_STRING);
  const ZQHandle data = property("Data", ZQ_TYPE_PROPERTY_POINTER);
  int marker = 0;
  zqtest::setInt(result, 0);
  zqtest::setInt64(frameId, int64_t{1} << 40);
  zqtest::setDouble(gain, 2.5);
  zqtest::setString(serial, "QD000001");
  zqtest::setPointer(data, &marker);

  EXPECT_EQ(EnumPropertyI<TRequestResult>(result).read(), TRequestResult::Ok);
  EnumPropertyI<TBoolean>(enable).write(TBoolean::True);
  EXPECT_EQ(EnumPropertyI<int>(enable).read(), 1);
  EXPECT_EQ(EnumPropertyI64(frameId).read(), int64_t{1} << 40);
  EXPECT_EQ(EnumPropertyF<double>(gain).read(), 2.5);
  EXPECT_EQ(PropertyS(serial).read(), "QD000001");
  EXPECT_EQ(PropertyPtr(data).read(), &marker);
}

TEST_F(PropertyTest, TranslationDictValuesReplaceTheVector) {
  const ZQHandle handle = property("Layout", ZQ_TYPE_PROPERTY_INT);
  const EnumPropertyI<TDeviceInterfaceLayout> layout(handle);
  std::vector<TDeviceInterfaceLayout> values(5, TDeviceInterfaceLayout::GenICam);

  zqtest::enableCallLog(true);
  layout.getTranslationDictValues(values);
  EXPECT_TRUE(values.empty());
  EXPECT_EQ(zqtest::callLog().size(), 1u);

  zqtest::setDictionary(handle, {{1, "DeviceSpecific"}, {2, "GenICam"}});
  layout.getTranslationDictValues(values);
  EXPECT_EQ(values, (std::vector<TDeviceInterfaceLayout>{TDeviceInterfaceLayout::DeviceSpecific,
                                                         TDeviceInterfaceLayout::GenICam}));
}

TEST_F(PropertyTest, AcceptsValueUsesDictionaryThenLimits) {
  using Dictionary = std::vector<std::pair<int32_t, std::string>>;
  struct Case {
    const char* what;
    Dictionary dictionary;
    const char* limits;  // "", "min", "max" or "both"
    int32_t minimum;
    int32_t maximum;
    bool accepted;
  };
  const std::vector<Case> cases = {
      {"dictionary without 5", {{1, "a"}, {2, "b"}, {3, "c"}}, "", 0, 0, false},
      {"dictionary with 5", {{5, "e"}}, "", 0, 0, true},
      {"dictionary wins over limits", {{5, "e"}}, "both", 6, 10, true},
      {"within 0..10", {}, "both", 0, 10, true},
      {"below minimum 6", {}, "both", 6, 10, false},
      {"above maximum 4", {}, "both", 0, 4, false},
      {"on both limits", {}, "both", 5, 5, true},
      {"minimum only", {}, "min", 6, 0, false},
      {"maximum only", {}, "max", 0, 10, true},
      {"no limits", {}, "", 0, 0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const ZQHandle handle = property(c.what, ZQ_TYPE_PROPERTY_INT);
    zqtest::setDictionary(handle, c.dictionary);
    const std::string limits = c.limits;
    if (limits == "min" || limits == "both") zqtest::setInt(handle, c.minimum, -2);
    if (limits == "max" || limits == "both") zqtest::setInt(handle, c.maximum, -1);
    EXPECT_EQ(EnumPropertyI<TAcquisitionStartStopBehaviour>(handle).acceptsValue(
                  static_cast<TAcquisitionStartStopBehaviour>(5)),
              c.accepted);
  }
}

TEST_F(PropertyTest, AcceptsValueRaisesWhenAQueryFails) {
  const ZQHandle handle = property("Layout", ZQ_TYPE_PROPERTY_INT);
  zqtest::failOperation("propIsConstDefined", -2021);
  EXPECT_THROW(
      EnumPropertyI<TDeviceInterfaceLayout>(handle).acceptsValue(TDeviceInterfaceLayout::GenICam),
      EComponentIDInvalid);
}

// Constructors that test the type: what each accepts and what it raises.
TEST_F(PropertyTest, TypedConstructorsTestTheType) {
  struct Case {
    ZQComponentType type;
    std::function<void(int32_t)> construct;
    int32_t errorCode;  // 0: accepted
    std::string origin;
    std::string message;
  };
  const auto propertyOf = [](int32_t h) { Property{h}; };
  const auto floatOf = [](int32_t h) { EnumPropertyF<double>{h}; };
  const auto int64Of = [](int32_t h) { EnumPropertyI64{h}; };
  const std::string notProperty = "zqPALVIX::acquire::Property::Property (line: 3193)";
  const std::string notFloat =
      "zqPALVIX::acquire::EnumPropertyF<double>::EnumPropertyF (line: 3633)";
  const std::string notInt64 =
      "zqPALVIX::acquire::EnumPropertyI64<__int64>::EnumPropertyI64 (line: 4687)";
  const std::string unsupported = "Property 'X' does not support this value type";
  const std::vector<Case> cases = {
      {ZQ_TYPE_LIST, propertyOf, -2001, notProperty,
       "Component 'X' is not a property. Unable to perform property operation"},
      {ZQ_TYPE_METHOD, propertyOf, -2001, notProperty, ""},
      {ZQ_TYPE_PROPERTY_STRING, propertyOf, 0, "", ""},
      {ZQ_TYPE_PROPERTY_DOUBLE, floatOf, 0, "", ""},
      {ZQ_TYPE_PROPERTY_INT64, floatOf, -2016, notFloat, unsupported},
      {ZQ_TYPE_PROPERTY_INT, floatOf, -2016, notFloat, unsupported},
      {ZQ_TYPE_PROPERTY_INT, int64Of, 0, "", ""},
      {ZQ_TYPE_PROPERTY_INT64, int64Of, 0, "", ""},
      {ZQ_TYPE_PROPERTY_DOUBLE, int64Of, -2016, notInt64, unsupported},
      {ZQ_TYPE_LIST, int64Of, -2001, notProperty, ""},
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(i);
    const Case& c = cases[i];
    const ZQHandle handle = c.type == ZQ_TYPE_LIST     ? zqtest::createList(root_, "X")
                            : c.type == ZQ_TYPE_METHOD ? zqtest::createMethod(root_, "X")
                                                       : property("X", c.type);
    try {
      c.construct(handle);
      EXPECT_EQ(c.errorCode, 0);
    } catch (const EComponent& e) {
      EXPECT_EQ(e.errorCode(), c.errorCode);
      EXPECT_EQ(e.errorOrigin(), c.origin);
      if (!c.message.empty()) {
        EXPECT_EQ(e.what(), c.message);
      }
    }
    zqtest::removeComponent(handle);
  }
}

}  // namespace
}  // namespace zqPALVIX::acquire
