// Frames of a real GigE Vision camera (Aravis' fake camera) through the
// public request operations: written straight into each request's own
// capture buffer, in the format the camera sends; RequestCount changes; and
// the camera vanishing in the middle of a capture.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "FakeCamera.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int32_t kWait_ms = 2000;

double secondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

class AravisCapture : public FakeCameraTest {
 protected:
  void openAt(int width, int height, int framesPerSecond) {
    ASSERT_NO_FATAL_FAILURE(open());
    write(feature("Width"), std::to_string(width));
    write(feature("Height"), std::to_string(height));
    write(feature("AcquisitionFrameRate"), std::to_string(framesPerSecond));
  }
  void queue(int count) {
    for (int i = 0; i < count; ++i) ASSERT_EQ(requestSingle(driver_, 0, 0), 0) << lastErrorText();
  }
  static const void* pointer(ZQHandle property) {
    void* value = nullptr;
    EXPECT_EQ(propReadPointer(property, &value, 0), 0) << lastErrorText();
    return value;
  }
  // Waits for `frames` requests, checks each, unlocks it and queues it again.
  template <typename Check>
  void capture(int frames, Check check) {
    for (int i = 0; i < frames; ++i) {
      int32_t nr = -1;
      ASSERT_EQ(requestWaitFor(driver_, kWait_ms, 0, &nr), 0) << "frame " << i << lastErrorText();
      check(nr, entry(nr));
      ASSERT_EQ(requestUnlock(driver_, nr), 0);
      ASSERT_EQ(requestSingle(driver_, 0, 0), 0) << lastErrorText();
    }
  }
};

TEST_F(AravisCapture, HundredFramesIntoTheRequestsOwnBuffers) {
  ASSERT_NO_FATAL_FAILURE(openAt(640, 480, 200));
  const int64_t alignment = integer(find(driverList(kInfoList), "CaptureBufferAlignment"));
  std::map<int32_t, const void*> memory;
  int64_t lastFrameId = -1;
  queue(4);
  const Clock::time_point start = Clock::now();
  capture(100, [&](int32_t nr, ZQHandle e) {
    EXPECT_EQ(text(at(e, "Result")), "OK");
    EXPECT_EQ(integer(at(e, "BufferSizeFilled")), 640 * 480);
    EXPECT_EQ(text(at(e, "PayloadType")), "Image");
    EXPECT_EQ(text(at(e, "Image/PixelFormat")), "Mono8");
    EXPECT_EQ(integer(at(e, "Image/Width")), 640);
    EXPECT_EQ(integer(at(e, "Image/Height")), 480);
    EXPECT_EQ(integer(at(e, "Image/LinePitch")), 640);
    const int64_t frameId = integer(at(e, "Info/FrameID"));
    EXPECT_GT(frameId, lastFrameId);
    lastFrameId = frameId;
    const void* data = pointer(at(e, "Image/Data"));
    EXPECT_EQ(reinterpret_cast<uintptr_t>(data) % alignment, 0u);
    EXPECT_EQ(memory.emplace(nr, data).first->second, data) << "request " << nr << " moved";
  });
  std::printf("[ measure  ] 100 frames of 640x480 Mono8 in %.3f s\n", secondsSince(start));
  EXPECT_EQ(memory.size(), 4u);
}

TEST_F(AravisCapture, EachPixelFormatInItsOwnSize) {
  ASSERT_NO_FATAL_FAILURE(openAt(64, 8, 200));
  const struct {
    const char* pixelFormat;
    int64_t bytesPerPixel;
  } cases[] = {{"Mono16", 2}, {"RGB8", 3}, {"Mono8", 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.pixelFormat);
    ASSERT_EQ(requestReset(driver_, 0, 0), 0);
    write(feature("PixelFormat"), c.pixelFormat);
    queue(2);
    capture(6, [&](int32_t, ZQHandle e) {
      EXPECT_EQ(text(at(e, "Result")), "OK");
      EXPECT_EQ(text(at(e, "Image/PixelFormat")), c.pixelFormat);
      EXPECT_EQ(integer(at(e, "Image/LinePitch")), 64 * c.bytesPerPixel);
      EXPECT_EQ(integer(at(e, "BufferSizeFilled")), 64 * 8 * c.bytesPerPixel);
    });
  }
}

TEST_F(AravisCapture, RequestCountChangeTakesEffect) {
  ASSERT_NO_FATAL_FAILURE(openAt(64, 8, 200));
  const ZQHandle requestCount = find(driverList(kSystemSettingsList), "RequestCount");
  for (int count : {8, 2}) {
    SCOPED_TRACE(count);
    ASSERT_EQ(requestReset(driver_, 0, 0), 0);
    write(requestCount, std::to_string(count));
    queue(count);
    EXPECT_EQ(requestSingle(driver_, 0, 0), ZQ_ERR_REQUEST_QUEUE_FULL);
    std::set<int32_t> numbers;
    std::set<const void*> buffers;
    for (int i = 0; i < count; ++i) {
      int32_t nr = -1;
      ASSERT_EQ(requestWaitFor(driver_, kWait_ms, 0, &nr), 0) << lastErrorText();
      EXPECT_EQ(text(at(entry(nr), "Result")), "OK");
      numbers.insert(nr);
      buffers.insert(pointer(at(entry(nr), "Image/Data")));
      ASSERT_EQ(requestUnlock(driver_, nr), 0);
    }
    EXPECT_EQ(numbers.size(), static_cast<size_t>(count));
    EXPECT_EQ(*numbers.rbegin(), count - 1);
    EXPECT_EQ(buffers.size(), static_cast<size_t>(count));
  }
}

// The frames that came while the application held the only request are
// counted lost: as many as the frame ids skip (Aravis' own counter counts
// their packets).
TEST_F(AravisCapture, FramesWithoutARequestCountAsLost) {
  ASSERT_NO_FATAL_FAILURE(openAt(64, 8, 100));
  const ZQHandle lost = find(driverList(kStatisticsList), "LostImagesCount");
  queue(1);
  std::vector<int64_t> frameIds;
  for (int i = 0; i < 3; ++i) {
    int32_t nr = -1;
    ASSERT_EQ(requestWaitFor(driver_, kWait_ms, 0, &nr), 0) << lastErrorText();
    frameIds.push_back(integer(at(entry(nr), "Info/FrameID")));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    ASSERT_EQ(requestUnlock(driver_, nr), 0);
    queue(1);
  }
  const int64_t skipped = frameIds.back() - frameIds.front() - 2;
  EXPECT_GT(skipped, 0);
  EXPECT_EQ(integer(lost), skipped);
}

TEST_F(AravisCapture, LostPacketsLeaveFramesIncomplete) {
  ASSERT_NO_FATAL_FAILURE(openAt(640, 480, 100));
  camera_.losePackets(0.05);  // a frame is some 220 packets: hardly one arrives whole
  queue(4);
  int incomplete = 0;
  capture(10, [&](int32_t, ZQHandle e) {
    const std::string result = text(at(e, "Result"));
    // A frame whose last packets are lost is never closed by its trailer: Aravis ends it when it
    // has waited long enough for them, as timed out.
    EXPECT_TRUE(result == "OK" || result == "FrameIncomplete" || result == "Timeout") << result;
    incomplete += result == "FrameIncomplete";
  });
  EXPECT_GT(incomplete, 0);
}

// Aravis notices the loss after some seconds: until then requests time out.
// Then each request still queued ends once, with an error, and no new one is
// taken; nothing fails over and over. No call blocks for long.
TEST_F(AravisCapture, CameraVanishingEndsEachQueuedRequestOnceAndRefusesNewOnes) {
  ASSERT_NO_FATAL_FAILURE(openAt(64, 8, 100));
  queue(4);
  capture(5, [&](int32_t, ZQHandle e) { EXPECT_EQ(text(at(e, "Result")), "OK"); });
  camera_.vanish();
  const Clock::time_point lost = Clock::now();
  int queued = 4;  // as a capture loop does: every request that ends is queued again
  int errors = 0;
  ZQResult refused = ZQ_OK;
  std::string refusal;
  double refusedAfter = 0;
  while (queued > 0 && secondsSince(lost) < 20) {
    const Clock::time_point call = Clock::now();
    int32_t nr = -1;
    const ZQResult waited = requestWaitFor(driver_, 1000, 0, &nr);
    EXPECT_LT(secondsSince(call), 2.0);
    if (waited != 0) {
      ASSERT_EQ(waited, ZQ_ERR_WAIT_TIMEOUT) << lastErrorText();
      continue;
    }
    --queued;
    const std::string result = text(at(entry(nr), "Result"));
    errors += result == "Error";
    ASSERT_EQ(requestUnlock(driver_, nr), 0);
    const ZQResult queuedAgain = requestSingle(driver_, 0, 0);
    if (queuedAgain == ZQ_OK) {
      EXPECT_EQ(refused, ZQ_OK) << "a request was taken after one was refused";
      EXPECT_NE(result, "Error") << "queued again after a loss that was seen";
      ++queued;
    } else if (refused == ZQ_OK) {
      refused = queuedAgain;
      refusal = lastErrorText();
      refusedAfter = secondsSince(lost);
    }
  }
  EXPECT_EQ(queued, 0) << "requests still queued 20 s after the camera vanished";
  EXPECT_EQ(errors, 4) << "each request queued at the loss ends once with an error";
  EXPECT_EQ(refused, ZQ_ERR_DEVICE_NOT_FOUND) << refusal;
  EXPECT_NE(refusal.find(kSerial), std::string::npos) << refusal;
  EXPECT_NE(refusal.find("lost"), std::string::npos) << refusal;
  std::printf("[ measure  ] requests were refused %.1f s after the camera vanished\n",
              refusedAfter);
  int32_t nr = -1;
  EXPECT_EQ(requestWaitFor(driver_, 300, 0, &nr), ZQ_ERR_WAIT_TIMEOUT) << "a result too many";
  EXPECT_EQ(requestSingle(driver_, 0, 0), ZQ_ERR_DEVICE_NOT_FOUND) << "the refusal lasts";

  Clock::time_point call = Clock::now();
  int64_t width = 0;
  EXPECT_NE(propReadInt64(feature("Width"), &width, 0), 0);
  EXPECT_NE(lastErrorText().find("Width"), std::string::npos) << lastErrorText();
  EXPECT_LT(secondsSince(call), 1.0) << "a lost camera is not asked again";
  call = Clock::now();
  EXPECT_EQ(requestReset(driver_, 0, 0), 0);
  EXPECT_LT(secondsSince(call), 1.0);
  EXPECT_EQ(requestSingle(driver_, 0, 0), ZQ_ERR_DEVICE_NOT_FOUND) << "a reset brings nothing back";
  call = Clock::now();
  managerClose();
  EXPECT_LT(secondsSince(call), 10.0);
  std::printf("[ measure  ] closing the lost camera took %.1f s\n", secondsSince(call));
}

}  // namespace
