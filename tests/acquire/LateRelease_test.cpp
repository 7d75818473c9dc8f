// Request handles and the objects they keep alive, used after the DeviceManager has gone (a
// static "last frame" released at exit): the driver is closed, so they call nothing in it.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <zqDeviceManager.h>
#include <zqDeviceManagerTestControl.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "VirtualDeviceFixture.h"
#include "acquire/FunctionInterface.h"
#include "acquire/Request.h"
#include "acquire/helper/RequestProvider.h"

namespace zqPALVIX::acquire::testing {
namespace {

using helper::RequestProvider;
using ::testing::IsEmpty;

struct KeptRequest {
  std::atomic<bool> kept{false};
  std::shared_ptr<Request> request;
};

void keepFirst(std::shared_ptr<Request> request, void* data) {
  auto& keeper = *static_cast<KeptRequest*>(data);
  if (keeper.kept) return;
  keeper.request = std::move(request);
  keeper.kept = true;
}

bool eventually(const std::atomic<bool>& flag) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!flag) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

// The logged calls, without the descriptor releases of destroyed requests: those need no library.
std::vector<std::string> callsOnTheDriver() {
  std::vector<std::string> calls;
  for (const std::string& call : zqtest::callLog()) {
    if (call.rfind("bufferDescRelease(", 0) != 0) calls.push_back(call);
  }
  return calls;
}

class LateReleaseTest : public VirtualDevices {
 protected:
  static void SetUpTestSuite() { setenv("ZQ_VIRTUAL_FRAME_RATE", "1000", 1); }

  // Driver calls made from here on; the log outlives the closed library.
  void endManager() {
    manager_.reset();
    zqtest::enableCallLog(true);
    zqtest::clearCallLog();
  }
};

TEST_F(LateReleaseTest, ProviderHandleReleasedAfterTheManagerUnlocksAndQueuesNothing) {
  KeptRequest keeper;
  {
    RequestProvider provider(&only(genDCCamera("QL000001")));
    provider.acquisitionStart(keepFirst, &keeper);
    ASSERT_TRUE(eventually(keeper.kept));
    provider.acquisitionStop();
  }
  endManager();
  keeper.request.reset();
  EXPECT_THAT(callsOnTheDriver(), IsEmpty());
}

// Each operation that reaches the device through a Request or the FunctionInterface, once the
// device has gone; the driver forwarding answers that the library is not initialised.
TEST_F(LateReleaseTest, RequestAndFunctionInterfaceCallNothingOnceTheDeviceHasGone) {
  const struct {
    const char* what;
    std::function<int32_t(FunctionInterface&, Request&)> call;
    int32_t result;
  } cases[] = {
      {"unlock", [](FunctionInterface&, Request& r) { return r.unlock(), ZQ_OK; }, ZQ_OK},
      {"queueRequest", [](FunctionInterface& fi, Request&) { return fi.queueRequest(); },
       ZQ_ERR_NOT_INITIALIZED},
      {"waitForRequest", [](FunctionInterface& fi, Request&) { return fi.waitForRequest(0, 0); },
       ZQ_ERR_NOT_INITIALIZED},
      {"resetRequestQueue", [](FunctionInterface& fi, Request&) { return fi.resetRequestQueue(); },
       ZQ_ERR_NOT_INITIALIZED},
      {"acquisitionStart", [](FunctionInterface& fi, Request&) { return fi.acquisitionStart(); },
       ZQ_ERR_NOT_INITIALIZED},
      {"acquisitionStop", [](FunctionInterface& fi, Request&) { return fi.acquisitionStop(); },
       ZQ_ERR_NOT_INITIALIZED},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto functionInterface = std::make_unique<FunctionInterface>(&only(genDCCamera("QL000001")));
    Request& request = *functionInterface->getRequest(0);
    endManager();
    EXPECT_EQ(c.call(*functionInterface, request), c.result);
    functionInterface.reset();
    EXPECT_THAT(callsOnTheDriver(), IsEmpty());
    zqtest::reset();
  }
}

}  // namespace
}  // namespace zqPALVIX::acquire::testing
