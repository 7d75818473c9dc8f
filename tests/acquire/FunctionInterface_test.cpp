/*
 * Checks that a FunctionInterface keeps one Request object for each entry in the driver's request
 * list, plus one numbered -1 for the current request layout where the device has it. The driver
 * owns the entries and rebuilds them when the request count is written, which leaves existing
 * Request objects with stale handles. updateRequests brings the number of objects into line with
 * the driver, and getRequest renews a stale object when it is asked for. The remaining tests cover
 * the factory hook and what destruction asks of the driver.
 */
#include "acquire/FunctionInterface.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <zqDeviceManagerTestControl.h>

#include <algorithm>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "VirtualDeviceFixture.h"
#include "acquire/Collections.h"
#include "acquire/Device.h"

namespace zqPALVIX::acquire::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

class FunctionInterfaceTest : public VirtualDevices {
 protected:
  // Starts a single camera. Passing false gives a device without a current request layout, for
  // which requestLayout returns null.
  Device& camera(bool currentRequestLayout = true) {
    zqtest::DeviceDescription description = genDCCamera("QF000001");
    description.currentRequestLayout = currentRequestLayout;
    return only(description);
  }

  // The write makes the driver rebuild its entries even when the count stays the same, which one
  // test uses to make handles stale on purpose.
  static void setDriverRequestCount(Device& device, int count) {
    SystemSettings(&device).RequestCount.write(count);
  }
};

TEST_F(FunctionInterfaceTest, HoldsOneRequestPerEntryAndTheCurrentLayout) {
  FunctionInterface functionInterface(&camera());
  ASSERT_EQ(functionInterface.requestCount(), 4);
  for (int32_t nr = 0; nr < 4; ++nr) {
    const Request* request = functionInterface.getRequest(nr);
    EXPECT_EQ(request->number(), nr);
    EXPECT_EQ(request->Result.parent().name(), "Entry " + std::to_string(nr));
  }
  ASSERT_NE(functionInterface.requestLayout(), nullptr);
  EXPECT_EQ(functionInterface.requestLayout()->number(), -1);
}

TEST_F(FunctionInterfaceTest, DeviceWithoutCurrentRequestLayoutGetsNoLayoutRequest) {
  FunctionInterface functionInterface(&camera(false));
  EXPECT_EQ(functionInterface.requestLayout(), nullptr);
  EXPECT_EQ(functionInterface.requestCount(), 4);
}

TEST_F(FunctionInterfaceTest, FollowsTheDriversRequestCountUpAndDown) {
  Device& device = camera();
  FunctionInterface functionInterface(&device);
  std::vector<const Request*> before;
  std::vector<int32_t> resultsBefore;
  for (int32_t nr = 0; nr < 4; ++nr) {
    before.push_back(functionInterface.getRequest(nr));
    // Handles are noted next to the pointers, because an object rebuilt in place would keep its
    // address but not its handle.
    resultsBefore.push_back(before.back()->Result.handle());
  }

  setDriverRequestCount(device, 6);
  functionInterface.updateRequests();
  ASSERT_EQ(functionInterface.requestCount(), 6);
  // Objects 0..3 are neither destroyed nor rebuilt here (getRequest rebuilds stale ones).
  for (size_t nr = 0; nr < before.size(); ++nr) {
    EXPECT_EQ(before[nr]->Result.handle(), resultsBefore[nr]);
  }
  EXPECT_EQ(functionInterface.getRequest(4)->data().listName, "Entry 4");
  EXPECT_EQ(functionInterface.getRequest(5)->data().listName, "Entry 5");

  // Going back from 6 to 4 must drop the objects for entries 4 and 5.
  setDriverRequestCount(device, 4);
  functionInterface.updateRequests();
  EXPECT_EQ(functionInterface.requestCount(), 4);
}

TEST_F(FunctionInterfaceTest, GetRequestRebuildsOnlyRequestsWhoseEntryWasRebuilt) {
  Device& device = camera();
  FunctionInterface functionInterface(&device);
  Request* const current = functionInterface.getRequest(1);
  EXPECT_EQ(functionInterface.getRequest(1), current);

  // Taken before the rebuild, since it is the value that the renewed request must differ from.
  const int32_t staleResult = current->Result.handle();
  setDriverRequestCount(device, 4);  // the driver rebuilds every entry
  EXPECT_FALSE(current->Result.isValid());
  // From here on the test uses the returned pointer and no longer current, as getRequest may have
  // put another object in its place.
  const Request* rebuilt = functionInterface.getRequest(1);
  EXPECT_NE(rebuilt->Result.handle(), staleResult);
  EXPECT_TRUE(rebuilt->Result.isValid());
  EXPECT_EQ(rebuilt->Result.parent().name(), "Entry 1");
  EXPECT_EQ(rebuilt->number(), 1);
}

TEST_F(FunctionInterfaceTest, GetRequestOutsideTheListThrowsOutOfRange) {
  FunctionInterface functionInterface(&camera());
  // The value 4 is the first number past the four requests. The layout request has the number -1,
  // but getRequest does not hand it out.
  for (const int32_t nr : {-1, 4, 1000}) {
    SCOPED_TRACE(nr);
    EXPECT_THROW(functionInterface.getRequest(nr), std::out_of_range);
  }
}

TEST_F(FunctionInterfaceTest, FactoryBuildsEveryRequest) {
  struct RecordingFactory : RequestFactory {
    std::unique_ptr<Request> createRequest(Device* device, int32_t nr) override {
      numbers.push_back(nr);
      return std::make_unique<Request>(device, nr);
    }
    std::vector<int32_t> numbers;
  } factory;
  // The factory is declared before the interface and so is destroyed after it. The layout request
  // also goes through the factory, after the numbered ones, which gives the final -1.
  FunctionInterface functionInterface(&camera(), &factory);
  EXPECT_THAT(factory.numbers, ElementsAre(0, 1, 2, 3, -1));
}

TEST_F(FunctionInterfaceTest, DestructionLeavesQueueAndAcquisitionAlone) {
  auto functionInterface = std::make_unique<FunctionInterface>(&camera());
  // Logging starts after construction, so the log holds what the destructor does and nothing from
  // the setup.
  zqtest::enableCallLog(true);
  functionInterface.reset();
  std::vector<std::string> calls = zqtest::callLog();
  // Takes the releases out of the copied log. What is left would be a call that touches the queue
  // or the acquisition, and there must be none.
  calls.erase(std::remove(calls.begin(), calls.end(), "bufferDescRelease(out)"), calls.end());
  EXPECT_THAT(calls, IsEmpty());
  // Five releases are the four numbered requests and the one for the layout.
  EXPECT_EQ(zqtest::callCount("bufferDescRelease"), 5u);
}

}  // namespace
}  // namespace zqPALVIX::acquire::testing
