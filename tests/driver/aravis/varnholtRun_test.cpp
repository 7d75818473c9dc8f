// The real varnholt binary with Aravis' fake camera as the only real camera: it is listed after
// the built-in cameras, opens whether named or chosen by its number, and the run ends on the line
// for a device without GenDC, since Aravis delivers none; the camera is free again afterwards. A
// camera another application controls is refused with the in-use error.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "FakeCamera.h"
#include "tests/app/ConsoleCapture.h"
#include "tests/support/ChildProcess.h"

namespace {

using testing::ElementsAreArray;
using varnholt::testing::ChildProcess;

// What one run of the program left behind: its standard output split into lines, its error output
// and its exit status. The status is -1 until the process has been waited for.
struct RunResult {
  std::vector<std::string> lines;
  std::string errors;
  int status = -1;
};

// Gives each test a fake camera and a temporary directory, and starts the program through run,
// which feeds its input, collects its output and waits for its end.
class VarnholtWithFakeCamera : public FakeCameraTest {
 protected:
  void SetUp() override {
    FakeCameraTest::SetUp();
    // mkdtemp replaces the X characters in place, so this must be a writable array and not a
    // pointer to a literal.
    char pattern[] = "/tmp/varnholt-aravis-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    directory_ = pattern;
  }
  void TearDown() override {
    std::filesystem::remove_all(directory_);
    FakeCameraTest::TearDown();
  }

  // varnholt headless, with locks and kept settings of its own, looking for real cameras.
  RunResult run(const std::vector<std::string>& arguments, const std::string& input) {
    ChildProcess::Options options;
    options.arguments = arguments;
    options.environment = {"ZQ_DISPLAY_NO_WINDOW=1", "ZQ_DEVICE_LOCK_DIR=" + directory_,
                           "ZQ_DEVICE_STATE_DIR=" + directory_ + "/state"};
    // Leaves out settings inherited from the caller's environment. A ZQ_SKIP_REAL_CAMERAS set
    // there, for instance, would hide the fake camera from the program.
    options.withoutInherited = {"ZQ_", "DISPLAY="};
    options.captureErrors = true;
    ChildProcess varnholt(VARNHOLT_BINARY, options);
    // One deadline for reading and waiting together, so a run cannot take 60 s twice.
    const auto deadline = ChildProcess::Clock::now() + std::chrono::seconds(60);
    varnholt.write(input);
    // The end of input stands in for the final [ENTER], which no test case supplies. With the
    // input left open the program could wait there until the deadline.
    varnholt.closeInput();
    // The output is drained before the wait, since a child blocked on a full pipe would not exit.
    // A timeout is recorded as a failure, and whatever was collected is still returned.
    if (!varnholt.readToEnd(deadline)) {
      ADD_FAILURE() << "varnholt did not end in time; output so far:\n" << varnholt.output();
    }
    RunResult result;
    result.status = varnholt.wait(deadline).shellStatus();
    result.lines = app_test::splitLines(varnholt.output());
    result.errors = varnholt.errors();
    return result;
  }

  std::string directory_;
};

// The program prints no line break after the prompt, so its answer to the number follows on the
// same line.
const std::string kPrompt =
    "Please enter the number in front of the listed device followed by [ENTER] to open it: ";
const std::vector<std::string> kNoGenDC = {
    "Initialising the device. This might take some time...",
    "The device does not support GenDC data transfer. To continue would be futile!",
    "Press [ENTER] to end the application"};

TEST_F(VarnholtWithFakeCamera, OpensTheCameraAndEndsOnTheLineForADeviceWithoutGenDC) {
  // The list counts from 0: with n built-in cameras they take 0 to n - 1, and the fake camera gets
  // n.
  const std::string number = std::to_string(zqtest::builtInDevices().size());
  const std::string listed =
      "[" + number + "]: " + kSerial +
      " (Fake, GigEVision, interface layout: GenICam, acquisition start/stop "
      "behaviour: ApplicationControlled)";
  const struct {
    const char* name;
    std::vector<std::string> arguments;
    std::string input;
    std::vector<std::string> start;  // the lines before kNoGenDC
  } cases[] = {
      {"named by its serial number",
       {std::string("s=") + kSerial},
       "",
       {std::string("Processing 's=") + kSerial + "' now..."}},
      {"chosen from the list by its number", {}, number + "\n", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const RunResult result = run(c.arguments, c.input);
    std::vector<std::string> tail(kNoGenDC);
    if (c.arguments.empty()) {
      // The list's last line before the prompt, and what the prompt answered.
      const auto prompt = std::find_if(result.lines.begin(), result.lines.end(),
                                       [](auto& line) { return line.rfind(kPrompt, 0) == 0; });
      ASSERT_NE(prompt, result.lines.end()) << result.errors;
      // Two lines must come before the prompt for the next check to reach back to the list's last
      // entry. The line between them is not compared.
      ASSERT_GE(prompt - result.lines.begin(), 2);
      EXPECT_EQ(*(prompt - 2), listed) << "the fake camera is not the last one listed";
      EXPECT_EQ(*prompt, kPrompt + "Using device number " + number + ".");
      EXPECT_THAT(std::vector<std::string>(prompt + 1, result.lines.end()),
                  ElementsAreArray(kNoGenDC))
          << result.errors;
    } else {
      // With the device named there is no list and no prompt, so the whole output can be compared.
      std::vector<std::string> expected(c.start);
      expected.insert(expected.end(), kNoGenDC.begin(), kNoGenDC.end());
      EXPECT_THAT(result.lines, ElementsAreArray(expected)) << result.errors;
    }
    // Ending for lack of GenDC counts as a failure: the exit status is 1, as for the refused open
    // in the next test.
    EXPECT_EQ(result.status, 1);
    // This client is gone at the end of the statement, so the next case finds the camera free.
    EXPECT_TRUE(OtherClient().controls()) << "varnholt left the camera taken";
  }
}

TEST_F(VarnholtWithFakeCamera, CameraControlledByAnotherApplicationIsRefusedWithTheInUseError) {
  // Lives to the end of the test, so the camera is controlled during the whole run and can be
  // checked again afterwards.
  OtherClient other;
  ASSERT_TRUE(other.controls());
  const std::string argument = std::string("s=") + kSerial;
  const RunResult result = run({argument}, "");
  // The initialising line comes before the attempt to open, so it appears here too. The GenDC line
  // must be missing, as the program does not get that far.
  EXPECT_THAT(
      result.lines,
      ElementsAreArray({"Processing '" + argument + "' now...", kNoGenDC[0],
                        std::string("An error occurred while opening the device ") + kSerial +
                            "(error code: " + errorCodeToText(ZQ_ERR_DEVICE_BUSY) + ")."}))
      << result.errors;
  EXPECT_EQ(result.status, 1);
  EXPECT_TRUE(other.controls()) << "varnholt took the camera over";
}

}  // namespace
