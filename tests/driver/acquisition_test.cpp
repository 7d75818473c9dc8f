// Acquisition of the virtual cameras through the public interface: the
// request cycle, start/stop behaviour, buffers, GenDC and plain frames,
// request-list rebuilds, frame shaping, statistics and the frame rate.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <numeric>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "LastErrorText.h"
#include "zqDeviceManager.h"
#include "zqDeviceManagerTestControl.h"

namespace {

// Runs the driver against simulated cameras through handle-based calls, with zqtest steering what
// the cameras do. The fixture initialises the manager, open() adds a device and a driver handle,
// and the tests then queue requests, wait for a request number, read the results below "Entry
// <number>", unlock the request and queue it again. The three handles are shared by the helpers,
// so open() has to come before any helper that looks up a list. Settings that shape a frame are
// written before the first request is queued, because a queued request may be filled at once.
// Tests that loop over several cameras or settings reset and initialise the manager anew in each
// round.
constexpr int32_t kByName = 0;
constexpr int32_t kByPath = 12;
constexpr int32_t kSettingList = 0;
constexpr int32_t kRequestList = 1;
constexpr int32_t kInfoList = 3;
constexpr int32_t kStatisticsList = 4;
constexpr int32_t kSystemSettingsList = 5;
constexpr int32_t kWait_ms = 2000;

// Assembles `width` bytes, lowest first, so the result depends neither on the host's byte order
// nor on the alignment of `offset`. The bytes 47 4E 44 43 with width 4 give 0x43444E47. `width`
// may be at most 8, and the caller has to know that offset + width lies inside the buffer.
uint64_t field(const uint8_t* bytes, uint64_t offset, int width) {
  uint64_t value = 0;
  for (int i = 0; i < width; ++i) value |= uint64_t{bytes[offset + i]} << (8 * i);
  return value;
}

class Acquisition : public ::testing::Test {
 protected:
  void SetUp() override {
    // With "0" the cameras start with their frame rate limit disabled, so tests do not wait for
    // frame periods. It has to be set before a camera is opened, since the default rate is taken
    // from it.
    setenv("ZQ_VIRTUAL_FRAME_RATE", "0", 1);
    zqtest::reset();
    ASSERT_EQ(managerInit(&manager_), 0);
  }
  void TearDown() override {
    zqtest::reset();
    unsetenv("ZQ_VIRTUAL_FRAME_RATE");
  }

  // Opens the camera, first setting its start/stop behaviour when given.
  void open(const char* serial, std::optional<int32_t> behaviour = std::nullopt) {
    ASSERT_EQ(managerGetDevice(&device_, 1, serial, 0, '*'), 0) << serial;
    // The behaviour is written through the device handle while the device is still closed; the
    // driver handle does not exist until deviceOpen. Without a value the setting keeps its
    // default.
    if (behaviour) {
      ASSERT_EQ(propWriteInt(find(device_, "AcquisitionStartStopBehaviour"), *behaviour, 0), 0);
    }
    ASSERT_EQ(deviceOpen(device_, &driver_), 0) << lastErrorText();
  }

  // Most lists are found by type alone, with a null name; a request's list also needs its name. A
  // failed lookup is recorded as a test failure and the test goes on with the handle it got.
  ZQHandle list(int32_t type, const char* name = nullptr) const {
    ZQHandle found = -1;
    EXPECT_EQ(driverFindList(driver_, name, type, 0, &found), 0) << lastErrorText();
    return found;
  }
  // Checks the handle as well as the return code, so a missing name is reported here, with that
  // name, rather than by a later read. at() follows an exact path instead and checks only the
  // return code.
  static ZQHandle find(ZQHandle base, const char* name) {
    ZQHandle found = -1;
    EXPECT_EQ(compFind(base, name, &found, kByName, INT_MAX), 0);
    EXPECT_NE(found, -1) << name;
    return found;
  }
  static ZQHandle at(ZQHandle base, const std::string& path) {
    ZQHandle found = -1;
    EXPECT_EQ(compFind(base, path.c_str(), &found, kByPath, 0), 0);
    return found;
  }
  ZQHandle feature(const char* name) const { return find(list(kSettingList), name); }
  ZQHandle entry(int32_t nr) const {
    return list(kRequestList, ("Entry " + std::to_string(nr)).c_str());
  }

  static void write(ZQHandle property, const char* text) {
    EXPECT_EQ(propWriteString(property, text, 0), 0) << text << ": " << lastErrorText();
  }
  static int64_t integer(ZQHandle property) {
    int64_t value = 0;
    EXPECT_EQ(propReadInt64(property, &value, 0), 0) << lastErrorText();
    return value;
  }
  static double real(ZQHandle property) {
    double value = 0;
    EXPECT_EQ(propReadDouble(property, &value, 0), 0) << lastErrorText();
    return value;
  }
  static const uint8_t* pointer(ZQHandle property) {
    void* value = nullptr;
    EXPECT_EQ(propReadPointer(property, &value, 0), 0) << lastErrorText();
    return static_cast<const uint8_t*>(value);
  }
  static std::string text(ZQHandle property) {
    char buffer[256] = {};
    uint64_t size = sizeof buffer;
    EXPECT_EQ(propReadString(property, buffer, &size, nullptr, 0), 0) << lastErrorText();
    return buffer;
  }
  ZQHandle statistic(const char* name) const { return find(list(kStatisticsList), name); }

  // The first switch belongs to the camera, the second to the driver. On without parsing hands the
  // raw container to the application; on with parsing delivers a plain image taken from it; off
  // delivers plain images whatever `parse` says. Call it while no request is queued, so that no
  // frame of the former mode is on its way.
  void streamGenDC(bool on, bool parse) {
    write(feature("GenDCStreamingMode"), on ? "On" : "Off");
    ASSERT_EQ(propWriteInt(find(list(kSystemSettingsList), "GenDCParserEnable"), parse, 0), 0);
  }
  // The caller does not choose which request is used: the driver takes a free one. Asking for more
  // than are free fails the assertion.
  void queue(int count) {
    for (int i = 0; i < count; ++i) ASSERT_EQ(requestSingle(driver_, 0, 0), 0) << lastErrorText();
  }
  // Folds two outcomes into one value: a request number from 0 upwards, or the negative error
  // code. Callers therefore test for >= 0 or compare with an error. A number returned here stays
  // held by the application until requestUnlock.
  int32_t waitFor(int32_t timeout_ms = kWait_ms) const {
    int32_t nr = -1;
    const ZQResult result = requestWaitFor(driver_, timeout_ms, 0, &nr);
    return result == 0 ? nr : result;
  }
  // The next finished request, unlocked and queued again after `inspect`.
  template <typename Inspect>
  void next(Inspect inspect) {
    // `inspect` must run before the unlock, as the buffer may be refilled once the request is
    // queued again. An ASSERT_ that fails inside `inspect` leaves only the lambda, so the request
    // is still unlocked and queued and the cycle keeps its number of requests.
    const int32_t nr = waitFor();
    ASSERT_GE(nr, 0) << lastErrorText();
    inspect(entry(nr));
    ASSERT_EQ(requestUnlock(driver_, nr), 0);
    ASSERT_EQ(requestSingle(driver_, 0, 0), 0);
  }

  ZQHandle manager_ = -1;
  ZQHandle device_ = -1;
  ZQHandle driver_ = -1;
};

TEST_F(Acquisition, RequestsCycleFromQueueToResultToUnlock) {
  open("QD000001");
  queue(4);
  // The driver starts with four requests, numbered 0 to 3. All of them are now queued or finished
  // and none is unlocked, so a fifth has nothing to use.
  EXPECT_EQ(requestSingle(driver_, 0, 0), ZQ_ERR_REQUEST_QUEUE_FULL) << "no request is free";
  std::set<int32_t> numbers;
  for (int i = 0; i < 4; ++i) {
    const int32_t nr = waitFor();
    ASSERT_GE(nr, 0) << lastErrorText();
    numbers.insert(nr);
    EXPECT_EQ(text(at(entry(nr), "State")), "Ready");
    EXPECT_EQ(integer(at(entry(nr), "Result")), 0);
  }
  EXPECT_EQ(numbers, (std::set<int32_t>{0, 1, 2, 3}));
  // All four requests are held by the application and none is queued, so this wait can only time
  // out.
  EXPECT_EQ(waitFor(30), ZQ_ERR_WAIT_TIMEOUT);
  int32_t nr = -1;
  EXPECT_LT(requestWaitFor(driver_, 10, 1, &nr), 0) << "only result queue 0 exists";

  EXPECT_EQ(requestUnlock(driver_, 2), 0);
  EXPECT_EQ(text(at(entry(2), "State")), "Idle");
  EXPECT_NE(requestUnlock(driver_, 2), 0) << "request 2 is no longer held";
  EXPECT_NE(requestUnlock(driver_, 4), 0) << "there is no request 4";
  // Requests 0, 1 and 3 are still held. The only free one is 2, which makes the number of the next
  // result predictable.
  queue(1);
  EXPECT_EQ(waitFor(), 2);
}

TEST_F(Acquisition, ResetTakesBackQueuedRequestsOfAStalledCamera) {
  open("QD000001");
  // The stall has to come before queueing: a running camera could finish the requests before the
  // reset gets to take them back.
  zqtest::stallCamera(device_, true);
  queue(4);
  EXPECT_EQ(waitFor(50), ZQ_ERR_WAIT_TIMEOUT) << "a stalled camera sends nothing";
  EXPECT_EQ(text(at(entry(0), "State")), "Waiting");
  EXPECT_EQ(requestReset(driver_, 0, 0), 0);
  EXPECT_EQ(text(at(entry(0), "State")), "Idle");
  EXPECT_EQ(integer(statistic("AbortedRequestsCount")), 4);
  queue(4);  // all free again
  zqtest::stallCamera(device_, false);
  EXPECT_GE(waitFor(), 0) << "the camera resumes";
}

TEST_F(Acquisition, OnlyAnApplicationInControlStartsAndStopsAcquisition) {
  for (const int32_t behaviour : {0, 1}) {
    SCOPED_TRACE(behaviour);
    zqtest::reset();
    ASSERT_EQ(managerInit(&manager_), 0);
    open("QD000001", behaviour);
    // Behaviour 0 lets queueing start the acquisition and refuses an explicit start; with 1 the
    // same two requests stay unfilled until driverAcquisitionStart.
    queue(2);
    if (behaviour == 0) {
      EXPECT_GE(waitFor(), 0) << "queued requests start the acquisition";
      EXPECT_NE(driverAcquisitionStart(driver_), 0);
      continue;
    }
    EXPECT_EQ(waitFor(100), ZQ_ERR_WAIT_TIMEOUT) << "nothing before the start";
    ASSERT_EQ(driverAcquisitionStart(driver_), 0);
    const int32_t nr = waitFor();
    EXPECT_GE(nr, 0);
    // Fetching the second result too empties the result queue before the stop. Otherwise the last
    // wait could return a frame finished earlier and say nothing about the stop.
    EXPECT_GE(waitFor(), 0);
    ASSERT_EQ(driverAcquisitionStop(driver_), 0);
    ASSERT_EQ(requestUnlock(driver_, nr), 0);
    queue(1);
    EXPECT_EQ(waitFor(100), ZQ_ERR_WAIT_TIMEOUT) << "nothing after the stop";
  }
}

TEST_F(Acquisition, HeldBufferStaysUntouchedWhileOthersAreFilled) {
  open("QD000002");
  // Raw containers carry the frame id in their header, so two frames differ in their bytes and an
  // overwritten buffer would be noticed.
  streamGenDC(true, false);
  queue(4);
  const int32_t held = waitFor();
  ASSERT_GE(held, 0);
  const uint8_t* data = pointer(at(entry(held), "Image/Data"));
  const auto filled = static_cast<size_t>(integer(at(entry(held), "BufferSizeFilled")));
  ASSERT_NE(data, nullptr);
  EXPECT_EQ(
      reinterpret_cast<uintptr_t>(data) % integer(find(list(kInfoList), "CaptureBufferAlignment")),
      0u);
  const std::vector<uint8_t> before(data, data + filled);
  std::vector<uint8_t> other;
  // With one of four requests held, the other three share twelve frames, so buffers are reused
  // several times while the held one is compared.
  for (int frame = 0; frame < 12; ++frame) {
    next([&](ZQHandle e) {
      const uint8_t* bytes = pointer(at(e, "Image/Data"));
      EXPECT_NE(bytes, data) << "the held buffer is not handed out again";
      other.assign(bytes, bytes + filled);
    });
  }
  EXPECT_EQ(std::vector<uint8_t>(data, data + filled), before);
  EXPECT_NE(other, before) << "later frames move on";
}

TEST_F(Acquisition, GenDCContainersOfBothCamerasParseBack) {
  // `components` is the count expected in the container and in the driver's part list; `chunks`
  // tells whether the gain value is expected among the chunk data.
  struct Camera {
    const char* serial;
    uint64_t components;
    bool chunks;
  };
  for (const Camera& camera : {Camera{"QD000001", 1, false}, Camera{"QD000002", 4, true}}) {
    SCOPED_TRACE(camera.serial);
    zqtest::reset();
    ASSERT_EQ(managerInit(&manager_), 0);
    open(camera.serial);
    streamGenDC(true, false);
    EXPECT_EQ(text(feature("GenDCStreamingStatus")), "On");
    const ZQHandle layout = find(list(kInfoList), "CurrentRequestLayout");
    EXPECT_EQ(text(at(layout, "PayloadType")), "GenDC");
    queue(4);
    std::optional<uint64_t> previousId;
    for (int frame = 0; frame < 2; ++frame) {
      next([&](ZQHandle e) {
        EXPECT_EQ(integer(at(e, "PayloadType")), 11);
        EXPECT_EQ(text(at(e, "PayloadType")), "GenDC");
        const uint8_t* c = pointer(at(e, "Image/Data"));
        const auto filled = static_cast<uint64_t>(integer(at(e, "BufferSizeFilled")));
        ASSERT_NE(c, nullptr);
        // The fields read below end at byte 55 and the table of component offsets starts at 56, so
        // a shorter buffer must stop the checks here.
        ASSERT_GE(filled, 56u);
        EXPECT_EQ(filled, static_cast<uint64_t>(integer(feature("PayloadSize"))));
        EXPECT_EQ(field(c, 0, 4), 0x43444E47u);
        EXPECT_EQ(field(c, 8, 2), 0x1000u);
        const uint64_t descriptorSize = field(c, 48, 4);
        // The data starts right behind the descriptor, so descriptor size plus data size has to
        // give exactly the bytes delivered.
        EXPECT_EQ(field(c, 40, 8), descriptorSize);
        EXPECT_EQ(descriptorSize + field(c, 32, 8), filled);
        ASSERT_EQ(field(c, 52, 4), camera.components);
        const uint64_t id = field(c, 16, 8);
        EXPECT_EQ(static_cast<int64_t>(id), integer(at(e, "Info/FrameID")));
        if (previousId) {
          EXPECT_EQ(id, *previousId + 1);
        }
        previousId = id;
        // Two hops lead to the image: the entry at 56 gives the first component's header, and the
        // entry 48 bytes into that header gives its first part. Both offsets count from the start
        // of the container.
        const uint64_t image = field(c, field(c, 56, 8) + 48, 8);
        EXPECT_EQ(field(c, image, 2), 0x4200u);
        EXPECT_EQ(static_cast<int64_t>(field(c, image + 40, 4)), integer(feature("Width")));
        EXPECT_EQ(static_cast<int64_t>(field(c, image + 44, 4)), integer(feature("Height")));
        // The part's data offset plus its data size is where the image ends; it must not reach
        // beyond the filled bytes.
        EXPECT_LE(field(c, image + 32, 8) + field(c, image + 24, 8), filled);
        EXPECT_EQ(static_cast<uint64_t>(integer(at(e, "BufferParts/PartCount"))),
                  camera.components);
        ZQHandle gain = -1;
        // Searched directly instead of with at(), because for the camera without chunks a lookup
        // that finds nothing is the expected outcome, not a failure.
        compFind(e, "Info/ChunkData/GainRed/ChunkGain", &gain, kByPath, 0);
        EXPECT_EQ(gain != -1, camera.chunks);
      });
    }
  }
}

TEST_F(Acquisition, PlainImagesWhenStreamingIsOffOrTheDriverParses) {
  struct Case {
    const char* serial;
    std::optional<bool> genDC;  // none: a camera without GenDC
    bool parse;
    const char* pixelFormat;
    int64_t bytesPerPixel;
  } cases[] = {
      {"QD000001", true, true, "Mono8", 1},
      {"QD000001", false, false, "Mono8", 1},
      {"QD000002", true, true, "BayerRG8", 1},
      {"QS000003", std::nullopt, false, "Mono8", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.serial) + (c.parse ? " parsed" : ""));
    zqtest::reset();
    ASSERT_EQ(managerInit(&manager_), 0);
    open(c.serial);
    // A camera without GenDC is skipped, since looking up its streaming mode would already fail
    // the test.
    if (c.genDC) streamGenDC(*c.genDC, c.parse);
    if (std::string(c.serial) == "QD000001") write(feature("Width"), "640");
    queue(1);
    next([&](ZQHandle e) {
      EXPECT_EQ(integer(at(e, "Result")), 0);
      EXPECT_EQ(text(at(e, "PayloadType")), "Image");
      EXPECT_EQ(text(at(e, "Image/PixelFormat")), c.pixelFormat);
      const int64_t width = integer(feature("Width"));
      EXPECT_EQ(integer(at(e, "Image/Width")), width);
      EXPECT_EQ(integer(at(e, "Image/Height")), integer(feature("Height")));
      EXPECT_EQ(integer(at(e, "Image/OffsetX")), 0);
      EXPECT_EQ(integer(at(e, "Image/OffsetY")), 0);
      EXPECT_EQ(integer(at(e, "Image/LinePitch")), width * c.bytesPerPixel);
      const uint8_t* pixels = pointer(at(e, "Image/Data"));
      ASSERT_NE(pixels, nullptr);
      // Counts how many pixels of the first row equal its first pixel. In a blank row of 640 all
      // 640 would match, so any other count shows a pattern.
      EXPECT_NE(std::count(pixels, pixels + width, pixels[0]), width)
          << "the test pattern, not a blank";
    });
  }
}

TEST_F(Acquisition, RequestCountChangeRebuildsTheListUnlessRequestsAreBusy) {
  open("QD000001");
  const ZQHandle requestCount = find(list(kSystemSettingsList), "RequestCount");
  // Kept from before the change to show that a rebuild invalidates handles; after it, entries have
  // to be looked up again.
  const ZQHandle oldEntry = entry(0);
  write(requestCount, "6");
  EXPECT_NE(compCheckHandle(oldEntry, 2), 0) << "old entries are gone";
  EXPECT_NE(entry(5), -1);
  queue(6);
  EXPECT_NE(requestSingle(driver_, 0, 0), 0);
  const int32_t held = waitFor();
  ASSERT_GE(held, 0);
  // The reset frees every request except the one the application holds, which alone is enough to
  // refuse the new count.
  ASSERT_EQ(requestReset(driver_, 0, 0), 0);
  EXPECT_EQ(propWriteString(requestCount, "3", 0), ZQ_ERR_DEVICE_BUSY) << "one is still held";
  // The stall keeps the request queued next in the waiting state, so the second refusal comes from
  // a queued request and not from a finished one.
  zqtest::stallCamera(device_, true);
  ASSERT_EQ(requestUnlock(driver_, held), 0);
  queue(1);
  EXPECT_EQ(propWriteString(requestCount, "3", 0), ZQ_ERR_DEVICE_BUSY) << "one is queued";
  ASSERT_EQ(requestReset(driver_, 0, 0), 0);
  write(requestCount, "3");
  EXPECT_EQ(integer(requestCount), 3);
  zqtest::stallCamera(device_, false);
  queue(3);
  EXPECT_NE(requestSingle(driver_, 0, 0), 0);
  EXPECT_GE(waitFor(), 0);
}

TEST_F(Acquisition, ShapedFramesArriveInOrder) {
  open("QD000001");
  streamGenDC(true, false);
  const std::vector<uint8_t> verbatim = {'G', 'N', 'D', 'C', 1, 2, 3, 4, 5};
  zqtest::FrameShape failed, bytes, truncated, empty, marked;
  failed.result = 3;
  bytes.bytes = verbatim;
  truncated.descriptorLargerThanData = true;
  empty.noComponents = true;
  marked.invalidComponents = 1;
  marked.variableFields = 0x0005;
  // One shape is used up per frame, in list order, and the list must be in place before queueing.
  // Five shapes outnumber the four requests; next() queues each request again, which provides for
  // the fifth frame and the normal sixth.
  zqtest::shapeNextFrames(device_, {failed, bytes, truncated, empty, marked});
  queue(4);
  next([&](ZQHandle e) {
    EXPECT_EQ(integer(at(e, "Result")), 3);
    EXPECT_EQ(text(at(e, "Result")), "Error");
    EXPECT_EQ(integer(at(e, "BufferSizeFilled")), 0);
  });
  next([&](ZQHandle e) {
    ASSERT_EQ(integer(at(e, "BufferSizeFilled")), static_cast<int64_t>(verbatim.size()));
    const uint8_t* c = pointer(at(e, "Image/Data"));
    EXPECT_EQ(std::vector<uint8_t>(c, c + verbatim.size()), verbatim);
  });
  next([&](ZQHandle e) {
    const uint8_t* c = pointer(at(e, "Image/Data"));
    // The descriptor size at 48 is still the full one, but one byte less is delivered, so the
    // descriptor runs past the end of the data.
    EXPECT_EQ(integer(at(e, "BufferSizeFilled")), static_cast<int64_t>(field(c, 48, 4)) - 1);
  });
  next([&](ZQHandle e) {
    const uint8_t* c = pointer(at(e, "Image/Data"));
    EXPECT_EQ(field(c, 52, 4), 0u);
    // A container without components ends where its table of component offsets would begin, at
    // byte 56.
    EXPECT_EQ(integer(at(e, "BufferSizeFilled")), 56);
  });
  next([&](ZQHandle e) {
    const uint8_t* c = pointer(at(e, "Image/Data"));
    // One invalid component shows in two places: in the flags of the container at 10 and in those
    // of the first component's header at +2. The variable fields come through unchanged at 24.
    EXPECT_EQ(field(c, 10, 2), 0x0002u);
    EXPECT_EQ(field(c, 24, 2), 0x0005u);
    EXPECT_EQ(field(c, field(c, 56, 8) + 2, 2), 0x0001u);
  });
  next([&](ZQHandle e) {
    const uint8_t* c = pointer(at(e, "Image/Data"));
    EXPECT_EQ(field(c, 10, 2) | field(c, 24, 2), 0u) << "later frames are normal again";
  });
  // Only the frame with a failed result counts. The cut and the empty container were delivered
  // raw, so they are no errors here.
  EXPECT_EQ(integer(statistic("ErrorCount")), 1);
}

TEST_F(Acquisition, StatisticsFollowTheFrames) {
  open("QD000001", 1);
  queue(4);
  ASSERT_EQ(driverAcquisitionStart(driver_), 0);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  int frames = 0;
  // The rate stays 0 until the driver has measured for a while, so frames are cycled until it
  // appears. The deadline keeps a rate that never comes from hanging the test.
  while (real(statistic("FramesPerSecond")) == 0.0 && std::chrono::steady_clock::now() < deadline) {
    next([](ZQHandle) {});
    ++frames;
  }
  // The camera may have filled requests this loop has not fetched yet, so the count may be ahead
  // of `frames` but not behind it.
  EXPECT_GE(integer(statistic("FrameCount")), frames);
  EXPECT_GT(real(statistic("FramesPerSecond")), 0.0);
  EXPECT_GT(real(statistic("BandwidthConsumed")), 0.0);
  EXPECT_EQ(integer(statistic("ErrorCount")), 0);

  // A camera running at its frame rate loses the frames nobody has a request for.
  ASSERT_EQ(requestReset(driver_, 0, 0), 0);
  // The acquisition was never stopped, only its requests were taken back, so the camera goes on
  // producing frames with nowhere to put them.
  write(feature("AcquisitionFrameRate"), "1000");
  write(feature("AcquisitionFrameRateEnable"), "1");
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (integer(statistic("LostImagesCount")) == 0 && std::chrono::steady_clock::now() < until) {
    // Nothing is queued, so the wait times out; it also serves as the pause between two looks at
    // the counter.
    EXPECT_EQ(waitFor(5), ZQ_ERR_WAIT_TIMEOUT);
  }
  EXPECT_GT(integer(statistic("LostImagesCount")), 0);
}

TEST_F(Acquisition, FrameRateDefaultComesFromTheEnvironment) {
  // Accepted values include 0.1 and 1000, while 0.05 and 1e8 are refused. A refused value behaves
  // like an unset one, enabled at 30, but is reported. "0" is accepted: it disables the limit and
  // leaves the rate at 30.
  struct Case {
    const char* value;  // null: unset
    bool enabled;
    double rate;
    bool refused;  // one line on standard error names the variable
  } cases[] = {
      {nullptr, true, 30.0, false},  {"0", false, 30.0, false},  {"0.1", true, 0.1, false},
      {"1000", true, 1000.0, false}, {"fast", true, 30.0, true}, {"", true, 30.0, true},
      {"1e8", true, 30.0, true},     {"1e9", true, 30.0, true},  {"1e308", true, 30.0, true},
      {"inf", true, 30.0, true},     {"nan", true, 30.0, true},  {"-5", true, 30.0, true},
      {"0.05", true, 30.0, true},    {"20", true, 20.0, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value ? c.value : "unset");
    zqtest::reset();
    if (c.value) {
      setenv("ZQ_VIRTUAL_FRAME_RATE", c.value, 1);
    } else {
      unsetenv("ZQ_VIRTUAL_FRAME_RATE");
    }
    ASSERT_EQ(managerInit(&manager_), 0);
    // Capturing begins after managerInit and ends after open(), so the message has to appear while
    // the camera is being opened, and exactly once.
    testing::internal::CaptureStderr();
    open("QS000003");
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_EQ(integer(feature("AcquisitionFrameRateEnable")), c.enabled ? 1 : 0);
    EXPECT_EQ(real(feature("AcquisitionFrameRate")), c.rate);
    if (c.refused) {
      EXPECT_NE(said.find("ZQ_VIRTUAL_FRAME_RATE"), std::string::npos) << said;
      EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << said;
    } else {
      EXPECT_EQ(said, "");
    }
  }
  // At 20 Hz (the last case) four frames take at least three frame periods.
  queue(4);
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < 4; ++i) ASSERT_GE(waitFor(), 0);
  // Three periods of 50 ms make 150 ms. The clock is read only after queueing, when the first
  // period may already be running, hence the 10 ms of slack.
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(140));
}

// Frames this large are written past the cache; each must still hold its own frame's ramp, in
// a plain image and as the image part of a container (behind a descriptor whose size leaves the
// part only 8-byte aligned).
TEST_F(Acquisition, LargeFramesCarryTheRampOfTheirFrameId) {
  // SetUp has already initialised the manager with the default cameras. The reset undoes that, and
  // the new description has to be configured before managerInit runs again.
  zqtest::reset();
  zqtest::DeviceDescription camera;
  camera.serial = "QB000003";
  camera.product = "Large frames";
  camera.family = "Test";
  camera.interfaceLayout = zqtest::LayoutGenICam;
  camera.genDCComponents = {{"Intensity", 1, 0x01080001, 0x4200, 4099, 1030},
                            {"Small", 1, 0x01080001, 0x4200, 8, 8}};
  zqtest::configureDevices({camera});
  ASSERT_EQ(managerInit(&manager_), 0);
  open("QB000003");
  for (const bool genDC : {true, false}) {
    SCOPED_TRACE(genDC ? "GenDC" : "plain");
    // Parsing is on in both rounds, so the image is read through the same entries whether it came
    // in a container or plain.
    streamGenDC(genDC, true);
    queue(2);
    std::set<int64_t> ids;
    for (int frame = 0; frame < 3; ++frame) {
      next([&](ZQHandle e) {
        const int64_t id = integer(at(e, "Info/FrameID"));
        ids.insert(id);
        const uint8_t* data = pointer(at(e, "Image/Data"));
        const int64_t pitch = integer(at(e, "Image/LinePitch"));
        ASSERT_EQ(integer(at(e, "Image/Width")), 4099);
        ASSERT_EQ(integer(at(e, "Image/Height")), 1030);
        for (int64_t y = 0; y < 1030; ++y) {
          for (int64_t x = 0; x < 4099; ++x) {
            // Each pixel is x + y + 4 * id, modulo 256: x 300, y 2 and id 5 give 322, stored as
            // 66. Rows are addressed by the reported pitch, not the width, so padding at the end
            // of a row would not shift the comparison.
            ASSERT_EQ(data[y * pitch + x], (x + y + 4 * id) % 256) << x << "," << y << " of " << id;
          }
        }
      });
    }
    // Three different ids prove that three different ramps were compared, not one frame seen
    // repeatedly.
    EXPECT_EQ(ids.size(), 3u);
    // Both requests are queued or finished again after the last next(); they must be free before
    // the mode changes and two are queued for the next round.
    ASSERT_EQ(requestReset(driver_, 0, 0), 0);
  }
}

TEST_F(Acquisition, DriverParserRefusesContainersWithoutAReadableImage) {
  open("QD000001");
  streamGenDC(true, true);
  zqtest::FrameShape junk, empty, truncated;
  // A hundred bytes of 0xFF are long enough for a header but do not begin with the container
  // signature.
  junk.bytes = std::vector<uint8_t>(100, 0xFF);
  empty.noComponents = true;
  truncated.descriptorLargerThanData = true;
  zqtest::shapeNextFrames(device_, {junk, empty, truncated});
  queue(4);
  for (int frame = 0; frame < 3; ++frame) {
    next([&](ZQHandle e) {
      EXPECT_EQ(text(at(e, "Result")), "GenDCContainerUnreadable");
      EXPECT_EQ(text(at(e, "PayloadType")), "GenDC") << "the raw bytes stay available";
    });
  }
  // The fourth frame is unshaped and parses normally, so a refused container affects only its own
  // request.
  next([&](ZQHandle e) { EXPECT_EQ(text(at(e, "Result")), "OK"); });
}

TEST_F(Acquisition, ClosingTheManagerEndsAWaitInProgress) {
  open("QD000001");
  zqtest::stallCamera(device_, true);
  queue(1);
  std::atomic<ZQResult> result{0};
  std::thread waiter([&] {
    int32_t nr = -1;
    // The 30 s timeout is far above the 10 s allowed below, so a timely return can only be due to
    // the closing.
    result = requestWaitFor(driver_, 30000, 0, &nr);
  });
  // Gives the thread time to enter the wait, so that closing meets a wait in progress and not one
  // that has yet to begin.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(managerClose(), 0);
  // Joining first makes sure the result is written before it is read, and that the thread is done
  // with the locals it captured by reference.
  waiter.join();
  EXPECT_LT(result.load(), 0);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
  int32_t nr = -1;
  // driver_ still holds its old number; using it after the close must return an error at once.
  EXPECT_LT(requestWaitFor(driver_, 0, 0, &nr), 0) << "the driver handle is gone";
}

}  // namespace
