// The driver over the simulated USB3 Vision camera (its GenDC description): listed as a USB3
// Vision camera and opened, plain images through the request provider while GenDC streaming is
// off, the GenDC descriptor register read through the object layer, a long GenDC capture with the
// default request count in which no container is lost or incomplete, a single request lent again
// at once for 20,000 frames, captures that follow the payload the writes before them made, and
// with the driver's GenDC parser on, the container's image part as the request's image.
#include <gtest/gtest.h>

#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Frames.h"
#include "StandIn.h"
#include "acquire/Collections.h"
#include "acquire/DeviceComponentLocator.h"
#include "acquire/DeviceManager.h"
#include "acquire/Property.h"
#include "acquire/Request.h"
#include "acquire/TransportLayerFeatures.h"
#include "acquire/helper/RequestProvider.h"

namespace {

namespace acquire = zqPALVIX::acquire;
using Clock = std::chrono::steady_clock;

constexpr int32_t kPayloadImage = 1;
constexpr int32_t kPayloadGenDC = 11;

// What a finished request held.
struct Seen {
  std::string result;
  int32_t payloadType = -1;
  int64_t frameId = -1;
  int64_t filled = -1;
  int width = -1;
  int height = -1;
};

struct Requests {
  std::mutex mutex;
  std::vector<Seen> seen;
  size_t count() {
    std::lock_guard lock(mutex);
    return seen.size();
  }
};

void onRequest(std::shared_ptr<acquire::Request> request, void* data) {
  Seen seen;
  try {
    seen.result = request->Result.readS();
    seen.payloadType = static_cast<int32_t>(request->PayloadType.read());
    seen.frameId = request->FrameID.read();
    seen.filled = request->BufferSizeFilled.read();
    seen.width = request->Width.read();
    seen.height = request->Height.read();
  } catch (const std::exception& e) {
    seen.result = std::string("unreadable: ") + e.what();
  }
  auto& requests = *static_cast<Requests*>(data);
  std::lock_guard lock(requests.mutex);
  requests.seen.push_back(seen);
}

std::string hex(const std::vector<uint8_t>& bytes) {
  std::string text;
  char digits[3];
  for (uint8_t byte : bytes) {
    std::snprintf(digits, sizeof digits, "%02x", byte);
    text += digits;
  }
  return text;
}

class Usb3VisionDriver : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("ZQ_DEVICE_LOCK_DIR", folder_.path().c_str(), 1);
    setenv("ZQ_DEVICE_STATE_DIR", (folder_.path() + "/state").c_str(), 1);
    manager_ = std::make_unique<acquire::DeviceManager>();
    device_ = manager_->getDeviceBySerial(u3v_standin::kSerial, 0, '*');
    ASSERT_NE(device_, nullptr) << "the simulated camera is not listed";
    device_->open();
  }
  void TearDown() override {
    if (device_ != nullptr && device_->isOpen()) {
      // As the next test expects the camera.
      write("Width", "640");
      write("Height", "480");
      write("AcquisitionFrameRate", "30");
      write("GenDCStreamingMode", "Off");
      parseContainers(true);
    }
    manager_.reset();
    unsetenv("ZQ_DEVICE_LOCK_DIR");
    unsetenv("ZQ_DEVICE_STATE_DIR");
  }

  void write(const char* feature, const char* value) {
    acquire::DeviceComponentLocator locator(device_, acquire::TDriverListType::Setting, "Base");
    locator.bindSearchBase(locator.searchBase(), "Camera/GenICam");
    acquire::Property property;
    ASSERT_TRUE(locator.bindByName(property, feature)) << feature;
    property.writeS(value);
  }

  void parseContainers(bool parse) {
    acquire::SystemSettings settings(device_);
    settings.GenDCParserEnable.write(parse ? acquire::TBoolean::True : acquire::TBoolean::False);
  }

  // The requests finished until `count` had or `limit` passed.
  std::vector<Seen> capture(size_t count, std::chrono::seconds limit) {
    Requests requests;
    acquire::helper::RequestProvider provider(device_);
    provider.acquisitionStart(onRequest, &requests);
    const Clock::time_point end = Clock::now() + limit;
    while (requests.count() < count && Clock::now() < end && !provider.endedOnError()) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_FALSE(provider.endedOnError());
    provider.acquisitionStop();
    std::lock_guard lock(requests.mutex);
    return requests.seen;
  }

  u3v_test::TemporaryFolder folder_;
  std::unique_ptr<acquire::DeviceManager> manager_;
  acquire::Device* device_ = nullptr;
};

TEST_F(Usb3VisionDriver, ListedAsAUsb3VisionCameraOpenedAndItsFeaturesWork) {
  EXPECT_TRUE(device_->isOpen());
  acquire::TransportLayerFeatures transport(device_);
  ASSERT_TRUE(transport.PayloadSize.isValid());
  EXPECT_EQ(transport.PayloadSize.read(), 640 * 480);
  ASSERT_TRUE(transport.GenDCStreamingMode.isValid());
  write("GenDCStreamingMode", "On");
  EXPECT_EQ(transport.PayloadSize.read(),
            static_cast<int64_t>(u3v_standin::FrameMaker({}, true).payloadSize()));
}

TEST_F(Usb3VisionDriver, PlainImagesArriveThroughTheRequestProviderWhileGenDCIsOff) {
  write("AcquisitionFrameRate", "100");
  const std::vector<Seen> finished = capture(20, std::chrono::seconds(20));
  ASSERT_GE(finished.size(), 20u);
  for (const Seen& seen : finished) {
    EXPECT_EQ(seen.result, "OK");
    EXPECT_EQ(seen.payloadType, kPayloadImage);
    EXPECT_EQ(seen.filled, 640 * 480);
  }
}

// Needs register features as hexadecimal strings in the driver.
TEST_F(Usb3VisionDriver, GenDCDescriptorReadsTheDescriptorsBytesInHexadecimal) {
  acquire::TransportLayerFeatures transport(device_);
  ASSERT_TRUE(transport.GenDCDescriptor.isValid()) << "GenDCDescriptor is not bound";
  EXPECT_EQ(transport.GenDCDescriptor.readS(), hex(u3v_standin::FrameMaker({}, true).descriptor()));
}

// Needs GenDC from USB3 Vision cameras in the driver.
TEST_F(Usb3VisionDriver, AThousandContainersAt30FramesPerSecondNoneLostOrIncomplete) {
  write("GenDCStreamingMode", "On");
  parseContainers(false);  // as varnholt has it: the request holds the container as received
  write("AcquisitionFrameRate", "30");
  const int64_t size = static_cast<int64_t>(u3v_standin::FrameMaker({}, true).payloadSize());
  const std::vector<Seen> finished = capture(1000, std::chrono::seconds(60));
  ASSERT_GE(finished.size(), 1000u);
  int failures = 0;
  for (size_t i = 0; i < finished.size() && failures < 5; ++i) {
    const Seen& seen = finished[i];
    const bool whole = seen.result == "OK" && seen.payloadType == kPayloadGenDC &&
                       seen.filled == size &&
                       (i == 0 || seen.frameId == finished[i - 1].frameId + 1);
    if (!whole) {
      ++failures;
      ADD_FAILURE() << "request " << i << ": " << seen.result << ", payload type "
                    << seen.payloadType << ", frame " << seen.frameId << ", " << seen.filled
                    << " of " << size << " bytes";
    }
  }
}

// One request, queued again the moment it is done, at 1000 frames/s: each time Aravis finishes
// its buffer while the driver lends it anew. Aravis' asynchronous USB mode once lost the buffer
// so lent now and then (about once in 20,000 frames), and the capture stopped.
TEST_F(Usb3VisionDriver, ARequestLentAgainAtOnceAlwaysComesBack) {
  write("Width", "64");
  write("Height", "64");
  write("AcquisitionFrameRate", "1000");
  acquire::SystemSettings(device_).RequestCount.write(1);
  const std::vector<Seen> finished = capture(20000, std::chrono::seconds(60));
  EXPECT_GE(finished.size(), 20000u) << "the capture stopped after " << finished.size();
}

// Each capture of one opened device follows what the writes before it made of the payload: the
// stream starts again at the new sizes, the buffers lent before grow or shrink with it.
TEST_F(Usb3VisionDriver, EachCaptureFollowsThePayloadTheWritesBeforeItMade) {
  parseContainers(false);
  write("AcquisitionFrameRate", "100");
  const struct {
    const char* genDC;
    uint32_t width;
  } steps[] = {{"Off", 640}, {"On", 640}, {"On", 1024}, {"On", 320}, {"Off", 1024}};
  for (const auto& step : steps) {
    SCOPED_TRACE(std::string("GenDC ") + step.genDC + ", width " + std::to_string(step.width));
    write("GenDCStreamingMode", step.genDC);
    write("Width", std::to_string(step.width).c_str());
    const bool genDC = std::string(step.genDC) == "On";
    const u3v_standin::FrameMaker frames({step.width, 480, u3v_standin::kMono8}, genDC);
    const std::vector<Seen> finished = capture(5, std::chrono::seconds(20));
    ASSERT_GE(finished.size(), 5u);
    for (const Seen& seen : finished) {
      EXPECT_EQ(seen.result, "OK");
      EXPECT_EQ(seen.payloadType, genDC ? kPayloadGenDC : kPayloadImage);
      EXPECT_EQ(seen.filled, static_cast<int64_t>(frames.payloadSize()));
    }
  }
}

TEST_F(Usb3VisionDriver, WithTheParserOnTheContainersImagePartIsTheRequestsImage) {
  write("GenDCStreamingMode", "On");
  write("AcquisitionFrameRate", "100");
  const u3v_standin::FrameMaker frames({}, true);
  const std::vector<Seen> finished = capture(5, std::chrono::seconds(20));
  ASSERT_GE(finished.size(), 5u);
  for (const Seen& seen : finished) {
    EXPECT_EQ(seen.result, "OK");
    EXPECT_EQ(seen.payloadType, kPayloadImage);
    EXPECT_EQ(seen.filled, static_cast<int64_t>(frames.payloadSize()));
    EXPECT_EQ(seen.width, static_cast<int>(frames.format().width));
    EXPECT_EQ(seen.height, static_cast<int>(frames.format().height));
  }
}

}  // namespace
