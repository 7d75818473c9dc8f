// Fault injection, the call log and reset.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "zqDeviceManager.h"
#include "zqDeviceManagerTestControl.h"

namespace {

using ::testing::ElementsAre;

// Each test starts from a list with two int properties, so that a fault can be aimed at one while
// the other shows it is unaffected. The reset on both sides keeps faults and log lines from
// reaching another test.
class TestControl : public ::testing::Test {
 protected:
  void SetUp() override {
    zqtest::reset();
    list = zqtest::createList(-1, "list");
    first = zqtest::createProperty(list, "First", ZQ_TYPE_PROPERTY_INT);
    second = zqtest::createProperty(list, "Second", ZQ_TYPE_PROPERTY_INT);
  }
  void TearDown() override { zqtest::reset(); }

  // Results of `calls` reads of `property`.
  std::vector<ZQResult> reads(ZQHandle property, int calls) {
    // One result per call, in call order, so how often a fault fires can be read off the vector.
    // The value read is ignored.
    std::vector<ZQResult> results;
    int32_t value;
    for (int i = 0; i < calls; ++i) results.push_back(propReadInt(property, &value, 0));
    return results;
  }

  ZQHandle list, first, second;
};

TEST_F(TestControl, FaultsFireOnceNTimesOrAlways) {
  // Without a count the fault is used up by one call: two reads give -2003 and then 0.
  zqtest::failOperation("propReadInt", -2003);
  EXPECT_EQ(reads(first, 2), (std::vector<ZQResult>{-2003, 0}));

  zqtest::failOperation("propReadInt", -2010, 2);
  EXPECT_EQ(reads(first, 3), (std::vector<ZQResult>{-2010, -2010, 0}));

  // A count of -1 never runs out; the fault stays until clearFaults() removes it.
  zqtest::failOperation("propReadInt", -2021, -1);
  EXPECT_EQ(reads(first, 3), (std::vector<ZQResult>{-2021, -2021, -2021}));
  zqtest::clearFaults();
  EXPECT_EQ(reads(first, 1), (std::vector<ZQResult>{0}));
}

TEST_F(TestControl, FaultsCanTargetOneHandleAndQueueInOrder) {
  // The read of `first` in between must neither fail nor use up the fault meant for `second`.
  zqtest::failOperation("propReadInt", -2003, 1, second);
  EXPECT_EQ(reads(first, 1), (std::vector<ZQResult>{0}));
  EXPECT_EQ(reads(second, 2), (std::vector<ZQResult>{-2003, 0}));

  // Two faults on one operation don't replace each other: the first call takes -2019, the second
  // -2020, and the third goes through.
  zqtest::failOperation("compFind", -2019);
  zqtest::failOperation("compFind", -2020);
  ZQHandle found;
  EXPECT_EQ(compFind(list, "First", &found, 0, 1), -2019);
  EXPECT_EQ(compFind(list, "First", &found, 0, 1), -2020);
  EXPECT_EQ(compFind(list, "First", &found, 0, 1), 0);

  // An injected fault leaves a last-error text naming the operation.
  zqtest::failOperation("compGetType", -2033);
  int32_t type, code;
  EXPECT_EQ(compGetType(first, &type), -2033);
  char text[64];
  uint64_t size = sizeof text;
  ASSERT_EQ(errorGetLast(&code, text, &size), 0);
  EXPECT_STREQ(text, "compGetType: injected fault");
  EXPECT_EQ(code, -2033);
}

TEST_F(TestControl, CallLogFormat) {
  char* text = nullptr;
  ZQHandle found;
  uint64_t size = 0;
  compFind(list, "First", &found, 0, 2147483647);  // before enabling: not logged
  zqtest::enableCallLog(true);
  compFind(list, "First", &found, 0, 2147483647);
  propReadString(first, nullptr, &size, nullptr, -1);
  compGetStringParam(first, 0, &text, nullptr, 0, 0);
  managerGetDevice(&found, 1, "GX*", 0, '*');
  managerClose();
  errorCodeToText(-2021);
  // Handles are given out at run time, so the expected lines are put together from the actual
  // numbers.
  const std::string l = std::to_string(list), f = std::to_string(first);
  EXPECT_THAT(zqtest::callLog(), ElementsAre("compFind(" + l + ", \"First\", out, 0, 2147483647)",
                                             "propReadString(" + f + ", null, out, null, -1)",
                                             "compGetStringParam(" + f + ", 0, out, null, 0, 0)",
                                             "managerGetDevice(out, 1, \"GX*\", 0, \"*\")",
                                             "managerClose()", "errorCodeToText(-2021)"));
  // compFind ran twice by now, but the first call came before the log was enabled.
  EXPECT_EQ(zqtest::callCount("compFind"), 1u);
  EXPECT_EQ(zqtest::callCount("managerGetDevice"), 1u);
  EXPECT_EQ(zqtest::callCount("manager"), 0u);  // whole names only
  zqtest::clearCallLog();
  EXPECT_TRUE(zqtest::callLog().empty());
  zqtest::enableCallLog(false);
  compFind(list, "First", &found, 0, 1);
  EXPECT_TRUE(zqtest::callLog().empty());
}

TEST_F(TestControl, ResetRestoresTheStartState) {
  ZQHandle manager;
  ASSERT_EQ(managerInit(&manager), 0);
  zqtest::enableCallLog(true);
  // A fault that never runs out: the compGetFlags call further down succeeds only if reset()
  // removed it.
  zqtest::failOperation("compGetFlags", -2003, -1);
  zqtest::reset();

  EXPECT_NE(compCheckHandle(list, 2), 0);
  EXPECT_NE(compCheckHandle(manager, 2), 0);
  uint32_t count;
  EXPECT_EQ(managerGetDeviceCount(&count), ZQ_ERR_NOT_INITIALIZED);
  const ZQHandle fresh = zqtest::createList(-1, "fresh");
  int32_t flags;
  EXPECT_EQ(compGetFlags(fresh, &flags), 0);
  // Several calls were made since the reset, so an empty log shows that logging was switched off
  // and not merely cleared.
  EXPECT_TRUE(zqtest::callLog().empty());
}

}  // namespace
