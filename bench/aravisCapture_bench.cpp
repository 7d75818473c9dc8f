// Frames of Aravis' fake camera, running in a process of its own (fakeCameraServer), received
// once through the driver and the RequestProvider and once by Aravis' own pop/push loop on the
// same camera, in alternating rounds of one run. Each round reports frames per second, incomplete
// frames and this process's CPU time per frame (every thread: Aravis' stream thread, the driver's
// and the provider's), and Aravis' receiving thread's share of it. At the end, for each frame
// format: the provider's median CPU per frame as a ratio to the loop's, and the medians of the
// receiving thread and of every other thread apart. Goal: ratio at most 1.1, with no more
// incomplete frames. The provider's cost is mostly per frame, not per byte: small frames at a high
// rate show it most. With two processors or more the camera has one to itself and this process
// another, so that neither side's threads are scheduled around the other's and the rounds compare
// like with like.
#include <arv.h>
#include <benchmark/benchmark.h>
#include <sched.h>
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "acquire/DeviceComponentLocator.h"
#include "acquire/DeviceManager.h"
#include "acquire/FunctionInterface.h"
#include "acquire/Property.h"
#include "acquire/Request.h"
#include "acquire/helper/RequestProvider.h"
#include "tests/support/ChildProcess.h"

namespace {

namespace acquire = zqPALVIX::acquire;
using Clock = std::chrono::steady_clock;
using varnholt::testing::ChildProcess;

constexpr const char* kSerial = "BENCH01";

struct Format {
  int width;
  int height;
  double framesPerSecond;  // asked for; the fake camera may send fewer
  const char* name;
};
constexpr Format kFormats[] = {{640, 480, 250, "640x480"}, {1920, 1080, 60, "1920x1080"}};
constexpr int kFormatCount = static_cast<int>(std::size(kFormats));
constexpr auto kMeasured = std::chrono::seconds(2);
constexpr int kWarmUpFrames = 5;
// Many short rounds: the machine's load changes less within a pair of them.
constexpr int kRounds = 8;

// This process's CPU seconds and context switches (each one a thread put to sleep or preempted),
// and the CPU seconds of each of Aravis' receiving threads by thread id.
struct Usage {
  double cpuSeconds = 0;
  long switches = 0;
  std::map<std::string, double> receivingSeconds;
};

// Aravis names its GigE Vision stream threads so; every other thread is the consumer's side.
constexpr const char* kReceivingThread = "arv_gv_stream";

std::map<std::string, double> receivingThreadSeconds() {
  std::map<std::string, double> seconds;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream comm(task.path() / "comm");
    std::string name;
    std::getline(comm, name);
    if (name != kReceivingThread) continue;
    std::ifstream schedstat(task.path() / "schedstat");
    double runNs = 0;
    if (schedstat >> runNs) seconds[task.path().filename()] = runNs / 1e9;
  }
  return seconds;
}

Usage usage() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return {usage.ru_utime.tv_sec + usage.ru_stime.tv_sec +
              (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6,
          usage.ru_nvcsw + usage.ru_nivcsw, receivingThreadSeconds()};
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const size_t middle = values.size() / 2;
  return values.size() % 2 == 1 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

struct Totals {
  // One per round: the whole process, Aravis' receiving thread and every other thread.
  std::vector<double> cpuPerFrame_us;
  std::vector<double> receivingPerFrame_us;
  std::vector<double> otherPerFrame_us;
  double incomplete = 0;
};
Totals providerTotals[kFormatCount], loopTotals[kFormatCount];

// Frames, incomplete ones, CPU seconds and context switches between start() and stop().
class Measurement {
 public:
  void start() {
    frames_ = 0;
    incomplete_ = 0;
    start_ = usage();
    wall_ = Clock::now();
  }
  void stop() {
    const Usage end = usage();
    cpu_ = end.cpuSeconds - start_.cpuSeconds;
    switches_ = end.switches - start_.switches;
    receiving_ = 0;
    for (const auto& [thread, seconds] : end.receivingSeconds) {
      const auto before = start_.receivingSeconds.find(thread);
      receiving_ += seconds - (before != start_.receivingSeconds.end() ? before->second : 0);
    }
    seconds_ = std::chrono::duration<double>(Clock::now() - wall_).count();
  }
  void frame(bool complete) {
    frames_.fetch_add(1, std::memory_order_relaxed);
    if (!complete) incomplete_.fetch_add(1, std::memory_order_relaxed);
  }
  int64_t frames() const { return frames_; }
  void report(benchmark::State& state, Totals& totals) const {
    const double frames = static_cast<double>(frames_);
    state.counters["fps"] = frames / seconds_;
    state.counters["incomplete"] = static_cast<double>(incomplete_);
    totals.incomplete += static_cast<double>(incomplete_);
    if (frames_ == 0) {
      state.SkipWithError("no frames arrived");
      return;
    }
    const double cpuPerFrame_us = cpu_ / frames * 1e6;
    state.counters["cpu_us_per_frame"] = cpuPerFrame_us;
    state.counters["switches_per_frame"] = static_cast<double>(switches_) / frames;
    const double receivingPerFrame_us = receiving_ / frames * 1e6;
    state.counters["receiving_us_per_frame"] = receivingPerFrame_us;
    totals.cpuPerFrame_us.push_back(cpuPerFrame_us);
    totals.receivingPerFrame_us.push_back(receivingPerFrame_us);
    totals.otherPerFrame_us.push_back(cpuPerFrame_us - receivingPerFrame_us);
  }

 private:
  std::atomic<int64_t> frames_{0};
  std::atomic<int64_t> incomplete_{0};
  Usage start_;
  double cpu_ = 0;
  long switches_ = 0;
  double receiving_ = 0;
  double seconds_ = 0;
  Clock::time_point wall_;
};

Measurement* current = nullptr;  // the provider's callback counts into it
std::atomic<int64_t> warmUp{0};

void onRequest(std::shared_ptr<acquire::Request> request, void*) {
  const bool complete = request->Result.read() == acquire::TRequestResult::Ok;
  if (warmUp.fetch_add(1) < kWarmUpFrames) return;
  current->frame(complete);
}

void waitUntil(const std::function<bool()>& done, std::chrono::seconds limit) {
  const auto deadline = Clock::now() + limit;
  while (!done() && Clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

bool openWithin(acquire::Device& device, std::chrono::seconds limit, benchmark::State& state) {
  const auto deadline = Clock::now() + limit;
  while (true) {
    try {
      device.open();
      return true;
    } catch (const std::exception& error) {
      if (Clock::now() >= deadline) {
        state.SkipWithError(error.what());
        return false;
      }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
}

void providerRound(benchmark::State& state, const Format& format, Totals& totals);

// A failing driver call ends the round with its message instead of the program.
void BM_RequestProvider(benchmark::State& state, int format) {
  try {
    providerRound(state, kFormats[format], providerTotals[format]);
  } catch (const std::exception& error) {
    state.SkipWithError(error.what());
  }
}

void providerRound(benchmark::State& state, const Format& format, Totals& totals) {
  for (auto _ : state) {
    acquire::DeviceManager manager;
    acquire::Device* device = manager.getDeviceBySerial(kSerial, 0, '*');
    if (device == nullptr) {
      state.SkipWithError("the fake camera is not listed");
      return;
    }
    // Aravis' loop of the round before may still hold the camera's control for a moment.
    if (!openWithin(*device, std::chrono::seconds(10), state)) return;
    acquire::DeviceComponentLocator locator(device, acquire::TDriverListType::Setting, "Base");
    locator.bindSearchBase(locator.searchBase(), "Camera/GenICam");
    const std::pair<const char*, std::string> settings[] = {
        {"PixelFormat", "Mono8"},
        {"Width", std::to_string(format.width)},
        {"Height", std::to_string(format.height)},
        {"AcquisitionFrameRate", std::to_string(format.framesPerSecond)}};
    for (const auto& [name, value] : settings) {
      acquire::Property property;
      if (!locator.bindByName(property, name)) {
        state.SkipWithError(name);
        return;
      }
      property.writeS(value);
    }
    Measurement measurement;
    current = &measurement;
    warmUp = 0;
    acquire::helper::RequestProvider provider(device);
    provider.acquisitionStart(onRequest, nullptr);
    waitUntil([] { return warmUp >= kWarmUpFrames; }, std::chrono::seconds(10));
    measurement.start();
    std::this_thread::sleep_for(kMeasured);
    measurement.stop();
    provider.acquisitionStop();
    measurement.report(state, totals);
  }
}

// Aravis' own loop with the driver's stream settings: as many buffers as the driver has
// requests, the same socket buffer.
void BM_AravisLoop(benchmark::State& state, int formatIndex) {
  const Format& format = kFormats[formatIndex];
  for (auto _ : state) {
    GError* error = nullptr;
    ArvCamera* camera = arv_camera_new("127.0.0.1", &error);
    if (camera == nullptr) {
      state.SkipWithError(error != nullptr ? error->message : "no camera");
      g_clear_error(&error);
      return;
    }
    arv_camera_set_string(camera, "PixelFormat", "Mono8", &error);
    if (error == nullptr) arv_camera_set_region(camera, 0, 0, format.width, format.height, &error);
    if (error == nullptr) arv_camera_set_frame_rate(camera, format.framesPerSecond, &error);
    const size_t payload = error == nullptr ? arv_camera_get_payload(camera, &error) : 0;
    ArvStream* stream =
        error == nullptr ? arv_camera_create_stream(camera, nullptr, nullptr, &error) : nullptr;
    if (stream == nullptr) {
      state.SkipWithError(error != nullptr ? error->message : "no stream");
      g_clear_error(&error);
      g_object_unref(camera);
      return;
    }
    g_object_set(stream, "socket-buffer", ARV_GV_STREAM_SOCKET_BUFFER_FIXED, "socket-buffer-size",
                 32 << 20, nullptr);
    const int buffers = static_cast<int>(state.range(0));
    std::vector<std::unique_ptr<char[]>> memory;
    for (int i = 0; i < buffers; ++i) {
      memory.emplace_back(new char[payload]);
      arv_stream_push_buffer(stream,
                             arv_buffer_new_full(payload, memory.back().get(), nullptr, nullptr));
    }
    arv_camera_start_acquisition(camera, &error);
    g_clear_error(&error);
    Measurement measurement;
    int seen = 0;
    bool measuring = false;
    Clock::time_point end = Clock::now() + std::chrono::seconds(20);
    while (Clock::now() < end) {
      ArvBuffer* buffer = arv_stream_timeout_pop_buffer(stream, 200000);
      if (buffer == nullptr) continue;
      const bool complete = arv_buffer_get_status(buffer) == ARV_BUFFER_STATUS_SUCCESS;
      arv_stream_push_buffer(stream, buffer);
      if (++seen <= kWarmUpFrames) continue;
      if (!measuring) {
        measuring = true;
        measurement.start();
        end = Clock::now() + kMeasured;
      }
      measurement.frame(complete);
    }
    measurement.stop();
    arv_camera_stop_acquisition(camera, &error);
    g_clear_error(&error);
    g_object_unref(stream);
    g_object_unref(camera);
    measurement.report(state, loopTotals[formatIndex]);
  }
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  // This process looks for the camera; its device locks and kept settings are its own.
  unsetenv("ZQ_SKIP_REAL_CAMERAS");
  char folder[] = "/tmp/aravisCapture-bench-XXXXXX";
  if (mkdtemp(folder) == nullptr) return 1;
  setenv("ZQ_DEVICE_LOCK_DIR", folder, 1);
  setenv("ZQ_DEVICE_STATE_DIR", (std::string(folder) + "/state").c_str(), 1);

  cpu_set_t cameraProcessor, receivingProcessor;
  CPU_ZERO(&cameraProcessor);
  CPU_ZERO(&receivingProcessor);
  CPU_SET(1, &cameraProcessor);
  CPU_SET(0, &receivingProcessor);
  const bool separate = std::thread::hardware_concurrency() >= 2 &&
                        sched_setaffinity(0, sizeof cameraProcessor, &cameraProcessor) == 0;
  // The server and its threads inherit the processor; this process moves to the other one.
  ChildProcess server(FAKE_CAMERA_SERVER, ChildProcess::Options{{kSerial}, {}, {}, false});
  if (separate) sched_setaffinity(0, sizeof receivingProcessor, &receivingProcessor);
  if (!server.readUntil("READY\n", Clock::now() + std::chrono::seconds(10))) {
    std::fprintf(stderr, "aravisCapture_bench: the fake camera server did not start\n");
    return 1;
  }
  int requests = 0;
  {
    acquire::DeviceManager manager;
    acquire::Device* device = manager.getDeviceBySerial(kSerial, 0, '*');
    if (device == nullptr) {
      std::fprintf(stderr, "aravisCapture_bench: the fake camera %s is not listed\n", kSerial);
      return 1;
    }
    device->open();
    requests = acquire::FunctionInterface(device).requestCount();
  }
  for (int format = 0; format < kFormatCount; ++format) {
    const Format& f = kFormats[format];
    for (int round = 1; round <= kRounds; ++round) {
      const std::string suffix = "/" + std::string(f.name) + "/round:" + std::to_string(round);
      benchmark::RegisterBenchmark(("RequestProvider" + suffix).c_str(), BM_RequestProvider, format)
          ->Iterations(1)
          ->Unit(benchmark::kMillisecond);
      benchmark::RegisterBenchmark(("AravisLoop" + suffix).c_str(), BM_AravisLoop, format)
          ->Arg(requests)
          ->Iterations(1)
          ->Unit(benchmark::kMillisecond);
    }
  }
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  for (int format = 0; format < kFormatCount; ++format) {
    const Totals& provider = providerTotals[format];
    const Totals& loop = loopTotals[format];
    if (provider.cpuPerFrame_us.empty() || loop.cpuPerFrame_us.empty()) continue;
    const double providerAll = median(provider.cpuPerFrame_us);
    const double loopAll = median(loop.cpuPerFrame_us);
    std::printf(
        "%s Mono8 at %.0f fps, CPU per frame, median of %zu rounds: provider %.1f us, Aravis' "
        "loop %.1f us, ratio %.2f (goal <= 1.10); of which Aravis' receiving thread: provider "
        "%.1f us, loop %.1f us; every other thread: provider %.1f us, loop %.1f us; incomplete "
        "frames: provider %.0f, Aravis' loop %.0f; camera on a processor of its own: %s\n",
        kFormats[format].name, kFormats[format].framesPerSecond, provider.cpuPerFrame_us.size(),
        providerAll, loopAll, providerAll / loopAll, median(provider.receivingPerFrame_us),
        median(loop.receivingPerFrame_us), median(provider.otherPerFrame_us),
        median(loop.otherPerFrame_us), provider.incomplete, loop.incomplete,
        separate ? "yes" : "no");
  }
  server.closeInput();
  server.wait(Clock::now() + std::chrono::seconds(10));
  std::filesystem::remove_all(folder);
  return 0;
}
