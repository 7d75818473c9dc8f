// varnholt on the colour camera, on the Xvfb screen named by VARNHOLT_TEST_DISPLAY: its window
// shows the camera's eight moving bars in their own colours, so that red and blue come out of the
// mosaic where they belong. Skips without that screen.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/ChildProcess.h"

// Xlib's macros last.
#include "tests/driver/display/Screen.h"

namespace {

using varnholt::testing::ChildProcess;
using Clock = ChildProcess::Clock;
using display_test::Rgb;
using display_test::Screenshot;

constexpr const char* kTitle = "zqPALVIX_acquire sample, Device QD000002";

struct Bar {
  const char* name;
  Rgb colour;
};
constexpr Bar kBars[8] = {{"red", {255, 0, 0}},       {"green", {0, 255, 0}},
                          {"blue", {0, 0, 255}},      {"cyan", {0, 255, 255}},
                          {"magenta", {255, 0, 255}}, {"yellow", {255, 255, 0}},
                          {"white", {255, 255, 255}}, {"black", {0, 0, 0}}};
// Inside a bar demosaicing gives its colour exactly; only the columns next to a bar's edge mix
// the two bars' sites.
constexpr int kTolerance = 16;
constexpr int kEdgeColumns = 3;

// The bar whose colour `pixel` holds, or -1.
int barOf(Rgb pixel) {
  for (int i = 0; i < 8; ++i) {
    const Rgb& c = kBars[i].colour;
    if (std::abs(pixel.r - c.r) <= kTolerance && std::abs(pixel.g - c.g) <= kTolerance &&
        std::abs(pixel.b - c.b) <= kTolerance) {
      return i;
    }
  }
  return -1;
}

// Empty when `window` shows the eight bars in order across its width, every pixel of each bar's
// columns (but those next to its edges) in its colour; else what is wrong. `phase`: where the
// cycle of bars starts, in columns from the window's left edge.
std::string barsMismatch(const Screenshot& window, double& phase) {
  if (window.rgb.empty()) return "no screenshot of the window";
  struct Run {
    int bar;
    int first, last;  // columns
  };
  std::vector<Run> runs;
  int unknown = 0;
  for (int x = 0; x < window.width; ++x) {
    const int bar = barOf(window.at(x, window.height / 2));
    if (bar < 0) {
      if (++unknown > kEdgeColumns) return "columns of no bar's colour at " + std::to_string(x);
      continue;
    }
    unknown = 0;
    if (runs.empty() || runs.back().bar != bar || runs.back().last != x - 1) {
      runs.push_back({bar, x, x});
    }
    runs.back().last = x;
  }
  std::ostringstream why;
  const double barWidth = window.width / 8.0;
  why << runs.size() << " bars:";
  for (const Run& run : runs)
    why << " " << kBars[run.bar].name << " " << run.first << "-" << run.last;
  if (runs.size() < 8 || runs.size() > 9) return why.str();
  for (size_t i = 0; i < runs.size(); ++i) {
    const Run& run = runs[i];
    const bool interior = i > 0 && i + 1 < runs.size();
    const int width = run.last - run.first + 1;
    const bool inOrder = i == 0 || run.bar == (runs[i - 1].bar + 1) % 8;
    if (!inOrder || (interior && std::abs(width - barWidth) > kEdgeColumns)) return why.str();
    for (int x = run.first + 1; x < run.last; ++x) {
      for (int y = 0; y < window.height; ++y) {
        if (barOf(window.at(x, y)) == run.bar) continue;
        const Rgb p = window.at(x, y);
        why << "; at " << x << "," << y << " " << p.r << "," << p.g << "," << p.b << " in the "
            << kBars[run.bar].name << " bar";
        return why.str();
      }
    }
  }
  phase = std::fmod(runs[1].first - runs[1].bar * barWidth + 8 * barWidth, 8 * barWidth);
  return "";
}

// varnholt s=QD000002 on the screen at the cameras' usual frame rate, with device locks and kept
// settings in a folder of its own. What it prints is dropped as it comes: a full pipe would stall
// its capture and so the window.
class ColourRun {
 public:
  ColourRun(const std::string& display, const std::string& folder)
      : varnholt_(VARNHOLT_BINARY, options(display, folder)) {}

  // Reads and drops varnholt's output until `until`, at least once.
  void drain(Clock::time_point until) {
    do {
      varnholt_.read(std::chrono::duration_cast<std::chrono::milliseconds>(
          std::max(until - Clock::now(), Clock::duration::zero())));
      varnholt_.takeOutput();
    } while (Clock::now() < until && varnholt_.outputsOpen());
  }

  // Presses ENTER; the exit status, as a shell reports it.
  int stop() {
    varnholt_.write("\n");
    varnholt_.closeInput();
    const auto deadline = Clock::now() + std::chrono::seconds(30);
    varnholt_.readToEnd(deadline);
    return varnholt_.wait(deadline).shellStatus();
  }

  const std::string& errors() const { return varnholt_.errors(); }

 private:
  static ChildProcess::Options options(const std::string& display, const std::string& folder) {
    ChildProcess::Options options;
    options.arguments = {"s=QD000002"};
    options.environment = {"DISPLAY=" + display, "ZQ_SKIP_REAL_CAMERAS=1",
                           "ZQ_VIRTUAL_FRAME_RATE=30", "ZQ_DEVICE_LOCK_DIR=" + folder,
                           "ZQ_DEVICE_STATE_DIR=" + folder + "/state"};
    options.withoutInherited = {"ZQ_", "DISPLAY="};
    options.captureErrors = true;
    return options;
  }

  ChildProcess varnholt_;
};

// A new folder below /tmp, removed with everything in it when the object goes.
struct TemporaryFolder {
  TemporaryFolder() {
    char pattern[] = "/tmp/varnholt-colour-XXXXXX";
    if (mkdtemp(pattern) != nullptr) path = pattern;
  }
  ~TemporaryFolder() {
    if (!path.empty()) std::filesystem::remove_all(path);
  }
  std::string path;
};

TEST(ColourWindow, ColourCameraShowsItsEightBarsMovingInTheirColours) {
  const char* display = std::getenv("VARNHOLT_TEST_DISPLAY");
  if (display == nullptr || *display == '\0') GTEST_SKIP() << "VARNHOLT_TEST_DISPLAY unset";
  const TemporaryFolder folder;
  ASSERT_FALSE(folder.path.empty());
  display_test::XConnection x(display);
  ASSERT_TRUE(x.isOpen());
  ColourRun run(display, folder.path);
  Window window = None;
  ASSERT_EQ(display_test::waitFor([&] {
              run.drain(Clock::now());
              window = x.find(kTitle);
              return window != None && x.isViewable(window) ? "" : "no window";
            }),
            "")
      << run.errors();
  const auto shoot = [&] {
    run.drain(Clock::now());
    return display_test::crop(display_test::takeScreenshot(display), x.area(window));
  };
  double phases[2] = {};
  Clock::time_point firstTaken;
  ASSERT_EQ(display_test::waitFor([&] {
              firstTaken = Clock::now();
              return barsMismatch(shoot(), phases[0]);
            }),
            "");
  run.drain(firstTaken + std::chrono::milliseconds(700));
  ASSERT_EQ(display_test::waitFor([&] { return barsMismatch(shoot(), phases[1]); }), "");
  const double period = x.area(window).width;
  const double shift = std::fmod(phases[1] - phases[0] + period, period);
  EXPECT_GT(std::min(shift, period - shift), kEdgeColumns + 2.0) << "the bars stood still";
  EXPECT_EQ(run.stop(), 0) << run.errors();
}

}  // namespace
