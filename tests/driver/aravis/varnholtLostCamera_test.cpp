// varnholt capturing from Aravis' fake camera in a process of its own, which is killed in the
// middle of the capture: once Aravis notices the loss, the capture thread ends with one line
// giving the driver's reason, no request fails more than once, and varnholt's exit status is 1
// when its input ends. The camera offers GenDCStreamingMode (lostCameraServer.cpp), so that
// varnholt goes on to capture its images.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/ChildProcess.h"

namespace {

using varnholt::testing::ChildProcess;
using Clock = ChildProcess::Clock;
using std::chrono::seconds;

constexpr const char* kSerial = "VARNHOLTLOST1";
constexpr size_t kRequestCount = 4;  // the driver's default RequestCount
const std::string kFrameLine = "Non GenDC data has been captured";
const std::string kReasonLine = "An error ended the capture thread: ";
// Enough to tell a flood of failed requests from the few a loss may end.
constexpr size_t kMostLinesKept = 2000;

double secondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

bool startsWith(const std::string& line, const std::string& start) {
  return line.rfind(start, 0) == 0;
}

// varnholt's standard output as lines, taken as it comes so that a flood does not fill the memory:
// frame lines are only counted, and reading stops once too many other lines came.
class ConsoleLines {
 public:
  explicit ConsoleLines(ChildProcess& process) : process_(process) {}

  // Reads until a line starts with `start`, the output ends, too many lines came or `deadline`.
  bool readUntilLine(const std::string& start, Clock::time_point deadline) {
    while (!hasLine(start)) {
      if (lines_.size() >= kMostLinesKept || Clock::now() >= deadline) return false;
      if (!process_.outputsOpen()) return false;
      process_.read(std::chrono::milliseconds(100));
      take();
    }
    return true;
  }
  bool readFrames(size_t count, Clock::time_point deadline) {
    while (frames_ < count) {
      if (!process_.outputsOpen() || Clock::now() >= deadline) return false;
      process_.read(std::chrono::milliseconds(100));
      take();
    }
    return true;
  }
  void readFor(std::chrono::milliseconds span) {
    const Clock::time_point end = Clock::now() + span;
    while (Clock::now() < end && process_.outputsOpen() && lines_.size() < kMostLinesKept) {
      process_.read(std::chrono::milliseconds(50));
      take();
    }
  }
  void readToEnd(Clock::time_point deadline) {
    while (process_.outputsOpen() && Clock::now() < deadline && lines_.size() < kMostLinesKept) {
      process_.read(std::chrono::milliseconds(100));
      take();
    }
    if (!partial_.empty()) keep(partial_);
    partial_.clear();
  }

  size_t frames() const { return frames_; }
  // Every line but the frame lines, in order.
  const std::vector<std::string>& lines() const { return lines_; }
  size_t count(const std::string& start) const {
    size_t n = 0;
    for (const std::string& line : lines_) n += startsWith(line, start);
    return n;
  }

 private:
  bool hasLine(const std::string& start) const { return count(start) > 0; }
  void take() {
    partial_ += process_.takeOutput();
    size_t from = 0;
    for (size_t end; (end = partial_.find('\n', from)) != std::string::npos; from = end + 1) {
      keep(partial_.substr(from, end - from));
    }
    partial_.erase(0, from);
  }
  void keep(const std::string& line) {
    if (startsWith(line, kFrameLine)) {
      ++frames_;
    } else if (lines_.size() < kMostLinesKept) {
      lines_.push_back(line);
    }
  }

  ChildProcess& process_;
  std::string partial_;
  std::vector<std::string> lines_;
  size_t frames_ = 0;
};

class VarnholtLostCamera : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/varnholt-lost-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    directory_ = pattern;
  }
  void TearDown() override { std::filesystem::remove_all(directory_); }

  std::string directory_;
};

TEST_F(VarnholtLostCamera, KilledCameraEndsTheCaptureWithOneReasonAndStatusOne) {
  ChildProcess::Options cameraOptions;
  cameraOptions.arguments = {kSerial};
  ChildProcess camera(LOST_CAMERA_SERVER, cameraOptions);
  ASSERT_TRUE(camera.readUntil("READY\n", Clock::now() + seconds(10)))
      << "the fake camera did not start";

  ChildProcess::Options options;
  options.arguments = {std::string("s=") + kSerial};
  options.environment = {"ZQ_DISPLAY_NO_WINDOW=1", "ZQ_DEVICE_LOCK_DIR=" + directory_,
                         "ZQ_DEVICE_STATE_DIR=" + directory_ + "/state"};
  options.withoutInherited = {"ZQ_", "DISPLAY="};
  options.captureErrors = true;
  ChildProcess varnholt(VARNHOLT_BINARY, options);
  ConsoleLines console(varnholt);
  ASSERT_TRUE(console.readFrames(5, Clock::now() + seconds(30)))
      << "no frames before the camera was killed; errors:\n"
      << varnholt.errors();

  camera.kill();
  const Clock::time_point lost = Clock::now();
  const bool ended = console.readUntilLine(kReasonLine, lost + seconds(30));
  const double endedAfter = secondsSince(lost);
  EXPECT_TRUE(ended) << "no reason line 30 s after the camera was killed, or a flood";
  std::printf("[ measure  ] the capture thread ended %.1f s after the camera was killed\n",
              endedAfter);
  // Whatever the loss still ends has come by now; varnholt waits for its input to end.
  console.readFor(std::chrono::milliseconds(1000));
  EXPECT_TRUE(varnholt.outputsOpen()) << "varnholt ended before its input did";
  varnholt.closeInput();
  console.readToEnd(Clock::now() + seconds(30));
  const int status = varnholt.wait(Clock::now() + seconds(30)).shellStatus();

  const std::vector<std::string>& lines = console.lines();
  ASSERT_LT(lines.size(), kMostLinesKept) << "a flood of lines after the loss";
  EXPECT_EQ(console.count(kReasonLine), 1u);
  ASSERT_FALSE(lines.empty());
  // The driver's words, with the code that says the device is gone.
  EXPECT_TRUE(startsWith(lines.back(), kReasonLine + "The camera " + kSerial + " was lost"))
      << lines.back();
  EXPECT_NE(lines.back().find("error code: ZQ_ERR_DEVICE_NOT_FOUND"), std::string::npos)
      << lines.back();
  const size_t errors = console.count("Error");
  EXPECT_GE(errors, 1u) << "no request ended with the loss";
  EXPECT_LE(errors, kRequestCount) << "more failed requests than were queued";
  EXPECT_EQ(status, 1);
  EXPECT_EQ(varnholt.errors(), "");
  std::printf("[ measure  ] %zu frames, %zu Error lines, status %d\n", console.frames(), errors,
              status);
}

}  // namespace
