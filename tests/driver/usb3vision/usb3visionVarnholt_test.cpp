// The real varnholt binary with the simulated USB3 Vision camera as its real camera (the stand-in
// first on its LD_LIBRARY_PATH): listed as a USB3 Vision camera; its GenDC containers printed
// exactly as the driver's recorded-container camera prints the same container, the image part
// shown; containers of another size than the stream's are lost, the others stay whole and in
// step; without GenDCStreamingMode the run ends on the futile line; unplugged during capture the
// capture ends with its reason; a second process finds it in use.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <zqDeviceManager.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "Frames.h"
#include "StandIn.h"
#include "acquire/DeviceManager.h"
#include "tests/app/ConsoleCapture.h"
#include "tests/driver/display/RgbPng.h"
#include "tests/support/ChildProcess.h"

namespace {

using testing::ElementsAreArray;
using testing::StartsWith;
using varnholt::testing::ChildProcess;

const std::string kSerial = u3v_standin::kSerial;
const std::string kCaptured = "A GenDC Container has been captured!";
const std::string kInitialising = "Initialising the device. This might take some time...";

// Interfaces the stand-in of this process claims take a lock file in a folder the children share,
// as every process on a machine shares its USB devices.
class ClaimFolder : public ::testing::Environment {
 public:
  void SetUp() override { setenv("U3V_STANDIN_CLAIM_DIR", folder_.path().c_str(), 1); }
  static const std::string& path() { return folder_.path(); }

 private:
  static inline u3v_test::TemporaryFolder folder_;
};
const auto* const kClaimFolder = ::testing::AddGlobalTestEnvironment(new ClaimFolder);

// The end of a long output, for a failure message.
std::string tail(const std::string& text) {
  constexpr size_t kShown = 2000;
  return text.size() <= kShown ? text : "..." + text.substr(text.size() - kShown);
}

struct RunResult {
  std::vector<std::string> lines;
  std::string errors;
  int status = -1;
};

class VarnholtWithUsb3VisionCamera : public ::testing::Test {
 protected:
  ChildProcess::Options options(const std::vector<std::string>& arguments,
                                const std::vector<std::string>& environment) const {
    ChildProcess::Options options;
    options.arguments = arguments;
    const char* libraryPath = std::getenv("LD_LIBRARY_PATH");
    options.environment = {
        std::string("LD_LIBRARY_PATH=") + USB3VISION_STANDIN_DIR +
            (libraryPath != nullptr && *libraryPath != '\0' ? std::string(":") + libraryPath : ""),
        "ZQ_DISPLAY_NO_WINDOW=1", "ZQ_DEVICE_LOCK_DIR=" + folder_.path(),
        "ZQ_DEVICE_STATE_DIR=" + folder_.path() + "/state",
        "U3V_STANDIN_CLAIM_DIR=" + ClaimFolder::path()};
    options.environment.insert(options.environment.end(), environment.begin(), environment.end());
    options.withoutInherited = {"ZQ_", "DISPLAY=", "U3V_STANDIN_"};
    options.captureErrors = true;
    return options;
  }

  static RunResult finish(ChildProcess& varnholt, ChildProcess::Clock::time_point deadline) {
    if (!varnholt.readToEnd(deadline)) {
      ADD_FAILURE() << "varnholt did not end in time; output so far:\n" << tail(varnholt.output());
    }
    RunResult result;
    result.status = varnholt.wait(deadline).shellStatus();
    result.lines = app_test::splitLines(varnholt.output());
    result.errors = varnholt.errors();
    return result;
  }

  // A run given `input` at once.
  RunResult run(const std::vector<std::string>& arguments, const std::string& input,
                const std::vector<std::string>& environment = {}) {
    ChildProcess varnholt(VARNHOLT_BINARY, options(arguments, environment));
    varnholt.write(input);
    varnholt.closeInput();
    return finish(varnholt, deadline());
  }

  // A capture run ended by ENTER once `containers` containers have been reported (or after 20 s).
  RunResult capture(const std::vector<std::string>& arguments, int containers,
                    const std::vector<std::string>& environment = {}) {
    ChildProcess varnholt(VARNHOLT_BINARY, options(arguments, environment));
    const auto end = ChildProcess::Clock::now() + std::chrono::seconds(20);
    while (count(varnholt.output(), kCaptured) < containers && varnholt.read(kPoll) &&
           ChildProcess::Clock::now() < end) {
    }
    varnholt.write("\n");
    varnholt.closeInput();
    return finish(varnholt, deadline());
  }

  static int count(const std::string& text, const std::string& part) {
    int found = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
      ++found;
    }
    return found;
  }
  static ChildProcess::Clock::time_point deadline() {
    return ChildProcess::Clock::now() + std::chrono::seconds(60);
  }
  static constexpr std::chrono::milliseconds kPoll{100};

  u3v_test::TemporaryFolder folder_;
};

// Each container's report: the lines after its first line, up to the next container or the
// statistics.
std::vector<std::vector<std::string>> containerReports(const std::vector<std::string>& lines) {
  std::vector<std::vector<std::string>> reports;
  bool inside = false;
  for (const std::string& line : lines) {
    if (line.rfind(kCaptured, 0) == 0) {
      reports.emplace_back();
      inside = true;
    } else if (line.rfind("Info from ", 0) == 0 || line.rfind("Press [ENTER]", 0) == 0) {
      inside = false;
    } else if (inside) {
      reports.back().push_back(line);
    }
  }
  return reports;
}

TEST_F(VarnholtWithUsb3VisionCamera, WithoutGenDCStreamingModeTheRunEndsOnTheFutileLine) {
  const RunResult listed = run({}, "99\n", {"U3V_STANDIN_GENICAM=plain"});
  EXPECT_THAT(listed.lines,
              testing::Contains(testing::MatchesRegex(
                  "\\[[0-9]+\\]: " + kSerial +
                  " \\(VU-Sim-USB3, USB3Vision, interface layout: GenICam, acquisition "
                  "start/stop behaviour: ApplicationControlled\\)")))
      << listed.errors;
  const RunResult result = run({"s=" + kSerial}, "", {"U3V_STANDIN_GENICAM=plain"});
  EXPECT_THAT(
      result.lines,
      ElementsAreArray({"Processing 's=" + kSerial + "' now...", kInitialising,
                        std::string("The device does not support GenDC data transfer. To continue "
                                    "would be futile!"),
                        std::string("Press [ENTER] to end the application")}))
      << result.errors;
  EXPECT_EQ(result.status, 1);
}

// Needs GenDC from USB3 Vision cameras in the driver.
TEST_F(VarnholtWithUsb3VisionCamera, ContainersPrintedAsTheSameContainerRecordedAndImageShown) {
  const u3v_standin::FrameMaker frames({}, true);
  const std::string recorded = folder_.path() + "/container.bin";
  {
    const std::vector<uint8_t> container = frames.frame(1, 0);
    std::ofstream(recorded, std::ios::binary)
        .write(reinterpret_cast<const char*>(container.data()),
               static_cast<std::streamsize>(container.size()));
  }
  const RunResult reference =
      capture({"s=QR*"}, 2, {"ZQ_SKIP_REAL_CAMERAS=1", "ZQ_RECORDED_CONTAINERS=" + recorded});
  const auto expected = containerReports(reference.lines);
  ASSERT_FALSE(expected.empty()) << reference.errors;

  const std::string shown = folder_.path() + "/shown.png";
  const RunResult result = capture({"s=" + kSerial}, 5, {"ZQ_DISPLAY_PNG=" + shown});
  EXPECT_EQ(result.status, 0) << result.errors;
  const auto reports = containerReports(result.lines);
  ASSERT_GE(reports.size(), 3u) << tail(result.errors);
  for (size_t i = 0; i + 1 < reports.size(); ++i) {  // the last may be cut short by ENTER
    SCOPED_TRACE("container " + std::to_string(i));
    EXPECT_THAT(reports[i], ElementsAreArray(expected[0]));
  }
  uint32_t width = 0;
  uint32_t height = 0;
  const std::vector<uint8_t> rgb = display_test::readRgbPng(shown, width, height);
  EXPECT_EQ(width, frames.format().width);
  EXPECT_EQ(height, frames.format().height);
  ASSERT_EQ(rgb.size(), 3 * frames.pixels().size()) << "no image shown";
  for (size_t i = 0; i < frames.pixels().size(); ++i) {
    const uint8_t grey = frames.pixels()[i];
    if (rgb[3 * i] != grey || rgb[3 * i + 1] != grey || rgb[3 * i + 2] != grey) {
      ADD_FAILURE() << "pixel " << i << " differs from the camera's image";
      break;
    }
  }
}

// Aravis marks a frame whose size differs from what the stream registers announced when its
// stream started a size mismatch, in either USB mode: that container is lost, and only that one.
TEST_F(VarnholtWithUsb3VisionCamera, AContainerOfAnotherSizeIsLostAndTheNextOnesStayWhole) {
  const RunResult result = capture({"s=" + kSerial}, 8, {"U3V_STANDIN_SHORT_EVERY=3"});
  // One letter a request: C for a container printed, E for a request that failed.
  std::string seen;
  for (const std::string& line : result.lines) {
    if (line.rfind(kCaptured, 0) == 0) seen += 'C';
    if (line == "Error: Error") seen += 'E';
  }
  const size_t firstLost = seen.find('E');
  ASSERT_NE(firstLost, std::string::npos) << seen;
  ASSERT_GE(seen.size() - firstLost, 6u) << seen;
  for (size_t i = firstLost; i < seen.size(); ++i) {
    EXPECT_EQ(seen[i], (i - firstLost) % 3 == 0 ? 'E' : 'C') << "request " << i << " of " << seen;
  }
  EXPECT_EQ(result.status, 0) << result.errors;
}

// Needs GenDC from USB3 Vision cameras in the driver (the capture must begin).
TEST_F(VarnholtWithUsb3VisionCamera, UnpluggedDuringCaptureTheCaptureEndsWithItsReason) {
  const std::string unplugFile = folder_.path() + "/unplug";
  ChildProcess varnholt(VARNHOLT_BINARY,
                        options({"s=" + kSerial}, {"U3V_STANDIN_UNPLUG=" + unplugFile}));
  const auto end = deadline();
  const auto firstContainer = ChildProcess::Clock::now() + std::chrono::seconds(20);
  ASSERT_TRUE(varnholt.readUntil(kCaptured, firstContainer))
      << tail(varnholt.output()) << varnholt.errors();
  u3v_test::unplug(unplugFile);
  ASSERT_TRUE(varnholt.readUntil("An error ended the capture thread: ", end))
      << tail(varnholt.output()) << varnholt.errors();
  varnholt.write("\n");
  varnholt.closeInput();
  const RunResult result = finish(varnholt, end);
  EXPECT_EQ(result.status, 1) << result.errors;
}

TEST_F(VarnholtWithUsb3VisionCamera, ASecondProcessFindsTheCameraInUse) {
  setenv("ZQ_DEVICE_LOCK_DIR", folder_.path().c_str(), 1);
  setenv("ZQ_DEVICE_STATE_DIR", (folder_.path() + "/state").c_str(), 1);
  auto manager = std::make_unique<zqPALVIX::acquire::DeviceManager>();
  auto* device = manager->getDeviceBySerial(kSerial, 0, '*');
  ASSERT_NE(device, nullptr) << "the simulated camera is not listed";
  device->open();
  const struct {
    const char* name;
    std::vector<std::string> environment;
    std::string failure;
  } cases[] = {
      {"the driver's lock",
       {},
       std::string("(error code: ") + errorCodeToText(ZQ_ERR_DEVICE_BUSY) + ")."},
      // Another application: only the camera's interfaces are taken.
      {"claimed interfaces", {"ZQ_DEVICE_LOCK_DIR=" + folder_.path() + "/other"}, "(error code: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const RunResult result = run({"s=" + kSerial}, "", c.environment);
    ASSERT_EQ(result.lines.size(), 3u) << result.errors;
    EXPECT_EQ(result.lines[1], kInitialising);
    EXPECT_THAT(result.lines[2],
                StartsWith("An error occurred while opening the device " + kSerial + c.failure));
    EXPECT_EQ(result.status, 1);
  }
  manager.reset();
  unsetenv("ZQ_DEVICE_LOCK_DIR");
  unsetenv("ZQ_DEVICE_STATE_DIR");
}

}  // namespace
