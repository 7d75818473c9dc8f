// The Aravis frame source on its own, completing frames on Aravis' receiving
// thread. The sink lends each buffer again from inside frameDone, the
// earliest it can: Aravis has not yet queued that buffer for a pop of its
// own. Every lending must still come back exactly once, whole, in the
// memory that was lent.
#include "cameras/aravis/AravisFrameSource.h"

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>

#include "FakeCamera.h"
#include "acquisition/CaptureBuffer.h"
#include "acquisition/FrameSource.h"
#include "acquisition/RequestValues.h"
#include "cameras/aravis/AravisSession.h"

namespace {

constexpr const char* kSerial = "VARNHOLT02";
constexpr int kBuffers = 4;
constexpr int kWidth = 64;
constexpr int kHeight = 8;

class RelendingSink final : public zq::FrameSink {
 public:
  RelendingSink(zq::FrameSource& source, int frames) : source_(source), wanted_(frames) {}

  void lend(int32_t nr) {
    {
      std::lock_guard lock(mutex_);
      ++lent_[nr];
    }
    source_.lend(nr, buffers_[nr]);
  }
  zq::CaptureBuffer& buffer(int32_t nr) { return buffers_[nr]; }

  // Lendings that came back twice, frames that were not whole, frame ids out of order.
  struct Faults {
    int doubled = 0;
    int broken = 0;
    int unordered = 0;
  };
  Faults waitForFrames() {
    std::unique_lock lock(mutex_);
    EXPECT_TRUE(done_.wait_for(lock, std::chrono::seconds(10), [&] { return frames_ >= wanted_; }))
        << frames_ << " of " << wanted_ << " frames";
    return faults_;
  }

  void frameFilling(int32_t) override {}
  void frameDone(int32_t nr, zq::SourceFrame& frame) override {
    bool again = false;
    {
      std::lock_guard lock(mutex_);
      faults_.doubled += ++completed_[nr] > lent_[nr];
      faults_.broken += frame.report.result != zq::ResultOk ||
                        frame.report.filled != kWidth * kHeight ||
                        frame.report.image.data != buffers_[nr].data();
      faults_.unordered += frame.frameId <= lastFrameId_;
      lastFrameId_ = frame.frameId;
      again = ++frames_ < wanted_;
      if (!again) done_.notify_all();
    }
    if (again) lend(nr);
  }
  void frameMissed(uint64_t) override {}
  void layoutChanged() override {}

 private:
  zq::FrameSource& source_;
  const int wanted_;
  std::array<zq::CaptureBuffer, kBuffers> buffers_;
  std::mutex mutex_;
  std::condition_variable done_;
  std::array<int, kBuffers> lent_{};
  std::array<int, kBuffers> completed_{};
  int frames_ = 0;
  uint64_t lastFrameId_ = 0;
  Faults faults_;
};

TEST(AravisFrameSource, BufferLentAgainInsideFrameDoneComesBackOnce) {
  FakeCamera camera(kSerial);
  ASSERT_TRUE(camera.running()) << "Aravis' fake camera does not run on lo";
  std::shared_ptr<zq::AravisSession> session;
  ASSERT_EQ(zq::AravisSession::open("127.0.0.1", kSerial, &session), ZQ_OK);
  ASSERT_EQ(session->run("settings",
                         [](ArvCamera* arv) -> ZQResult {
                           GError* error = nullptr;
                           arv_camera_set_region(arv, 0, 0, kWidth, kHeight, &error);
                           if (error == nullptr) arv_camera_set_frame_rate(arv, 500, &error);
                           return error == nullptr ? ZQ_OK : zq::failFromAravis(&error, "settings");
                         }),
            ZQ_OK);
  zq::AravisFrameSource source(session);
  RelendingSink sink(source, 300);
  source.attach(sink);
  for (int32_t nr = 0; nr < kBuffers; ++nr) {
    sink.buffer(nr).reserve(source.payloadSize(), 64);
    sink.lend(nr);
  }
  ASSERT_EQ(source.start(), ZQ_OK);
  const RelendingSink::Faults faults = sink.waitForFrames();
  EXPECT_EQ(source.stop(), ZQ_OK);
  source.reclaim();
  EXPECT_EQ(faults.doubled, 0);
  EXPECT_EQ(faults.broken, 0);
  EXPECT_EQ(faults.unordered, 0);
}

}  // namespace
