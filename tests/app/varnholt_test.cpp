// End-to-end runs of the real varnholt binary against the driver's virtual cameras, with scripted
// standard input, comparing its output lines and exit status.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <zqDeviceManager.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "app/GenDCAnalysis.h"
#include "app/HostByteOrder.h"
#include "tests/app/ConsoleCapture.h"
#include "tests/driver/HeldDevice.h"
#include "tests/driver/display/RgbPng.h"
#include "tests/support/ChildProcess.h"

namespace {

using testing::Contains;
using testing::ElementsAre;
using testing::ElementsAreArray;
using testing::HasSubstr;
using testing::MatchesRegex;
using varnholt::testing::ChildProcess;

// One piece of standard input, written once `after` has appeared in the output; an empty `after`
// waits for nothing.
struct InputStep {
  std::string after;
  std::string text;
};

struct RunResult {
  std::vector<std::string> lines;
  std::string errors;
  int status = -1;
  int signal = 0;  // the signal that ended varnholt, 0 when it exited
};

std::vector<std::string> concat(std::initializer_list<std::vector<std::string>> parts) {
  std::vector<std::string> all;
  for (const auto& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

const std::vector<std::string> kUsage = {
    "Available command-line parameters:",
    "  'serial' or 's' to specify the serial number of the device to use (if not specified the "
    "user will be asked to select a device)",
    "",
    "USAGE EXAMPLE:",
    "  Varnholt s=QD*",
    ""};
const std::vector<std::string> kNoArguments =
    concat({{"No command-line parameters specified."}, kUsage});
// QL000004 runs the device-specific layout only, so it is never listed.
const std::vector<std::string> kDeviceList = {
    "[0]: QD000001 (QD-GenDC-1280M, QuadraDC, interface layout: GenICam, acquisition start/stop "
    "behaviour: ApplicationControlled)",
    "[1]: QD000002 (QD-Fusion-1280C, QuadraDC, interface layout: GenICam, acquisition start/stop "
    "behaviour: ApplicationControlled)",
    "[2]: QS000003 (QS-1920M, QuadraScan, interface layout: GenICam, acquisition start/stop "
    "behaviour: ApplicationControlled)",
    ""};
const std::string kPrompt =
    "Please enter the number in front of the listed device followed by [ENTER] to open it: ";
const std::vector<std::string> kInvalidSelection = concat(
    {kDeviceList,
     {kPrompt + "Invalid selection!",
      "No device has been selected! Unable to continue! Press [ENTER] to end the application"}});
const std::string kInitialising = "Initialising the device. This might take some time...";
const std::string kCaptureStarts = "Press [ENTER] to stop the acquisition thread";

std::string processing(const std::string& argument) {
  return "Processing '" + argument + "' now...";
}

std::string invalidParameter(const std::string& argument) {
  return "Invalid command-line parameter: '" + argument + "' (ignored).";
}

std::string configurationFailed(const std::string& serial) {
  return "An error occurred while configuring the device for GenDC data transfer" + serial +
         "(error code: " + errorCodeToText(ZQ_ERR_INTERFACE_LAYOUT) + ").";
}

class VarnholtRunTest : public testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/varnholt-locks-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    lockDirectory_ = pattern;
    // Not there yet, as on a fresh machine; the same folder zq_hold_device gets.
    stateDirectory_ = lockDirectory_ + "/state";
    lockFolder_ = lockDirectory_;
  }
  void TearDown() override { std::filesystem::remove_all(lockDirectory_); }

  // Starts varnholt headless, with fast virtual cameras, no real cameras, and device locks and kept
  // settings of this test only; feeds the input steps, then closes its standard input and collects
  // everything it writes. A run that outlives the deadline is killed.
  RunResult run(const std::vector<std::string>& arguments, const std::vector<InputStep>& input) {
    ChildProcess varnholt(VARNHOLT_BINARY, options(arguments));
    const auto deadline = ChildProcess::Clock::now() + kRunLimit;
    for (const InputStep& step : input) {
      // The child may have ended already; a refused write only means that.
      if (!varnholt.readUntil(step.after, deadline) || !varnholt.write(step.text)) break;
    }
    varnholt.closeInput();
    return finish(varnholt, deadline);
  }

  // varnholt as above, started by bash, which runs `script` with varnholt as $0 and `arguments`
  // as $@. Its standard input stays open: only varnholt itself can end the run.
  RunResult runInBash(const std::string& script, const std::vector<std::string>& arguments) {
    std::vector<std::string> bashArguments = {"-c", script, VARNHOLT_BINARY};
    bashArguments.insert(bashArguments.end(), arguments.begin(), arguments.end());
    ChildProcess bash("/bin/bash", options(bashArguments));
    return finish(bash, ChildProcess::Clock::now() + kRunLimit);
  }

  ChildProcess::Options options(const std::vector<std::string>& arguments) const {
    ChildProcess::Options options;
    options.arguments = arguments;
    options.environment = {"ZQ_DISPLAY_NO_WINDOW=1", "ZQ_VIRTUAL_FRAME_RATE=1000",
                           "ZQ_SKIP_REAL_CAMERAS=1", "ZQ_DEVICE_LOCK_DIR=" + lockFolder_,
                           "ZQ_DEVICE_STATE_DIR=" + stateDirectory_};
    options.environment.insert(options.environment.end(), driverEnvironment_.begin(),
                               driverEnvironment_.end());
    options.withoutInherited = {"ZQ_", "DISPLAY="};
    options.captureErrors = true;
    return options;
  }

  // Collects everything the child writes until it ends; a child that outlives the deadline is
  // killed.
  static RunResult finish(ChildProcess& child, ChildProcess::Clock::time_point deadline) {
    if (!child.readToEnd(deadline)) {
      ADD_FAILURE() << "varnholt did not end in time; output so far:\n" << child.output();
    }
    RunResult result;
    const ChildProcess::Ending ending = child.wait(deadline);
    result.status = ending.shellStatus();
    result.signal = ending.signal;
    result.lines = app_test::splitLines(child.output());
    result.errors = child.errors();
    return result;
  }

  static constexpr auto kRunLimit = std::chrono::seconds(60);

  std::string lockDirectory_;
  // ZQ_DEVICE_LOCK_DIR of the next runs: lockDirectory_ unless a test says otherwise.
  std::string lockFolder_;
  std::string stateDirectory_;
  // Further driver variables of the next runs, e.g. "ZQ_RECORDED_CONTAINERS=...".
  std::vector<std::string> driverEnvironment_;
};

// A capture run ended by ENTER: `start`, then the first container's report.
void expectCaptureRun(const RunResult& result, const std::vector<std::string>& start) {
  ASSERT_GT(result.lines.size(), start.size()) << result.errors;
  EXPECT_THAT(std::vector<std::string>(result.lines.begin(), result.lines.begin() + start.size()),
              ElementsAreArray(start));
  EXPECT_THAT(result.lines[start.size()],
              MatchesRegex("A GenDC Container has been captured! Start parsing it at .*"));
  EXPECT_EQ(result.status, 0);
}

// Runs that end before any capture: their whole output is fixed.
struct ScriptedCase {
  const char* name;
  std::vector<std::string> arguments;
  std::string answer;
  std::vector<std::string> expected;
  int status;
};

TEST_F(VarnholtRunTest, RunsThatEndBeforeCapturing) {
  const ScriptedCase cases[] = {
      {"no arguments, answer names no listed device",
       {},
       "7\n",
       concat({kNoArguments, kInvalidSelection}),
       1},
      {"key without value",
       {"serial="},
       "7\n",
       concat({{processing("serial="), invalidParameter("serial=")}, kUsage, kInvalidSelection}),
       1},
      {"key differing in case",
       {"Serial=QD000002"},
       "7\n",
       concat({{processing("Serial=QD000002"), invalidParameter("Serial=QD000002")},
               kUsage,
               kInvalidSelection}),
       1},
      {"empty key",
       {"=QD000002"},
       "7\n",
       concat(
           {{processing("=QD000002"), invalidParameter("=QD000002")}, kUsage, kInvalidSelection}),
       1},
      {"no '=' at all",
       {"QD000002"},
       "7\n",
       concat({{processing("QD000002"), invalidParameter("QD000002")}, kUsage, kInvalidSelection}),
       1},
      // The pattern is "QD000002=x", which no serial number matches.
      {"value containing '='",
       {"s=QD000002=x"},
       "7\n",
       concat({{processing("s=QD000002=x")}, kInvalidSelection}),
       1},
      {"pattern matching nothing",
       {"s=NOPE"},
       "7\n",
       concat({{processing("s=NOPE")}, kInvalidSelection}),
       1},
      {"the last serial argument decides",
       {"s=QD000002", "serial=NOPE"},
       "7\n",
       concat({{processing("s=QD000002"), processing("serial=NOPE")}, kInvalidSelection}),
       1},
      {"layout that cannot be switched",
       {"s=QL000004"},
       "",
       {processing("s=QL000004"), kInitialising, configurationFailed("QL000004")},
       1},
      {"device without GenDC",
       {},
       "2\n",
       concat({kNoArguments,
               kDeviceList,
               {kPrompt + "Using device number 2.", kInitialising,
                "The device does not support GenDC data transfer. To continue would be futile!",
                "Press [ENTER] to end the application"}}),
       1},
  };
  for (const ScriptedCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(stateDirectory_);  // what the device list switched
    const RunResult result = run(c.arguments, {{"", c.answer}});
    EXPECT_THAT(result.lines, ElementsAreArray(c.expected)) << result.errors;
    EXPECT_EQ(result.status, c.status);
  }
}

TEST_F(VarnholtRunTest, DeviceHeldByAnotherProcessIsMarkedAndCannotBeOpened) {
  varnholt::testing::HeldDevice holder("QD000001", lockDirectory_);
  ASSERT_TRUE(holder.holds());
  const RunResult result = run({}, {{"", "0\n"}});
  const std::vector<std::string> expected =
      concat({kNoArguments,
              {"[0]: QD000001 (QD-GenDC-1280M, QuadraDC, interface layout: GenICam, acquisition "
               "start/stop behaviour: DriverControlled, !!!ALREADY IN USE!!!)"},
              {kDeviceList.begin() + 1, kDeviceList.end()},
              {kPrompt + "Using device number 0.", kInitialising,
               std::string("An error occurred while opening the device QD000001(error code: ") +
                   errorCodeToText(ZQ_ERR_DEVICE_BUSY) + ")."}});
  EXPECT_THAT(result.lines, ElementsAreArray(expected)) << result.errors;
  EXPECT_EQ(result.status, 1);
  // The driver's reason names the lock file.
  EXPECT_THAT(app_test::splitLines(result.errors), ElementsAre(HasSubstr(lockDirectory_)));
}

// A lock folder that cannot be made: the failure line as for any device that cannot be opened,
// then the driver's reason, which names the lock file, on a line of its own, also where standard
// error shares the console with standard output.
TEST_F(VarnholtRunTest, UnusableLockFolderIsNamedAfterTheFailureLine) {
  const std::string plainFile = lockDirectory_ + "/plain-file";
  std::ofstream(plainFile) << "in the way\n";
  lockFolder_ = plainFile + "/locks";
  const std::vector<std::string> failure = {
      processing("s=QD000001"), kInitialising,
      std::string("An error occurred while opening the device QD000001(error code: ") +
          errorCodeToText(ZQ_ERR_DEVICE_OPEN_FAILED) + ")."};

  RunResult result = run({"s=QD000001"}, {});
  EXPECT_THAT(result.lines, ElementsAreArray(failure)) << result.errors;
  EXPECT_THAT(app_test::splitLines(result.errors), ElementsAre(HasSubstr(lockFolder_)));
  EXPECT_EQ(result.status, 1);

  result = runInBash(R"(exec "$0" "$@" 2>&1 < /dev/null)", {"s=QD000001"});
  ASSERT_EQ(result.lines.size(), failure.size() + 1) << result.errors;
  EXPECT_THAT(std::vector<std::string>(result.lines.begin(), result.lines.end() - 1),
              ElementsAreArray(failure));
  EXPECT_THAT(result.lines.back(), HasSubstr(lockFolder_));
  EXPECT_EQ(result.status, 1);
}

// The usage text's example on a fresh machine: QD000001, the first match, captures at once.
TEST_F(VarnholtRunTest, UsageExampleCapturesOnAFreshMachine) {
  const RunResult result = run({"s=QD*"}, {{"Info from QD000001", "\n"}});
  expectCaptureRun(result, {processing("s=QD*"), kInitialising, kCaptureStarts});
  EXPECT_THAT(result.lines, Contains("   [component 0][part 0] format: 0x01080001, 1280x960"));
}

// QS000003 starts in the device-specific layout; once a device list has switched it, a later run
// that names it gets past the layout to the line for a device without GenDC.
TEST_F(VarnholtRunTest, LayoutSwitchedByTheDeviceListIsKeptForTheNextRun) {
  const std::vector<std::string> named = {processing("s=QS000003"), kInitialising};
  RunResult result = run({"s=QS000003"}, {});
  EXPECT_THAT(result.lines, ElementsAreArray(concat({named, {configurationFailed("QS000003")}})))
      << result.errors;
  result = run({}, {{"", "7\n"}});
  EXPECT_THAT(result.lines, ElementsAreArray(concat({kNoArguments, kInvalidSelection})))
      << result.errors;
  result = run({"s=QS000003"}, {});
  EXPECT_THAT(result.lines,
              ElementsAreArray(concat(
                  {named,
                   {"The device does not support GenDC data transfer. To continue would be futile!",
                    "Press [ENTER] to end the application"}})))
      << result.errors;
  EXPECT_EQ(result.status, 1);
}

// ENTER is sent once the statistics line of the 100th request is out; the run then ends with 0.
TEST_F(VarnholtRunTest, CaptureRunByNameUntilEnter) {
  const RunResult result = run({"bogus", "s=QD000002"}, {{"Info from QD000002", "\n"}});
  expectCaptureRun(
      result, concat({{processing("bogus"), invalidParameter("bogus"), processing("s=QD000002")},
                      kUsage,
                      {kInitialising, kCaptureStarts}}));
  EXPECT_THAT(result.lines, Contains("   [component 1][part 0] format: 0x011000b8, 640x480"));
  EXPECT_THAT(result.lines, Contains("   [component 3][part 0] type: 0x4000, flags: 0x0000, "
                                     "size: 48"));
  EXPECT_THAT(result.lines,
              Contains(MatchesRegex("Info from QD000002: FramesPerSecond: [0-9.e+-]+, ErrorCount: "
                                    "[0-9]+, CaptureTime_s: [0-9.e+-]+, BandwidthConsumed: "
                                    "[0-9.e+-]+ MB/s")));
}

// An answer that is no number selects device 0; its line is consumed, so the capture runs until
// the ENTER that follows, not only until the rest of the answer.
TEST_F(VarnholtRunTest, NonNumericAnswerSelectsDeviceZeroAndCaptureWaitsForEnter) {
  const RunResult result = run({}, {{"", "abc def\n"}, {"Info from QD000001", "\n"}});
  expectCaptureRun(result,
                   concat({kNoArguments,
                           kDeviceList,
                           {kPrompt + "Using device number 0.", kInitialising, kCaptureStarts}}));
  EXPECT_THAT(result.lines, Contains("   [component 0][part 0] format: 0x01080001, 1280x960"));
  EXPECT_THAT(result.lines, Contains(testing::StartsWith("Info from QD000001: ")));
}

// Output that cannot be written ends the capture as ENTER does, said once on standard error, with
// status 1. Into /dev/full every line fails, so the capture ends as soon as it has begun; the pipe
// takes the first lines and is then closed, so that the capture thread meets the failure. The
// window is destroyed in order: it writes the image it showed last or says it showed none.
TEST_F(VarnholtRunTest, FailedOutputEndsTheCaptureInOrderWithStatusOne) {
  const std::string shown = lockDirectory_ + "/shown.png";
  driverEnvironment_ = {"ZQ_DISPLAY_PNG=" + shown};
  const std::pair<const char*, const char*> cases[] = {
      {"/dev/full", R"(exec "$0" "$@" > /dev/full)"},
      {"closed pipe, SIGPIPE ignored",
       R"(trap '' PIPE; exec "$0" "$@" > >(head -c 20000 > /dev/null))"},
  };
  for (const auto& [name, script] : cases) {
    SCOPED_TRACE(name);
    std::filesystem::remove(shown);
    const RunResult result = runInBash(script, {"s=QD000001"});
    const std::vector<std::string> errors = app_test::splitLines(result.errors);
    EXPECT_EQ(
        std::count(errors.begin(), errors.end(), "varnholt: writing to standard output failed"), 1)
        << result.errors;
    EXPECT_EQ(result.status, 1);
    EXPECT_TRUE(std::filesystem::exists(shown) ||
                result.errors.find("zqDisplay: no image was displayed") != std::string::npos)
        << result.errors;
  }
}

// SIGINT and SIGTERM end the capture as ENTER does (the window, destroyed in order, writes the
// image it showed last), then the process ends by that signal.
TEST_F(VarnholtRunTest, StopSignalEndsTheCaptureInOrderThenTheProcess) {
  const std::string shown = lockDirectory_ + "/shown.png";
  driverEnvironment_ = {"ZQ_DISPLAY_PNG=" + shown};
  for (const int signalNumber : {SIGINT, SIGTERM}) {
    SCOPED_TRACE(strsignal(signalNumber));
    std::filesystem::remove(shown);
    // Started with the signal's default action, as from an interactive shell: varnholt keeps a
    // signal ignored that it inherits ignored, as this process may have it from its starter.
    struct sigaction defaultAction {};
    struct sigaction ownAction {};
    defaultAction.sa_handler = SIG_DFL;
    sigaction(signalNumber, &defaultAction, &ownAction);
    ChildProcess varnholt(VARNHOLT_BINARY, options({"s=QD000001"}));
    sigaction(signalNumber, &ownAction, nullptr);
    const auto deadline = ChildProcess::Clock::now() + kRunLimit;
    ASSERT_TRUE(varnholt.readUntil("Info from QD000001", deadline)) << varnholt.errors();
    ASSERT_EQ(kill(varnholt.pid(), signalNumber), 0);
    const RunResult result = finish(varnholt, deadline);
    EXPECT_EQ(result.signal, signalNumber);
    EXPECT_TRUE(std::filesystem::exists(shown)) << result.errors;
    EXPECT_EQ(result.errors, "");
    // Stopped between two requests, not within a line.
    EXPECT_EQ(varnholt.output().back(), '\n');
  }
}

// The pixels of the first part of a container's first component.
std::vector<uint8_t> sampleMono8Image(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  const std::vector<uint8_t> bytes{std::istreambuf_iterator<char>(file),
                                   std::istreambuf_iterator<char>()};
  const HostByteOrder byteOrder;
  const GenDCBytes container(bytes.data(), bytes.size(), byteOrder);
  const uint64_t partHeader = container.u64(container.u64(56) + 48);
  const uint64_t size = container.u64(partHeader + 24);
  const std::optional<GenDCBytes> pixels = container.window(container.u64(partHeader + 32), size);
  if (!pixels) return {};
  return std::vector<uint8_t>(pixels->begin(), pixels->begin() + size);
}

// The image the window received last, written by the display library on ZQ_DISPLAY_PNG, is
// `grey` with each value in red, green and blue.
void expectShownAsGrey(const std::string& png, const std::vector<uint8_t>& grey, uint32_t width,
                       uint32_t height) {
  uint32_t shownWidth = 0;
  uint32_t shownHeight = 0;
  const std::vector<uint8_t> rgb = display_test::readRgbPng(png, shownWidth, shownHeight);
  EXPECT_EQ(shownWidth, width);
  EXPECT_EQ(shownHeight, height);
  ASSERT_EQ(grey.size(), size_t{width} * height);
  ASSERT_EQ(rgb.size(), 3 * grey.size());
  for (size_t i = 0; i < grey.size(); ++i) {
    if (rgb[3 * i] != grey[i] || rgb[3 * i + 1] != grey[i] || rgb[3 * i + 2] != grey[i]) {
      ADD_FAILURE() << "pixel " << i << " differs from the sample";
      return;
    }
  }
}

// The recorded sample container, sent by the driver's recorded-container device: its structure,
// line by line, as the first capture prints it, and its Mono8 image in the window.
TEST_F(VarnholtRunTest, RecordedSampleContainerStructure) {
  const char* shared = std::getenv("VARNHOLT_SHARED_DIR");
  const std::string sample =
      std::string(shared != nullptr ? shared : "") + "/samples/gendc/multi-component-1920x1080.bin";
  if (shared == nullptr || !std::filesystem::exists(sample)) GTEST_SKIP() << "no GenDC sample";
  const std::string shown = lockDirectory_ + "/shown.png";
  driverEnvironment_ = {"ZQ_RECORDED_CONTAINERS=" + sample, "ZQ_DISPLAY_PNG=" + shown};
  const std::string lastLine = "   Component 8 is marked as INVALID - skipping parse of all parts.";
  const RunResult result = run({"s=QR*"}, {{lastLine, "\n"}});
  auto component = [](int index, const char* size, const char* sourceId) {
    const std::string prefix = "   [component " + std::to_string(index) + "] ";
    return std::vector<std::string>{
        prefix + "type: 0x2000, flags: 0x0000, size: " + size,
        prefix + "source id: " + sourceId + ", group id: 0x0000, region id: 0x0000"};
  };
  auto parts = [](int index, const char* type, int count) {
    std::vector<std::string> lines;
    for (int part = 0; part < count; ++part) {
      lines.push_back("   [component " + std::to_string(index) + "][part " + std::to_string(part) +
                      "] type: " + type + ", flags: 0x0000, size: 72");
    }
    return lines;
  };
  auto invalid = [](int index, const char* sourceId) {
    const std::string prefix = "   [component " + std::to_string(index) + "] ";
    return std::vector<std::string>{
        prefix + "type: 0x2000, flags: 0x0001 INVALID, size: 56",
        prefix + "source id: " + sourceId + ", group id: 0x0000, region id: 0x0000",
        "   Component " + std::to_string(index) +
            " is marked as INVALID - skipping parse of all "
            "parts."};
  };
  const std::vector<std::string> structure = concat(
      {{"   signature: 0x43444e47, Version: 1.0.0", "   type: 0x1000, flags: 0x0002, size: 128",
        "   The container might contain at least one invalid component."},
       component(0, "56", "0x1001"),
       parts(0, "0x4200", 1),
       {"   [component 0][part 0] format: 0x01080001, 1920x1080"},
       component(1, "64", "0x2001"),
       parts(1, "0x41f1", 2),
       component(2, "56", "0x3001"),
       parts(2, "0x41f0", 1),
       component(3, "56", "0x3002"),
       parts(3, "0x41f0", 1),
       component(4, "56", "0x3003"),
       parts(4, "0x41f0", 1),
       component(5, "72", "0x4001"),
       parts(5, "0x41f0", 3),
       invalid(6, "0x0001"),
       invalid(7, "0x5001"),
       invalid(8, "0x6001")});
  const std::vector<std::string> start = {processing("s=QR*"), kInitialising, kCaptureStarts};
  ASSERT_GE(result.lines.size(), start.size() + 1 + structure.size()) << result.errors;
  EXPECT_THAT(std::vector<std::string>(result.lines.begin(), result.lines.begin() + start.size()),
              ElementsAreArray(start));
  EXPECT_THAT(result.lines[start.size()],
              MatchesRegex("A GenDC Container has been captured! Start parsing it at .* because "
                           "the full GenDC container size is reported as 2078512 bytes!"));
  const auto first = result.lines.begin() + start.size() + 1;
  EXPECT_THAT(std::vector<std::string>(first, first + structure.size()),
              ElementsAreArray(structure));
  EXPECT_EQ(result.status, 0);
  expectShownAsGrey(shown, sampleMono8Image(sample), 1920, 1080);
}

}  // namespace
