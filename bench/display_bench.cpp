// zqDisplay: what displayUpdate costs the capture thread per 1920 x 1080 frame, and whether a
// window on a screen slows a capture loop down. The window cases need a screen: DISPLAY or
// VARNHOLT_TEST_DISPLAY (for example an Xvfb display).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <vector>

#include "zqDisplay.h"

namespace {

constexpr uint32_t kWidth = 1920;
constexpr uint32_t kHeight = 1080;
constexpr int kUpdatesPerLoop = 1000;

struct Format {
  const char* name;
  uint32_t pixelFormat;
  uint32_t bytesPerPixel;
};

const Format kFormats[] = {
    {"Mono8", 0x01080001, 1}, {"BayerRG8", 0x01080009, 1}, {"RGB8", 0x02180014, 3}};

// A window with one image ready to hand over again and again.
class Session {
 public:
  Session(const Format& format, bool onScreen)
      : format_(format), pixels_(size_t{kWidth} * kHeight * format.bytesPerPixel) {
    for (size_t i = 0; i < pixels_.size(); ++i) pixels_[i] = static_cast<uint8_t>(i * 7 + i / 4096);
    displayCanShowFormat(format.pixelFormat, &displayFormat_, &formatDetail_);
    if (onScreen) {
      unsetenv("ZQ_DISPLAY_NO_WINDOW");
    } else {
      setenv("ZQ_DISPLAY_NO_WINDOW", "1", 1);
    }
    window_ = windowCreate("zqDisplay benchmark");
    windowShow(window_);
    display_ = windowGetDisplay(window_);
  }
  ~Session() { windowDestroy(window_); }

  void update() {
    const void* first = pixels_.data();
    displaySetImage(display_, &first, 1, displayFormat_, kWidth, kHeight, formatDetail_,
                    kWidth * format_.bytesPerPixel);
    displayUpdate(display_);
  }

 private:
  const Format& format_;
  std::vector<uint8_t> pixels_;
  int32_t displayFormat_ = 14;
  int32_t formatDetail_ = 0;
  ZQWindow* window_ = nullptr;
  ZQDisplay* display_ = nullptr;
};

// Points DISPLAY at the benchmark's screen; false when there is none.
bool useScreen() {
  const char* screen = std::getenv("VARNHOLT_TEST_DISPLAY");
  if (screen == nullptr || *screen == '\0') screen = std::getenv("DISPLAY");
  if (screen == nullptr || *screen == '\0') return false;
  setenv("DISPLAY", screen, 1);
  return true;
}

void BM_DisplayUpdate(benchmark::State& state) {
  const Format& format = kFormats[state.range(0)];
  Session session(format, false);
  for (auto _ : state) session.update();
  state.SetLabel(format.name);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_DisplayUpdate)->DenseRange(0, 2)->Unit(benchmark::kMicrosecond);

// 1000 Mono8 updates back to back, as a capture thread would make them; argument 1 puts the
// window on the screen. The goal: the rate with the window at least 0.9 of the rate without.
void BM_CaptureLoop(benchmark::State& state) {
  const bool onScreen = state.range(0) != 0;
  if (onScreen && !useScreen()) {
    state.SkipWithError("no screen: set DISPLAY or VARNHOLT_TEST_DISPLAY");
    return;
  }
  Session session(kFormats[0], onScreen);
  for (auto _ : state) {
    for (int i = 0; i < kUpdatesPerLoop; ++i) session.update();
  }
  state.SetLabel(onScreen ? "window on" : "window off");
  state.SetItemsProcessed(state.iterations() * kUpdatesPerLoop);
}
BENCHMARK(BM_CaptureLoop)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
