// The entry flow in-process, against virtual devices shaped for the paths a separate process
// cannot reach: read-only or missing GenDC settings, failing driver calls.
#include "app/Application.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>
#include <zqDeviceManager.h>
#include <zqDeviceManagerTestControl.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <iostream>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "tests/acquire/VirtualDeviceFixture.h"
#include "tests/app/ConsoleCapture.h"

namespace {

using app_test::ConsoleCapture;
using testing::Contains;
using testing::ElementsAre;
using testing::MatchesRegex;
using testing::Not;

using Clock = std::chrono::steady_clock;

constexpr const char* kSerialArgument = "s=QT000001";
const std::string kProcessing = "Processing 's=QT000001' now...";
const std::string kInitialising = "Initialising the device. This might take some time...";
const std::string kCaptureStarts = "Press [ENTER] to stop the acquisition thread";

// Descriptor 0 of this process on a pipe whose writing end the test holds: the capture polls
// the descriptor itself, as it waits for a signal or a failed write too.
class StandardInputPipe {
 public:
  StandardInputPipe() {
    int ends[2];
    if (pipe(ends) != 0) throw std::system_error(errno, std::generic_category(), "pipe");
    saved_ = dup(STDIN_FILENO);
    dup2(ends[0], STDIN_FILENO);
    close(ends[0]);
    writeEnd_ = ends[1];
  }
  ~StandardInputPipe() {
    closeWriting();
    dup2(saved_, STDIN_FILENO);
    close(saved_);
    std::clearerr(stdin);
    std::cin.clear();
  }
  StandardInputPipe(const StandardInputPipe&) = delete;
  StandardInputPipe& operator=(const StandardInputPipe&) = delete;

  // Writes `text`, then the end of input.
  void writeAndClose(const std::string& text) {
    EXPECT_EQ(write(writeEnd_, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    closeWriting();
  }

 private:
  void closeWriting() {
    if (writeEnd_ >= 0) close(writeEnd_);
    writeEnd_ = -1;
  }

  int saved_ = -1;
  int writeEnd_ = -1;
};

struct Outcome {
  std::vector<std::string> lines;
  int status = -1;
};

class ApplicationTest : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    setenv("ZQ_DISPLAY_NO_WINDOW", "1", 1);
    setenv("ZQ_VIRTUAL_FRAME_RATE", "1000", 1);
  }
  void SetUp() override {
    zqtest::reset();
    zqtest::enableCallLog(true);
  }
  void TearDown() override { zqtest::reset(); }

  // A GenDC camera in the GenICam layout, changed by the overrides.
  static void configureCamera(std::vector<zqtest::FeatureOverride> overrides = {}) {
    zqtest::DeviceDescription camera = zqPALVIX::acquire::testing::genDCCamera("QT000001");
    camera.overrides = std::move(overrides);
    zqtest::configureDevices({camera});
  }

  // Runs the entry flow on standard input as it is; standard output is collected.
  static Outcome run(std::vector<std::string> arguments) {
    std::vector<char*> argv = {const_cast<char*>("varnholt")};
    for (std::string& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);
    ConsoleCapture console(std::cin.rdbuf());
    Outcome outcome;
    outcome.status = runApplication(static_cast<int>(argv.size()) - 1, argv.data());
    outcome.lines = console.outputLines();
    return outcome;
  }

  static Outcome runWithEnter(std::vector<std::string> arguments) {
    StandardInputPipe input;
    input.writeAndClose("\n");
    return run(std::move(arguments));
  }

  // ENTER is held back until `ready` says so (at most 10 s), as a person who watches the capture
  // would hold it back.
  static Outcome runWithEnterWhen(const std::function<bool()>& ready,
                                  std::vector<std::string> arguments) {
    StandardInputPipe input;
    std::thread person([&] {
      const auto deadline = Clock::now() + std::chrono::seconds(10);
      while (!ready() && Clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
      input.writeAndClose("\n");
    });
    Outcome outcome = run(std::move(arguments));
    person.join();
    return outcome;
  }

  // Whether the driver saw a call whose log entry starts with `start` and ends with `end`.
  static bool logged(const std::string& start, const std::string& end) {
    const std::vector<std::string> calls = zqtest::callLog();
    return std::any_of(calls.begin(), calls.end(), [&](const std::string& call) {
      return call.size() >= start.size() + end.size() && call.rfind(start, 0) == 0 &&
             call.compare(call.size() - end.size(), end.size(), end) == 0;
    });
  }
};

TEST_F(ApplicationTest, PreparesRawGenDCTransferBeforeCapturing) {
  configureCamera();
  const Outcome outcome = runWithEnter({kSerialArgument});
  ASSERT_GE(outcome.lines.size(), 3u);
  EXPECT_THAT(std::vector<std::string>(outcome.lines.begin(), outcome.lines.begin() + 3),
              ElementsAre(kProcessing, kInitialising, kCaptureStarts));
  EXPECT_TRUE(logged("propWriteString(", ", \"On\", 0)"));
  EXPECT_TRUE(logged("propWriteInt(", ", 0, 0)"));
  EXPECT_EQ(outcome.status, 0);
}

TEST_F(ApplicationTest, ReadOnlyStreamingModeIsWarnedAboutAndCaptureGoesOn) {
  zqtest::FeatureOverride readOnly;
  readOnly.name = "GenDCStreamingMode";
  readOnly.flags = ZQ_FLAG_READABLE;
  configureCamera({readOnly});
  const Outcome outcome = runWithEnter({kSerialArgument});
  ASSERT_GE(outcome.lines.size(), 4u);
  EXPECT_THAT(std::vector<std::string>(outcome.lines.begin(), outcome.lines.begin() + 4),
              ElementsAre(kProcessing, kInitialising,
                          "The device does not allow write access to the 'GenDCStreamingMode' "
                          "feature! Not sure how far we will get but we will try anyway.",
                          kCaptureStarts));
  EXPECT_FALSE(logged("propWriteString(", ""));
  EXPECT_EQ(outcome.status, 0);
}

TEST_F(ApplicationTest, DriverWithoutParserSwitchEndsTheRun) {
  zqtest::FeatureOverride missing;
  missing.name = "GenDCParserEnable";
  missing.remove = true;
  configureCamera({missing});
  const Outcome outcome = runWithEnter({kSerialArgument});
  EXPECT_THAT(outcome.lines,
              ElementsAre(kProcessing, kInitialising,
                          MatchesRegex("This version \\(.+\\) of the Palvix Acquire framework does "
                                       "not fully support GenDC parsing\\. An update would fix "
                                       "this\\. To continue would be futile!"),
                          "Press [ENTER] to end the application"));
  EXPECT_EQ(outcome.status, 1);
}

// The capture thread ends on the failing read of a buffer address; ENTER still ends the run, but
// with status 1.
TEST_F(ApplicationTest, CaptureThreadEndedByAnErrorGivesStatusOne) {
  configureCamera();
  zqtest::failOperation("propReadPointer", ZQ_ERR_INTERNAL, -1);
  const Outcome outcome =
      runWithEnterWhen([] { return zqtest::callCount("propReadPointer") > 0; }, {kSerialArgument});
  EXPECT_THAT(outcome.lines, Contains(kCaptureStarts));
  EXPECT_THAT(outcome.lines, Not(Contains(MatchesRegex("   signature: .*"))));
  EXPECT_EQ(outcome.status, 1);
}

TEST_F(ApplicationTest, UnhandledDriverFailureIsReportedInOneLine) {
  zqtest::failOperation("managerInit", ZQ_ERR_INTERNAL);
  const Outcome outcome = runWithEnter({});
  EXPECT_THAT(
      outcome.lines,
      ElementsAre(MatchesRegex(
          std::string("An unexpected error ended the application: .+ \\(error code: ") +
          errorCodeToText(ZQ_ERR_INTERNAL) +
          ", origin: zqPALVIX::acquire::DeviceManager::DeviceManager \\(line: 7283\\)\\)\\.")));
  EXPECT_EQ(outcome.status, 1);
}

}  // namespace
