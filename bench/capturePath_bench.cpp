// The whole capture path: an unthrottled virtual GenDC camera sending Mono8
// frames (the grey ramp) or BayerRG8 frames (the colour bars) -> driver
// request queue -> RequestProvider -> an empty callback. Reported as requests
// per second and the process's CPU time per request (both threads: steadier
// than the rate on a shared machine); for the larger frames also as the ratio
// to plain memsets of the same bytes in the same run: ratio_to_memset with the
// driver's footprint (one buffer per request, written in turn),
// ratio_to_cached_memset into a single buffer that may stay in the cache. The
// two 1280 x 960 cases compare the colour camera's fill with the grey one's.
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <zqDeviceManagerTestControl.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <mutex>
#include <vector>

#include "acquire/Collections.h"
#include "acquire/DeviceManager.h"
#include "acquire/TransportLayerFeatures.h"
#include "acquire/helper/RequestProvider.h"

namespace {

using namespace zqPALVIX::acquire;
using Clock = std::chrono::steady_clock;

constexpr uint32_t kMono8 = 0x01080001;
constexpr uint32_t kBayerRG8 = 0x01080009;

// User and system CPU time of the whole process.
double processCpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  const auto seconds = [](const timeval& t) { return t.tv_sec + t.tv_usec / 1e6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// Requests delivered so far, and a wait for a number of them that wakes as soon as the last one
// arrives (a sleeping poll would add its own granularity to short batches). Sequentially
// consistent, so that either the waiter sees the last delivery or the counter sees the target.
class DeliveryCounter {
 public:
  int64_t delivered() const { return delivered_.load(); }

  void waitFor(int64_t target) {
    std::unique_lock<std::mutex> lock(mutex_);
    target_.store(target);
    reached_.wait(lock, [&] { return delivered() >= target; });
    target_.store(kNobodyWaits, std::memory_order_relaxed);
  }

  // Capture thread.
  void count() {
    const int64_t now = delivered_.fetch_add(1) + 1;
    if (now < target_.load()) return;
    std::lock_guard<std::mutex> lock(mutex_);
    reached_.notify_all();
  }

 private:
  static constexpr int64_t kNobodyWaits = std::numeric_limits<int64_t>::max();
  std::atomic<int64_t> delivered_{0};
  std::atomic<int64_t> target_{kNobodyWaits};
  std::mutex mutex_;
  std::condition_variable reached_;
};

void countRequest(std::shared_ptr<Request>, void* counter) {
  static_cast<DeliveryCounter*>(counter)->count();
}

// One opened camera sending width x height GenDC containers of one 8-bit
// image, prepared as the application prepares it (raw containers, no parsing
// by the driver).
class CaptureRun {
 public:
  CaptureRun(uint32_t width, uint32_t height, uint32_t pixelFormat) {
    setenv("ZQ_VIRTUAL_FRAME_RATE", "0", 1);
    zqtest::reset();
    zqtest::DeviceDescription camera;
    camera.serial = "QB000001";
    camera.product = "Benchmark camera";
    camera.family = "Bench";
    camera.interfaceLayout = zqtest::LayoutGenICam;
    camera.genDCComponents = {{"Intensity", 1, pixelFormat, 0x4200, width, height}};
    zqtest::configureDevices({camera});
    manager_ = std::make_unique<DeviceManager>();
    Device* device = manager_->getDevice(0);
    device_ = device->deviceHandle();
    device->open();
    TransportLayerFeatures(device).GenDCStreamingMode.writeS("On");
    SystemSettings settings(device);
    settings.GenDCParserEnable.write(TBoolean::False);
    requestCount_ = settings.RequestCount.read();
    provider_ = std::make_unique<helper::RequestProvider>(device);
    provider_->acquisitionStart(countRequest, &delivered_);
  }
  ~CaptureRun() {
    provider_->acquisitionStop();
    provider_.reset();
    manager_.reset();
    zqtest::reset();
  }

  // A stalled camera fills no request until it resumes.
  void stall(bool stalled) const { zqtest::stallCamera(device_, stalled); }

  // Requests the driver cycles through, each with a buffer of its own.
  size_t requestCount() const { return static_cast<size_t>(requestCount_); }

  int64_t delivered() const { return delivered_.delivered(); }

  // Returns once `count` more requests have reached the callback.
  void waitFor(int64_t count) { delivered_.waitFor(delivered() + count); }

 private:
  int32_t device_ = -1;
  int32_t requestCount_ = 0;
  DeliveryCounter delivered_;
  std::unique_ptr<DeviceManager> manager_;
  std::unique_ptr<helper::RequestProvider> provider_;
};

// Plain memsets of whole frames, into one buffer (which may stay in the cache)
// or in turn into as many buffers as the driver fills (the same footprint).
class FrameMemset {
 public:
  FrameMemset(size_t frameBytes, size_t buffers)
      : buffers_(buffers, std::vector<unsigned char>(frameBytes, 1)) {}

  // Seconds `frames` memsets take, the buffers taken in turn.
  double seconds(int64_t frames) {
    const auto start = Clock::now();
    for (int64_t i = 0; i < frames; ++i) {
      std::vector<unsigned char>& frame = buffers_[next_++ % buffers_.size()];
      std::memset(frame.data(), static_cast<int>(i), frame.size());
      benchmark::DoNotOptimize(frame.data());
      benchmark::ClobberMemory();
    }
    return std::chrono::duration<double>(Clock::now() - start).count();
  }

 private:
  std::vector<std::vector<unsigned char>> buffers_;
  size_t next_ = 0;
};

// Args: width, height, requests per iteration, compare with memset (0/1),
// colour (0: Mono8, 1: BayerRG8).
// The memset batches run between the capture batches with the camera
// stalled, so that both see the same load on a shared machine.
void BM_CapturePath(benchmark::State& state) {
  const auto width = static_cast<uint32_t>(state.range(0));
  const auto height = static_cast<uint32_t>(state.range(1));
  const int64_t batch = state.range(2);
  const bool compareWithMemset = state.range(3) != 0;
  const size_t frameBytes = size_t{width} * height;
  CaptureRun run(width, height, state.range(4) != 0 ? kBayerRG8 : kMono8);
  FrameMemset cached(compareWithMemset ? frameBytes : 0, 1);
  FrameMemset sameFootprint(compareWithMemset ? frameBytes : 0, run.requestCount());
  run.waitFor(batch);  // warm-up: buffers touched, queue cycling
  double captureTime = 0.0;
  double captureCpu = 0.0;
  double cachedTime = 0.0;
  double sameFootprintTime = 0.0;
  int64_t captured = 0;
  for (auto _ : state) {
    const int64_t first = run.delivered();
    const auto start = Clock::now();
    const double startCpu = processCpuSeconds();
    run.waitFor(batch);
    captureTime += std::chrono::duration<double>(Clock::now() - start).count();
    captureCpu += processCpuSeconds() - startCpu;
    captured += run.delivered() - first;
    if (!compareWithMemset) continue;
    state.PauseTiming();
    run.stall(true);
    cachedTime += cached.seconds(batch);
    sameFootprintTime += sameFootprint.seconds(batch);
    run.stall(false);
    state.ResumeTiming();
  }
  const double requestsPerSecond = static_cast<double>(captured) / captureTime;
  state.counters["requests_per_s"] = requestsPerSecond;
  state.counters["cpu_us_per_request"] = captureCpu / static_cast<double>(captured) * 1e6;
  if (!compareWithMemset) return;
  const auto memsetFrames = static_cast<double>(batch * state.iterations());
  state.counters["ratio_to_memset"] = requestsPerSecond * sameFootprintTime / memsetFrames;
  state.counters["ratio_to_cached_memset"] = requestsPerSecond * cachedTime / memsetFrames;
}

BENCHMARK(BM_CapturePath)
    ->Args({64, 64, 2000, 0, 0})
    ->Args({1280, 960, 200, 1, 0})
    ->Args({1280, 960, 200, 1, 1})
    ->Args({4096, 3000, 30, 1, 0})
    ->ArgNames({"width", "height", "batch", "memset", "colour"})
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
