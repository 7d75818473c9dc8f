// varnholt started with standard input, output or error output closed (`<&-`, `>&-`): a closed
// input reads as its end, at the prompt and during the capture, and a closed output fails its
// writes; whatever the driver opens first (the wake-up pipe, libusb's eventfd) takes none of them.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "tests/app/ConsoleCapture.h"
#include "tests/support/ChildProcess.h"

namespace {

using testing::ElementsAreArray;
using varnholt::testing::ChildProcess;

const auto kRunLimit = std::chrono::seconds(30);

const std::vector<std::string> kNamedStart = {
    "Processing 's=QD000001' now...", "Initialising the device. This might take some time...",
    "Press [ENTER] to stop the acquisition thread"};
const std::string kOutputFailed = "varnholt: writing to standard output failed\n";

// The command that runs a program in a network namespace of its own, where only a loopback that
// is down is there to look for GigE Vision cameras; none when this process may make none.
std::optional<std::vector<std::string>> ownNetworkNamespace() {
  const std::vector<std::vector<std::string>> ways = {
      {"/usr/bin/unshare", "--net", "--"},
      {"/usr/bin/unshare", "--user", "--map-root-user", "--net", "--"}};
  for (const auto& way : ways) {
    if (access(way.front().c_str(), X_OK) != 0) continue;
    ChildProcess::Options options;
    options.arguments.assign(way.begin() + 1, way.end());
    options.arguments.push_back("/bin/true");
    options.captureErrors = true;
    ChildProcess probe(way.front(), options);
    probe.closeInput();
    probe.readToEnd(ChildProcess::Clock::now() + kRunLimit);
    if (probe.wait(ChildProcess::Clock::now() + kRunLimit).code == 0) return way;
  }
  return std::nullopt;
}

struct RunResult {
  std::vector<std::string> lines;
  std::string errors;
  int status = -1;
  bool endedInTime = false;
};

class ClosedDescriptorsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/varnholt-closed-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    directory_ = pattern;
  }
  void TearDown() override { std::filesystem::remove_all(directory_); }

  // varnholt headless with `closed` descriptors closed; with `realCameras`, looking for real
  // cameras from a network namespace of its own. Its input, when open, ends at once.
  RunResult run(const std::vector<std::string>& arguments, const std::vector<int>& closed,
                bool realCameras) {
    ChildProcess::Options options;
    options.environment = {"ZQ_DISPLAY_NO_WINDOW=1", "ZQ_VIRTUAL_FRAME_RATE=1000",
                           "ZQ_DEVICE_LOCK_DIR=" + directory_,
                           "ZQ_DEVICE_STATE_DIR=" + directory_ + "/state"};
    if (!realCameras) options.environment.emplace_back("ZQ_SKIP_REAL_CAMERAS=1");
    options.withoutInherited = {"ZQ_", "DISPLAY="};
    options.captureErrors = true;
    options.closedDescriptors = closed;
    std::string program = VARNHOLT_BINARY;
    if (realCameras) {
      options.arguments.assign(namespaceCommand_->begin() + 1, namespaceCommand_->end());
      options.arguments.push_back(program);
      program = namespaceCommand_->front();
    }
    options.arguments.insert(options.arguments.end(), arguments.begin(), arguments.end());
    ChildProcess varnholt(program, options);
    varnholt.closeInput();
    const auto deadline = ChildProcess::Clock::now() + kRunLimit;
    RunResult result;
    result.endedInTime = varnholt.readToEnd(deadline);
    const ChildProcess::Ending ending = varnholt.wait(deadline);
    result.endedInTime = result.endedInTime && ending.signal == 0;
    result.status = ending.shellStatus();
    result.lines = app_test::splitLines(varnholt.output());
    result.errors = varnholt.errors();
    return result;
  }

  static void SetUpTestSuite() { namespaceCommand_ = ownNetworkNamespace(); }
  void expectEachCase(bool realCameras);

  static std::optional<std::vector<std::string>> namespaceCommand_;
  std::string directory_;
};

std::optional<std::vector<std::string>> ClosedDescriptorsTest::namespaceCommand_;

std::vector<std::string> firstLines(const std::vector<std::string>& lines, size_t count) {
  return {lines.begin(),
          lines.begin() + static_cast<std::ptrdiff_t>(std::min(count, lines.size()))};
}

struct Case {
  const char* name;
  std::vector<std::string> arguments;
  std::vector<int> closed;
  std::vector<std::string> start;  // the first output lines
  std::string errors;
  int status;
};

const Case kCases[] = {
    {"input closed, device named", {"s=QD000001"}, {STDIN_FILENO}, kNamedStart, "", 0},
    {"input closed, device chosen at the prompt",
     {},
     {STDIN_FILENO},
     {"No command-line parameters specified."},
     "",
     0},
    {"output closed", {"s=QD000001"}, {STDOUT_FILENO}, {}, kOutputFailed, 1},
    {"input and output closed",
     {"s=QD000001"},
     {STDIN_FILENO, STDOUT_FILENO},
     {},
     kOutputFailed,
     1},
    {"all three closed", {"s=QD000001"}, {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}, {}, "", 1},
};

void ClosedDescriptorsTest::expectEachCase(bool realCameras) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const RunResult result = run(c.arguments, c.closed, realCameras);
    EXPECT_TRUE(result.endedInTime);
    EXPECT_EQ(result.status, c.status) << result.errors;
    EXPECT_THAT(firstLines(result.lines, c.start.size()), ElementsAreArray(c.start));
    EXPECT_EQ(result.errors, c.errors);
  }
}

// The driver's own wake-up pipe would take a closed descriptor 0 here.
TEST_F(ClosedDescriptorsTest, WithoutRealCameras) { expectEachCase(false); }

// libusb's eventfd would take it here.
TEST_F(ClosedDescriptorsTest, WithRealCamerasLookedFor) {
  if (!namespaceCommand_) GTEST_SKIP() << "no network namespace can be made here";
  expectEachCase(true);
}

}  // namespace
