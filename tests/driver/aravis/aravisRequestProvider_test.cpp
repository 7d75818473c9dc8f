// The request provider over the fake camera when the camera vanishes during capture: requests
// time out until Aravis notices the loss, then the requests still queued end with an error and
// no new one is taken; the provider's thread ends on that, with the driver's reason in one line,
// stops in order, and no call waits long.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "FakeCamera.h"
#include "acquire/DeviceComponentLocator.h"
#include "acquire/DeviceManager.h"
#include "acquire/Property.h"
#include "acquire/Request.h"
#include "acquire/helper/RequestProvider.h"

namespace {

namespace acquire = zqPALVIX::acquire;
using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// Each finished request's result, in delivery order.
struct Results {
  // Guards seen, which the provider's callback extends while the test polls it through count and
  // contains.
  std::mutex mutex;
  std::vector<std::string> seen;
  size_t count() {
    std::lock_guard<std::mutex> lock(mutex);
    return seen.size();
  }
  bool contains(const std::string& result) {
    std::lock_guard<std::mutex> lock(mutex);
    for (const std::string& r : seen) {
      if (r == result) return true;
    }
    return false;
  }
};

// Called by the provider for each request it hands on; data is the test's Results. An unreadable
// result is stored as text instead of letting the exception escape into the provider, and the
// final check then rejects it, since it is neither "OK" nor "Error". The result is read before the
// lock is taken, so the lock covers just the append.
void onRequest(std::shared_ptr<acquire::Request> request, void* data) {
  Results& results = *static_cast<Results*>(data);
  std::string result;
  try {
    result = request->Result.readS();
  } catch (const std::exception& e) {
    result = std::string("unreadable: ") + e.what();
  }
  std::lock_guard<std::mutex> lock(results.mutex);
  results.seen.push_back(result);
}

using AravisRequestProvider = FakeCameraTest;

TEST_F(AravisRequestProvider, CameraVanishingDuringCaptureEndsItInOrder) {
  auto manager = std::make_unique<acquire::DeviceManager>();
  acquire::Device* device = manager->getDeviceBySerial(kSerial, 0, '*');
  ASSERT_NE(device, nullptr);
  device->open();
  acquire::DeviceComponentLocator locator(device, acquire::TDriverListType::Setting, "Base");
  locator.bindSearchBase(locator.searchBase(), "Camera/GenICam");
  const struct {
    const char* name;
    const char* value;
  } settings[] = {{"Width", "64"}, {"Height", "8"}, {"AcquisitionFrameRate", "100"}};
  for (const auto& s : settings) {
    acquire::Property property;
    ASSERT_TRUE(locator.bindByName(property, s.name)) << s.name;
    property.writeS(s.value);
  }

  Results results;
  ::testing::internal::CaptureStdout();
  {
    acquire::helper::RequestProvider provider(device);
    provider.acquisitionStart(onRequest, &results);
    const Clock::time_point start = Clock::now();
    while (results.count() < 5 && secondsSince(start) < 10) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_GE(results.count(), 5u) << "no frames before the camera vanished";

    camera_.vanish();
    const size_t beforeTheLoss = results.count();
    const Clock::time_point lost = Clock::now();
    while (!provider.endedOnError() && secondsSince(lost) < 20) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_TRUE(provider.endedOnError()) << "the thread runs on 20 s after the camera vanished";
    std::printf("[ measure  ] the capture thread ended %.1f s after the camera vanished\n",
                secondsSince(lost));
    EXPECT_TRUE(results.contains("Error"));
    EXPECT_LE(results.count() - beforeTheLoss, 4u) << "more results than requests were queued";

    const Clock::time_point stop = Clock::now();
    provider.acquisitionStop();
    EXPECT_LT(secondsSince(stop), 10.0) << "stopping waited for the lost camera";
    std::printf("[ measure  ] stopping took %.1f s\n", secondsSince(stop));
    const size_t delivered = results.count();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(results.count(), delivered) << "requests after the stop";
  }
  const std::string console = ::testing::internal::GetCapturedStdout();
  std::printf("%s", console.c_str());
  // One line, whose driver text names the camera and the loss.
  const std::string reason = "An error ended the capture thread: ";
  EXPECT_NE(console.find(reason + "The camera " + kSerial + " was lost"), std::string::npos)
      << console;
  EXPECT_EQ(console.find(reason), console.rfind(reason)) << console;
  {
    std::lock_guard<std::mutex> lock(results.mutex);
    // Frames up to the loss, then errors: never a result that is neither.
    size_t i = 0;
    while (i < results.seen.size() && results.seen[i] == "OK") ++i;
    for (; i < results.seen.size(); ++i) EXPECT_EQ(results.seen[i], "Error") << "request " << i;
  }
  const Clock::time_point close = Clock::now();
  manager.reset();
  EXPECT_LT(secondsSince(close), 10.0);
  std::printf("[ measure  ] closing the lost camera took %.1f s\n", secondsSince(close));
}

}  // namespace
