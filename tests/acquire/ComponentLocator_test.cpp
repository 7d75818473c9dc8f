/*
 * Checks how a ComponentLocator finds components and binds typed wrappers to them, on a component
 * tree built through zqtest. Tests move the search base or search by name, then compare the result
 * with a handle kept from SetUp, where -1 stands for no object. Two of them also read the driver
 * call log to see which calls a bind makes.
 */
#include "acquire/ComponentLocator.h"

#include <gtest/gtest.h>
#include <zqDeviceManagerTestControl.h>

#include <string>
#include <vector>

#include "acquire/Exceptions.h"
#include "acquire/Property.h"

namespace zqPALVIX::acquire {
namespace {

// A setting list shaped like a device's "Base" setting: the GenICam features
// in category sub-lists below "Camera/GenICam", and a decoy outside them.
class ComponentLocatorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    zqtest::reset();
    base_ = zqtest::createList(-1, "Base");
    // Shares its name with the real feature but lies directly below Base, so a search that starts
    // at base_ meets it first and gives itself away by the handle.
    decoy_ = zqtest::createProperty(base_, "PayloadSize", ZQ_TYPE_PROPERTY_INT64);
    const ZQHandle camera = zqtest::createList(base_, "Camera");
    genicam_ = zqtest::createList(camera, "GenICam");
    const ZQHandle transport = zqtest::createList(genicam_, "TransportLayerControl");
    payloadSize_ = zqtest::createProperty(transport, "PayloadSize", ZQ_TYPE_PROPERTY_INT64);
    statistics_ = zqtest::createList(-1, "Statistics");
  }

  ZQHandle base_ = -1;
  ZQHandle decoy_ = -1;
  ZQHandle genicam_ = -1;
  ZQHandle payloadSize_ = -1;
  ZQHandle statistics_ = -1;
};

TEST_F(ComponentLocatorTest, DefaultLocatorHoldsNoHandles) {
  const ComponentLocator locator;
  EXPECT_EQ(locator.handle(), -1);
  EXPECT_EQ(locator.searchBase(), -1);
}

// The log is switched on only after the locator exists, so what it holds can come only from
// bindSearchBase.
TEST_F(ComponentLocatorTest, BindSearchBaseWithoutPathMakesNoDriverCall) {
  ComponentLocator locator;
  zqtest::enableCallLog(true);
  EXPECT_EQ(locator.bindSearchBase(genicam_), genicam_);
  EXPECT_TRUE(zqtest::callLog().empty());
  EXPECT_EQ(locator.handle(), genicam_);
  EXPECT_EQ(locator.searchBase(), genicam_);
}

TEST_F(ComponentLocatorTest, PathMakesTheSubListTheOnlySearchBase) {
  ComponentLocator locator(base_);
  EXPECT_EQ(locator.bindSearchBase(locator.searchBase(), "Camera/GenICam"), genicam_);
  EXPECT_EQ(locator.handle(), base_);

  // Logging starts after bindSearchBase, whose own compFind would otherwise be the first entry.
  // The logged start must be genicam_; a search from base_ could return the decoy. The last
  // argument is the largest 32-bit int, so the depth is in effect unlimited.
  EnumPropertyI64 payloadSize;
  zqtest::enableCallLog(true);
  EXPECT_TRUE(locator.bindByName(payloadSize, "PayloadSize"));
  EXPECT_EQ(payloadSize.handle(), payloadSize_);
  EXPECT_EQ(zqtest::callLog().front(),
            "compFind(" + std::to_string(genicam_) + ", \"PayloadSize\", out, 0, 2147483647)");
}

TEST_F(ComponentLocatorTest, MissingPathGivesAnInvalidSearchBase) {
  ComponentLocator locator(base_);
  EXPECT_EQ(locator.bindSearchBase(base_, "Camera/Nothing"), -1);
  EXPECT_EQ(locator.handle(), base_);
}

TEST_F(ComponentLocatorTest, MissingNameLeavesTheWrapperUnbound) {
  const ComponentLocator locator(base_);
  EnumPropertyI<int> width;
  EXPECT_FALSE(locator.bindByName(width, "Width"));
  EXPECT_EQ(width.handle(), -1);

  // Starts out bound to a real property, so a failed bind has to clear the old handle and not
  // merely leave the wrapper alone.
  EnumPropertyI64 bound(payloadSize_);
  EXPECT_FALSE(locator.bindByName(bound, "Height"));
  EXPECT_EQ(bound.handle(), -1);
}

TEST_F(ComponentLocatorTest, DepthLimitsTheSearch) {
  const ComponentLocator locator(base_);
  EXPECT_EQ(locator.findComponent("PayloadSize"), decoy_);
  // Counted from Base, Camera is at depth 1, GenICam at 2 and TransportLayerControl at 3, so a
  // limit of 2 misses it and 3 reaches it.
  EXPECT_EQ(locator.findComponent("TransportLayerControl", TComponentSearchMode::ByName, 2), -1);
  EXPECT_NE(locator.findComponent("TransportLayerControl", TComponentSearchMode::ByName, 3), -1);
}

TEST_F(ComponentLocatorTest, MethodsBindByNameWithSignature) {
  const ZQHandle reset = zqtest::createMethod(statistics_, "ResetStatistics@i");
  const ComponentLocator locator(statistics_);
  Method method;
  EXPECT_TRUE(locator.bindByName(method, "ResetStatistics@i"));
  EXPECT_EQ(method.handle(), reset);

  Method missing;
  EXPECT_FALSE(locator.bindByName(missing, "ResetCounters@i"));
  EXPECT_EQ(missing.handle(), -1);
}

TEST_F(ComponentLocatorTest, LocatorOverAStaleHandleRaises) {
  zqtest::removeComponent(statistics_);
  try {
    ComponentLocator locator(statistics_);
    ADD_FAILURE() << "no exception";
  } catch (const PalvixAcquireException& e) {
    EXPECT_EQ(e.errorOrigin(), "zqPALVIX::acquire::ComponentAccess::ComponentAccess (line: 1024)");
  }
}

}  // namespace
}  // namespace zqPALVIX::acquire
