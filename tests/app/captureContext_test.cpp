/*
 * Calls onRequestReady directly and compares what it prints. A test sets properties of the request
 * or the statistics through their driver handles, then deliver() runs the callback and returns the
 * captured lines. The same device, context and request serve all deliveries of one test, so a
 * second deliver() continues where the first stopped.
 */
#include "app/CaptureContext.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <zqDeviceManagerTestControl.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "acquire/Request.h"
#include "tests/acquire/VirtualDeviceFixture.h"
#include "tests/app/ConsoleCapture.h"
#include "tests/app/GenDCContainerBuilder.h"

namespace {

using app_test::ConsoleCapture;
using testing::ElementsAre;
using testing::HasSubstr;
using testing::StartsWith;
using zqPALVIX::acquire::Device;
using zqPALVIX::acquire::Request;

// The driver's values for a request's Result and PayloadType.
constexpr int32_t kResultOk = 0;
constexpr int32_t kResultTimeout = 1;
constexpr int32_t kPayloadImage = 1;
constexpr int32_t kPayloadGenDC = 11;

// The callback against a request whose values the test sets in the driver; no acquisition runs.
class CaptureContextTest : public zqPALVIX::acquire::testing::VirtualDevices {
 protected:
  // Runs once before the first SetUp, so the variable is set before any CaptureContext of this
  // suite exists.
  static void SetUpTestSuite() { setenv("ZQ_DISPLAY_NO_WINDOW", "1", 1); }

  void SetUp() override {
    VirtualDevices::SetUp();
    device_ = &only(zqPALVIX::acquire::testing::genDCCamera("QT000001"));
    context_ = std::make_unique<CaptureContext>(*device_);
    request_ = std::make_unique<Request>(device_, 0);
  }
  void TearDown() override {
    // Request and context were both built on device_, so they go before the base class takes the
    // devices down.
    request_.reset();
    context_.reset();
    VirtualDevices::TearDown();
  }

  // Hands the request to the callback `times` times; returns what was printed.
  std::vector<std::string> deliver(int times = 1) {
    // A new capture for each call, so the result holds only the lines of this delivery.
    ConsoleCapture console;
    for (int i = 0; i < times; ++i) {
      // The empty deleter leaves request_ as the owner. Without it the first delivery would
      // destroy the request that later ones use.
      onRequestReady(std::shared_ptr<Request>(request_.get(), [](Request*) {}), context_.get());
    }
    return console.outputLines();
  }

  // Bandwidth goes in as KB/s but is printed as MB/s, divided by 1024: 2048 shows as 2 and 1536 as
  // 1.5.
  void setStatistics(double framesPerSecond, int32_t errors, double captureTime,
                     double bandwidthKBps) {
    const auto& statistics = context_->statistics();
    zqtest::setDouble(statistics.FramesPerSecond.handle(), framesPerSecond);
    zqtest::setInt(statistics.ErrorCount.handle(), errors);
    zqtest::setDouble(statistics.CaptureTime_s.handle(), captureTime);
    zqtest::setDouble(statistics.BandwidthConsumed.handle(), bandwidthKBps);
  }

  void setResult(int32_t result, int32_t payloadType) {
    zqtest::setInt(request_->Result.handle(), result);
    zqtest::setInt(request_->PayloadType.handle(), payloadType);
  }

  // The request gets the address of the vector's storage, so the caller must keep the vector alive
  // and unresized until deliver() returns. `filled` is separate from the vector's size so that a
  // test can claim fewer bytes than are there.
  void setGenDCBuffer(std::vector<uint8_t>& bytes, int64_t filled) {
    setResult(kResultOk, kPayloadGenDC);
    zqtest::setPointer(request_->Data.handle(), bytes.data());
    zqtest::setInt64(request_->BufferSizeFilled.handle(), filled);
  }

  Device* device_ = nullptr;
  std::unique_ptr<CaptureContext> context_;
  std::unique_ptr<Request> request_;
};

// Failed requests count too: the 100th prints the statistics line before its own error line.
TEST_F(CaptureContextTest, StatisticsLineAtEveryHundredthRequest) {
  setResult(kResultTimeout, kPayloadGenDC);
  setStatistics(25, 3, 0.5, 2048);
  const std::vector<std::string> first = deliver(100);
  // Each of the 100 failed requests prints one error line, and the statistics line makes 101.
  // Index 98 belongs to the 99th request, 99 and 100 to the hundredth.
  ASSERT_EQ(first.size(), 101u);
  EXPECT_EQ(first[98], "Error: Timeout");
  EXPECT_EQ(first[99],
            "Info from QT000001: FramesPerSecond: 25, ErrorCount: 3, CaptureTime_s: 0.5, "
            "BandwidthConsumed: 2 MB/s");
  EXPECT_EQ(first[100], "Error: Timeout");

  // Requests 101 to 200: the line comes at the same place again, and the changed values show that
  // the statistics are read anew for it.
  setStatistics(12.5, 0, 0.25, 1536);
  const std::vector<std::string> second = deliver(100);
  ASSERT_EQ(second.size(), 101u);
  EXPECT_EQ(second[99],
            "Info from QT000001: FramesPerSecond: 12.5, ErrorCount: 0, CaptureTime_s: 0.25, "
            "BandwidthConsumed: 1.5 MB/s");
}

TEST_F(CaptureContextTest, PayloadOtherThanGenDCGetsOneLine) {
  setResult(kResultOk, kPayloadImage);
  zqtest::setInt(request_->Width.handle(), 640);
  zqtest::setInt(request_->Height.handle(), 480);
  const std::vector<std::string> lines = deliver();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_THAT(lines[0], StartsWith("Non GenDC data has been captured (which is kind of "
                                   "unexpected): Payload type: Image, pixel format: "));
  EXPECT_THAT(lines[0], testing::EndsWith(", 0x0@640x480"));
}

// parseGenDCContainer reads the buffer the request's Data and BufferSizeFilled describe, and the
// FrameID only when the descriptor claims more than was captured.
TEST_F(CaptureContextTest, GenDCPayloadIsWalkedWithinTheCapturedBytes) {
  gendc_test::ContainerShape shape;
  // Flags and the three ids are 0. The descriptor takes 176 bytes and the 4x3 image 12, so the
  // container has 188.
  shape.components = {{0, 0, 0, 0, {gendc_test::imagePart(gendc_test::kMono8, 4, 3)}}};
  gendc_test::BuiltContainer container = gendc_test::buildContainer(shape);
  zqtest::setInt64(request_->FrameID.handle(), 42);

  setGenDCBuffer(container.bytes, static_cast<int64_t>(container.bytes.size()));
  const std::vector<std::string> whole = deliver();
  ASSERT_GE(whole.size(), 3u);
  EXPECT_THAT(whole[0], StartsWith("A GenDC Container has been captured!"));
  EXPECT_THAT(whole[0], HasSubstr("reported as " + std::to_string(container.bytes.size())));
  // The builder writes 1 at byte 4 and leaves the bytes after it 0, which is printed as 1.0.0.
  EXPECT_EQ(whole[1], "   signature: 0x43444e47, Version: 1.0.0");
  EXPECT_EQ(whole.back(), "   [component 0][part 0] format: 0x01080001, 4x3");

  // The smallest possible shortfall: 175 bytes reported against a descriptor of 176. The buffer
  // itself is still whole, so only the reported number can trigger the error, and no header line
  // may follow it.
  setGenDCBuffer(container.bytes, container.descriptorSize - 1);
  const std::vector<std::string> cut = deliver();
  ASSERT_EQ(cut.size(), 2u);
  EXPECT_EQ(cut[1],
            "ERROR: Received a GenDC container descriptor for block 42, that claims to be "
            "larger (" +
                std::to_string(container.descriptorSize) +
                " bytes) than the total amount of data captured (" +
                std::to_string(container.descriptorSize - 1) + ").");
}

}  // namespace
