// A camera kind written only for this test plugs into the driver as the
// driver's README describes, and its frames come out of the public request
// operations like any camera's.
#include "acquisition/FrameSource.h"

#include <gtest/gtest.h>

#include <climits>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "LastErrorText.h"
#include "core/DeviceRegistry.h"
#include "core/FeatureBuilder.h"
#include "gendc/PixelFormat.h"
#include "device/Camera.h"
#include "device/DeviceModel.h"
#include "zqDeviceManager.h"
#include "zqDeviceManagerTestControl.h"

namespace {

constexpr uint32_t kWidth = 16;
constexpr uint32_t kHeight = 4;

// Completes every lent buffer on a thread of its own with a 16 x 4 Mono8
// image whose bytes all hold the frame id.
class CountingSource final : public zq::FrameSource {
 public:
  CountingSource() : thread_([this] { run(); }) {}
  // The flag is set under the lock, so run() cannot miss it between testing its condition and
  // falling asleep. The join ends the thread before the members it uses are destroyed.
  ~CountingSource() override {
    {
      std::lock_guard lock(mutex_);
      ending_ = true;
    }
    wake_.notify_all();
    thread_.join();
  }

  // Has to happen before the first frame, because complete() uses the sink without a check.
  void attach(zq::FrameSink& sink) override { sink_ = &sink; }
  // One byte for each Mono8 pixel, 16 * 4 = 64, which is exactly what complete() writes.
  uint64_t payloadSize() override { return kWidth * kHeight; }
  // Describes the same image as complete(), but with a null address because no buffer is filled
  // yet.
  zq::FrameReport requestLayout() override {
    zq::FrameReport layout;
    layout.payloadType = 1;
    layout.image = zq::describeImage(nullptr, zq::pfnc::Mono8, kWidth, kHeight, kWidth);
    return layout;
  }
  ZQResult start() override { return setRunning(true); }
  ZQResult stop() override { return setRunning(false); }
  // Buffers also queue up while the source is stopped; run() takes them in this order once it is
  // running.
  void lend(int32_t nr, zq::CaptureBuffer& buffer) override {
    std::lock_guard lock(mutex_);
    lent_.push_back({nr, &buffer});
    wake_.notify_all();
  }
  // Drops the waiting buffers, then waits for the one in work, so the thread no longer touches any
  // buffer lent before. Waiting releases the lock, which the thread needs to clear busy_.
  void reclaim() override {
    std::unique_lock lock(mutex_);
    lent_.clear();
    idle_.wait(lock, [&] { return !busy_; });
  }

 private:
  struct Lent {
    int32_t nr;
    zq::CaptureBuffer* buffer;
  };

  // Stopping does not wait for a frame in work; reclaim() does that.
  ZQResult setRunning(bool running) {
    std::lock_guard lock(mutex_);
    running_ = running;
    wake_.notify_all();
    return ZQ_OK;
  }

  void run() {
    std::unique_lock lock(mutex_);
    while (true) {
      wake_.wait(lock, [&] { return ending_ || (running_ && !lent_.empty()); });
      if (ending_) return;
      const Lent lent = lent_.front();
      lent_.pop_front();
      // Raised before the lock is released, so reclaim() knows of the buffer that has already left
      // the queue. The lock is not held during complete(), because a sink that called lend() from
      // frameDone would otherwise block on it.
      busy_ = true;
      lock.unlock();
      complete(lent);
      lock.lock();
      busy_ = false;
      idle_.notify_all();
    }
  }

  void complete(const Lent& lent) {
    zq::SourceFrame frame;
    // Needs no lock, as only the source's own thread counts. The pixels take the low byte of the
    // id: frame 3 fills them with 3, and frame 256 would fill them with 0.
    frame.frameId = ++frameId_;
    frame.fillStarted = std::chrono::steady_clock::now();
    std::fill_n(lent.buffer->data(), kWidth * kHeight, static_cast<uint8_t>(frame.frameId));
    frame.report.payloadType = 1;
    frame.report.filled = kWidth * kHeight;
    frame.report.image =
        zq::describeImage(lent.buffer->data(), zq::pfnc::Mono8, kWidth, kHeight, kWidth);
    sink_->frameDone(lent.nr, frame);
  }

  zq::FrameSink* sink_ = nullptr;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable idle_;
  std::deque<Lent> lent_;
  bool running_ = false;
  bool busy_ = false;
  bool ending_ = false;
  uint64_t frameId_ = 0;
  // Declared last so that the mutex, the conditions and the flags exist before run() starts to use
  // them.
  std::thread thread_;
};

class CountingCamera final : public zq::Camera {
 public:
  CountingCamera() {
    description_.serial = "TS000001";
    description_.product = "Counting";
    description_.family = "Test";
    description_.manufacturer = "Varnholt Tests";
    description_.kind = "test";
    description_.interfaceLayouts = {zq::LayoutGenICam};
    description_.interfaceLayout = zq::LayoutGenICam;
  }
  const zq::DeviceDescription& description() const override { return description_; }
  void buildFeatures(ZQHandle base) override {
    zq::addList(base, "Camera", {zq::Feature::int64("Width", kWidth)});
  }
  std::unique_ptr<zq::FrameSource> openSource(ZQHandle, ZQHandle) override {
    return std::make_unique<CountingSource>();
  }

 private:
  zq::DeviceDescription description_;
};

ZQHandle at(ZQHandle base, const char* path) {
  ZQHandle found = -1;
  EXPECT_EQ(compFind(base, path, &found, 12, 0), 0);
  return found;
}

int64_t integer(ZQHandle property) {
  int64_t value = -1;
  EXPECT_EQ(propReadInt64(property, &value, 0), 0);
  return value;
}

TEST(FrameSource, ATestCameraKindDeliversThroughThePublicRequests) {
  zqtest::reset();
  // Added after the reset and before managerInit, so the camera is there when the devices are
  // counted.
  zq::DeviceRegistry::instance().addSource([](zq::DeviceRegistry& registry, ZQHandle manager) {
    registry.registerDevice(
        std::make_shared<zq::DeviceModel>(manager, std::make_unique<CountingCamera>()));
  });
  ZQHandle manager = -1, device = -1, driver = -1;
  ASSERT_EQ(managerInit(&manager), 0);
  uint32_t count = 0;
  ASSERT_EQ(managerGetDeviceCount(&count), 0);
  ZQHandle last = -1;
  // The pattern matches every device, so index count - 1 picks the last one.
  ASSERT_EQ(managerGetDevice(&last, 1, "*", count - 1, '*'), 0);
  ASSERT_EQ(managerGetDevice(&device, 1, "TS000001", 0, '*'), 0);
  EXPECT_EQ(device, last) << "added camera kinds come after the built-in cameras";
  ASSERT_EQ(deviceOpen(device, &driver), 0) << lastErrorText();

  // All three requests are queued before the first wait, and the frames must still come back in
  // the order 1, 2, 3.
  for (int frame = 1; frame <= 3; ++frame) ASSERT_EQ(requestSingle(driver, 0, 0), 0);
  for (int frame = 1; frame <= 3; ++frame) {
    int32_t nr = -1;
    ASSERT_EQ(requestWaitFor(driver, 2000, 0, &nr), 0) << lastErrorText();
    ZQHandle entry = -1;
    // The number from the wait names the request's list, for example "Entry 0" for 0.
    ASSERT_EQ(driverFindList(driver, ("Entry " + std::to_string(nr)).c_str(), 1, 0, &entry), 0);
    EXPECT_EQ(integer(at(entry, "Info/FrameID")), frame);
    EXPECT_EQ(integer(at(entry, "Image/Width")), kWidth);
    EXPECT_EQ(integer(at(entry, "BufferSizeFilled")), kWidth * kHeight);
    void* data = nullptr;
    ASSERT_EQ(propReadPointer(at(entry, "Image/Data"), &data, 0), 0);
    ASSERT_NE(data, nullptr);
    // Checks the last of the 64 bytes, so a partly filled image would be noticed.
    EXPECT_EQ(static_cast<const uint8_t*>(data)[kWidth * kHeight - 1], frame);
    // Comes after the data has been read, because unlocking gives the buffer back for reuse.
    ASSERT_EQ(requestUnlock(driver, nr), 0);
  }
  // This request is never waited for, so requestReset has to deal with a buffer that may still be
  // lent or already be filled.
  ASSERT_EQ(requestSingle(driver, 0, 0), 0);
  EXPECT_EQ(requestReset(driver, 0, 0), 0);
  zqtest::reset();
}

}  // namespace
