// zqDisplay: what displayUpdate costs the capture thread per 4096 x 3000 frame with a window on a
// screen, how many frames the window shows and what showing them costs, and whether the window
// slows a capture loop down. All need a screen: DISPLAY or VARNHOLT_TEST_DISPLAY (for example an
// Xvfb display of 1920 x 1080).
#include <benchmark/benchmark.h>
#include <dirent.h>
#include <dlfcn.h>
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "zqDisplay.h"

// Frames the window has put on the screen: the library's calls of SDL_RenderPresent, or of
// SDL_UpdateWindowSurface where it draws without a renderer, reach these first, which this
// executable exports because the library refers to them.
namespace {
std::atomic<int64_t> presents{0};

template <typename Function>
Function next(const char* name) {
  return reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
}
}  // namespace

extern "C" void SDL_RenderPresent(void* renderer) {
  static const auto real = next<void (*)(void*)>("SDL_RenderPresent");
  ++presents;
  real(renderer);
}

extern "C" int SDL_UpdateWindowSurface(void* window) {
  static const auto real = next<int (*)(void*)>("SDL_UpdateWindowSurface");
  ++presents;
  return real(window);
}

namespace {

using Clock = std::chrono::steady_clock;

constexpr uint32_t kWidth = 4096;
constexpr uint32_t kHeight = 3000;
// Longer than a refresh of any screen (1/60 s on Xvfb), so that the display copies every image.
constexpr auto kSpacing = std::chrono::milliseconds(20);

struct Format {
  const char* name;
  uint32_t pixelFormat;
  uint32_t bytesPerPixel;
};

const Format kFormats[] = {
    {"Mono8", 0x01080001, 1},     {"Mono10", 0x01100003, 2},    {"Mono12", 0x01100005, 2},
    {"Mono16", 0x01100007, 2},    {"BayerGR8", 0x01080008, 1},  {"BayerRG8", 0x01080009, 1},
    {"BayerGB8", 0x0108000A, 1},  {"BayerBG8", 0x0108000B, 1},  {"BayerGR16", 0x0110002E, 2},
    {"BayerRG16", 0x0110002F, 2}, {"BayerGB16", 0x01100030, 2}, {"BayerBG16", 0x01100031, 2},
    {"RGB8", 0x02180014, 3},      {"BGR8", 0x02180015, 3},      {"RGBa8", 0x02200016, 4},
    {"YUV422_8", 0x02100032, 2},  {"YCbCr422_8", 0x0210003B, 2}};
constexpr int64_t kFormatCount = sizeof kFormats / sizeof kFormats[0];
constexpr int64_t kBayerRG8 = 5;
// Xvfb reports no refresh rate; the library then takes 60 Hz.
constexpr double kRefreshHz = 60;

double secondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// A window, or none, with one caller's image to hand over again and again.
class Session {
 public:
  Session(const Format& format, bool onScreen, uint32_t width = kWidth, uint32_t height = kHeight)
      : format_(format),
        width_(width),
        height_(height),
        pixels_(size_t{width} * height * format.bytesPerPixel) {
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
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  std::vector<uint8_t>& pixels() { return pixels_; }

  // Hands over enough images, spaced apart, for the display to have touched every buffer it
  // cycles through: their first pages cost faults that a running capture no longer pays.
  void warmUp() {
    for (int i = 0; i < 6; ++i) {
      update();
      std::this_thread::sleep_for(kSpacing);
    }
  }

  void update() {
    const void* first = pixels_.data();
    displaySetImage(display_, &first, 1, displayFormat_, width_, height_, formatDetail_,
                    width_ * format_.bytesPerPixel);
    displayUpdate(display_);
  }

 private:
  const Format& format_;
  uint32_t width_;
  uint32_t height_;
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

// The median of the ratios, each of one iteration: a burst of load from elsewhere on a shared
// machine moves it little.
double medianOf(std::vector<double> ratios) {
  std::sort(ratios.begin(), ratios.end());
  return ratios.empty() ? 0 : ratios[ratios.size() / 2];
}

// One image per iteration, each after a pause longer than a refresh, so that each is copied; the
// time is that of displayUpdate alone. ratio_to_memcpy: against a memcpy of the same bytes made
// after the same pause in the same iteration, the median over the iterations. Goal: at most 1.5
// for every format.
void BM_DisplayUpdate(benchmark::State& state) {
  if (!useScreen()) {
    state.SkipWithError("no screen: set DISPLAY or VARNHOLT_TEST_DISPLAY");
    return;
  }
  const Format& format = kFormats[state.range(0)];
  Session session(format, true);
  session.warmUp();
  std::vector<uint8_t> copy(session.pixels().size());
  std::vector<double> ratios;
  for (auto _ : state) {
    std::this_thread::sleep_for(kSpacing);
    auto start = Clock::now();
    std::memcpy(copy.data(), session.pixels().data(), copy.size());
    benchmark::ClobberMemory();
    const double memcpyTime = secondsSince(start);
    std::this_thread::sleep_for(kSpacing);
    start = Clock::now();
    session.update();
    const double updateTime = secondsSince(start);
    state.SetIterationTime(updateTime);
    ratios.push_back(updateTime / memcpyTime);
  }
  state.SetLabel(format.name);
  state.counters["ratio_to_memcpy"] = medianOf(ratios);
}
BENCHMARK(BM_DisplayUpdate)
    ->DenseRange(0, kFormatCount - 1)
    ->Iterations(40)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

// CPU time of the process's threads named `name`, or of the whole process for an empty name.
// Threads take the name of the thread that starts them: "zqDisplay" counts the window thread with
// the helpers SDL and the X libraries start on it, mostly idle.
double cpuSeconds(const std::string& name = {}) {
  if (name.empty()) {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
  }
  double seconds = 0;
  DIR* tasks = opendir("/proc/self/task");
  while (const dirent* task = readdir(tasks)) {
    const std::string folder = std::string("/proc/self/task/") + task->d_name;
    std::string comm;
    std::getline(std::ifstream(folder + "/comm"), comm);
    if (comm != name) continue;
    double nanoseconds = 0;
    std::ifstream(folder + "/schedstat") >> nanoseconds;
    seconds += nanoseconds / 1e9;
  }
  closedir(tasks);
  return seconds;
}

constexpr auto kFeedSpacing = std::chrono::milliseconds(2);
constexpr auto kRound = std::chrono::seconds(1);

struct ShowingRound {
  double shownPerSecond;
  double windowCpuPerFrame;
  double processCores;
};

// Hands the session's image over every 2 ms for a round, as a fast camera would.
ShowingRound feedRound(Session& session) {
  const int64_t presentsBefore = presents;
  const double windowBefore = cpuSeconds("zqDisplay");
  const double processBefore = cpuSeconds();
  const auto start = Clock::now();
  for (auto next = start; next < start + kRound; next += kFeedSpacing) {
    session.update();
    std::this_thread::sleep_until(next + kFeedSpacing);
  }
  const double seconds = secondsSince(start);
  const auto shown = static_cast<double>(presents - presentsBefore);
  return {shown / seconds, (cpuSeconds("zqDisplay") - windowBefore) / std::max(shown, 1.0),
          (cpuSeconds() - processBefore) / seconds};
}

double medianMemcpySeconds(const std::vector<uint8_t>& from, std::vector<uint8_t>& to) {
  std::vector<double> times;
  for (int i = 0; i < 5; ++i) {
    const auto start = Clock::now();
    std::memcpy(to.data(), from.data(), to.size());
    benchmark::ClobberMemory();
    times.push_back(secondsSince(start));
  }
  return medianOf(times);
}

// A 4096 x 3000 image handed over every 2 ms, rounds of 1 s taking turns with memcpys of the raw
// frame. shown_per_refresh: frames shown a second against the screen's 60 Hz, goal at least 0.9;
// window_cpu_to_memcpy: the window thread's CPU per shown frame against a memcpy of the raw frame,
// goal at most 3. Medians of the rounds.
void BM_ShowLargeFrames(benchmark::State& state) {
  if (!useScreen()) {
    state.SkipWithError("no screen: set DISPLAY or VARNHOLT_TEST_DISPLAY");
    return;
  }
  const Format& format = kFormats[state.range(0)];
  Session session(format, true);
  session.warmUp();
  std::vector<uint8_t> copy(session.pixels().size());
  std::vector<double> shown;
  std::vector<double> cpuRatios;
  std::vector<double> windowCpu;
  std::vector<double> memcpyTimes;
  for (auto _ : state) {
    const ShowingRound round = feedRound(session);
    const double memcpySeconds = medianMemcpySeconds(session.pixels(), copy);
    shown.push_back(round.shownPerSecond / kRefreshHz);
    cpuRatios.push_back(round.windowCpuPerFrame / memcpySeconds);
    windowCpu.push_back(round.windowCpuPerFrame * 1e3);
    memcpyTimes.push_back(memcpySeconds * 1e3);
  }
  state.SetLabel(format.name);
  state.counters["shown_per_refresh"] = medianOf(shown);
  state.counters["window_cpu_to_memcpy"] = medianOf(cpuRatios);
  // The two terms apart, in ms: on a host whose cores share caches unevenly either may move.
  state.counters["window_cpu_ms"] = medianOf(windowCpu);
  state.counters["memcpy_ms"] = medianOf(memcpyTimes);
}
BENCHMARK(BM_ShowLargeFrames)
    ->DenseRange(0, kFormatCount - 1)
    ->Iterations(5)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// A 1280 x 960 image handed over every 2 ms: process_cores is the whole process's CPU (window
// thread, renderer, feeding thread) in cores, median of rounds of 1 s; goal at most 0.25 while
// shown_per_refresh stays near 1.
void BM_ShowCameraSize(benchmark::State& state) {
  if (!useScreen()) {
    state.SkipWithError("no screen: set DISPLAY or VARNHOLT_TEST_DISPLAY");
    return;
  }
  const Format& format = kFormats[state.range(0)];
  Session session(format, true, 1280, 960);
  session.warmUp();
  std::vector<double> shown;
  std::vector<double> cores;
  for (auto _ : state) {
    const ShowingRound round = feedRound(session);
    shown.push_back(round.shownPerSecond / kRefreshHz);
    cores.push_back(round.processCores);
  }
  state.SetLabel(format.name);
  state.counters["shown_per_refresh"] = medianOf(shown);
  state.counters["process_cores"] = medianOf(cores);
}
BENCHMARK(BM_ShowCameraSize)
    ->DenseRange(0, kFormatCount - 1)
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// A capture loop that writes each BayerRG8 frame, then hands it over, in batches taken in turn
// with the window on the screen and with no window. ratio_to_no_window: the median over the
// iterations of the rate with the window against the rate without, so that a burst of load from
// elsewhere on a shared machine moves it little. Goal: at least 0.9.
void BM_CaptureLoop(benchmark::State& state) {
  if (!useScreen()) {
    state.SkipWithError("no screen: set DISPLAY or VARNHOLT_TEST_DISPLAY");
    return;
  }
  const int64_t batch = state.range(0);
  Session onScreen(kFormats[kBayerRG8], true);
  Session headless(kFormats[kBayerRG8], false);
  onScreen.warmUp();
  headless.warmUp();
  std::vector<double> ratios;
  double times[2] = {};
  uint8_t value = 0;
  for (auto _ : state) {
    double batchTimes[2] = {};
    for (Session* session : {&onScreen, &headless}) {
      const auto start = Clock::now();
      for (int64_t i = 0; i < batch; ++i) {
        std::memset(session->pixels().data(), ++value, session->pixels().size());
        session->update();
      }
      batchTimes[session == &headless] = secondsSince(start);
    }
    times[0] += batchTimes[0];
    times[1] += batchTimes[1];
    ratios.push_back(batchTimes[1] / batchTimes[0]);
  }
  const auto frames = static_cast<double>(batch * state.iterations());
  state.counters["frames_per_s_window"] = frames / times[0];
  state.counters["frames_per_s_no_window"] = frames / times[1];
  state.counters["ratio_to_no_window"] = medianOf(ratios);
}
BENCHMARK(BM_CaptureLoop)
    ->Arg(100)
    ->ArgName("batch")
    ->Iterations(40)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
