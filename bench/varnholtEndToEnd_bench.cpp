// varnholt end to end against its limit, in the same run: the program captures QD000001 (1280x960
// Mono8 GenDC) or QD000002 (BayerRG8 1280x960 and three more parts) unthrottled and prints every
// container into a pipe this benchmark drains, against the request provider delivering the same
// camera's requests to an empty callback.
// The third limit is the printing: a child process writes one container's lines, as varnholt
// printed them, one write per line (the flush each line must have) into a pipe drained the same
// way. The three alternate a few times, so that all see the same load on a shared machine.
// Counters: containers_per_s (varnholt), provider_requests_per_s, writer_containers_per_s,
// ratio_to_provider, ratio_to_writer and ratio_to_both (against the two costs added up: a
// container's time in the provider plus its time in the writer; goal at least 0.8).
// BM_RequestCallback does the same in this process with varnholt's request callback, standard
// output on /dev/null, and counts the allocations the callback adds per request.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <new>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "acquire/Collections.h"
#include "acquire/DeviceManager.h"
#include "acquire/TransportLayerFeatures.h"
#include "acquire/helper/RequestProvider.h"
#include "app/CaptureContext.h"
#include "tests/support/ChildProcess.h"

namespace {

std::atomic<int64_t> allocations{0};

}  // namespace

// A replacement pair of the global allocation functions, which GCC takes for a mismatch.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(std::size_t size) {
  allocations.fetch_add(1, std::memory_order_relaxed);
  if (void* block = std::malloc(size == 0 ? 1 : size)) return block;
  throw std::bad_alloc();
}
void operator delete(void* block) noexcept { std::free(block); }
void operator delete(void* block, std::size_t) noexcept { std::free(block); }
#pragma GCC diagnostic pop

namespace {

using namespace zqPALVIX::acquire;
using varnholt::testing::ChildProcess;
using Clock = ChildProcess::Clock;

constexpr auto kPhase = std::chrono::seconds(2);
constexpr int kRounds = 3;
constexpr auto kStartLimit = std::chrono::seconds(20);
constexpr auto kEndLimit = std::chrono::seconds(20);
const std::string kReportStart = "A GenDC Container has been captured!";
const std::string kCaptureStarted = "Press [ENTER] to stop the acquisition thread";

double secondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

void countRequest(std::shared_ptr<Request>, void* counter) {
  static_cast<std::atomic<int64_t>*>(counter)->fetch_add(1, std::memory_order_relaxed);
}

// The cameras compared, with the number varnholt lists each under.
struct Camera {
  const char* serial;
  const char* listAnswer;
};
constexpr Camera kCameras[] = {{"QD000001", "0\n"}, {"QD000002", "1\n"}};

// The camera opened and prepared as varnholt prepares it when the camera is picked from its list.
Device& preparedCamera(DeviceManager& manager, const Camera& camera) {
  Device* device = manager.getDeviceBySerial(camera.serial);
  if (device == nullptr) throw std::runtime_error(std::string("no ") + camera.serial);
  device->InterfaceLayout.write(TDeviceInterfaceLayout::GenICam);
  device->AcquisitionStartStopBehaviour.write(
      TAcquisitionStartStopBehaviour::ApplicationControlled);
  device->open();
  TransportLayerFeatures(device, "Base").GenDCStreamingMode.writeS("On");
  SystemSettings(device).GenDCParserEnable.write(TBoolean::False);
  return *device;
}

struct Phase {
  double requestsPerSecond = 0.0;
  double allocationsPerRequest = 0.0;
};

// One phase of the provider delivering the camera's requests to `callback`, which counts them in
// `delivered`.
Phase deliverFor(Device& device, helper::RequestCallback callback, void* callbackData,
                 const std::atomic<int64_t>& delivered) {
  helper::RequestProvider provider(&device);
  provider.acquisitionStart(callback, callbackData);
  std::this_thread::sleep_for(std::chrono::milliseconds(200));  // buffers touched, queue cycling
  const int64_t first = delivered.load();
  const int64_t allocationsBefore = allocations.load();
  const auto start = Clock::now();
  std::this_thread::sleep_for(kPhase);
  const auto requests = static_cast<double>(delivered.load() - first);
  Phase phase{requests / secondsSince(start),
              static_cast<double>(allocations.load() - allocationsBefore) / requests};
  provider.acquisitionStop();
  return phase;
}

// Requests per second the camera delivers to an empty callback.
double providerRequestsPerSecond(const Camera& camera) {
  DeviceManager manager;
  std::atomic<int64_t> delivered{0};
  return deliverFor(preparedCamera(manager, camera), countRequest, &delivered, delivered)
      .requestsPerSecond;
}

// Counts a marker in a byte stream that arrives in pieces of any size.
class MarkerCounter {
 public:
  explicit MarkerCounter(std::string marker) : marker_(std::move(marker)) {}

  // Returns how many markers end in `piece`.
  int64_t feed(const char* piece, size_t size) {
    window_.append(piece, size);
    int64_t found = 0;
    for (size_t at = window_.find(marker_); at != std::string::npos;
         at = window_.find(marker_, at + marker_.size())) {
      ++found;
    }
    const size_t keep = std::min(window_.size(), marker_.size() - 1);
    window_.erase(0, window_.size() - keep);
    return found;
  }

 private:
  std::string marker_;
  std::string window_;
};

// The directory of this benchmark, where varnholt is built too.
std::string binaryDirectory() {
  char path[4096];
  const ssize_t size = readlink("/proc/self/exe", path, sizeof path - 1);
  if (size <= 0) return ".";
  const std::string self(path, static_cast<size_t>(size));
  return self.substr(0, self.rfind('/'));
}

// Containers per second varnholt prints while capturing the camera, picked from its list; `lines`
// gets what it printed for one container.
double varnholtContainersPerSecond(const Camera& camera, std::string& lines) {
  ChildProcess varnholt(binaryDirectory() + "/varnholt", {});
  if (!varnholt.write(camera.listAnswer))
    throw std::runtime_error("varnholt no longer reads its input");
  if (!varnholt.readUntil(kCaptureStarted, Clock::now() + kStartLimit)) {
    throw std::runtime_error(varnholt.outputsOpen() ? "varnholt never captured"
                                                    : "varnholt ended before capturing");
  }
  varnholt.takeOutput();
  MarkerCounter reports(kReportStart);
  std::string printed;
  const auto start = Clock::now();
  int64_t containers = 0;
  while (Clock::now() - start < kPhase && varnholt.read(std::chrono::milliseconds(100))) {
    const std::string piece = varnholt.takeOutput();
    containers += reports.feed(piece.data(), piece.size());
    if (printed.size() < (1 << 20)) printed += piece;
  }
  const size_t first = printed.find(kReportStart);
  const size_t second = printed.find(kReportStart, first + 1);
  if (second == std::string::npos) throw std::runtime_error("varnholt printed no whole container");
  lines = printed.substr(first, second - first);
  const double rate = static_cast<double>(containers) / secondsSince(start);
  if (!varnholt.write("\n")) throw std::runtime_error("varnholt no longer reads its input");
  const auto stopped = Clock::now();
  if (!varnholt.readToEnd(stopped + kEndLimit)) throw std::runtime_error("varnholt did not end");
  if (varnholt.wait(stopped + kEndLimit).code != 0) {
    throw std::runtime_error("varnholt did not end in order");
  }
  return rate;
}

// Containers per second a child process writes `lines` into a pipe, one write per line, while
// this process drains it.
double writerContainersPerSecond(const std::string& lines) {
  std::vector<std::string> split;
  for (size_t at = 0; at < lines.size();) {
    const size_t end = std::min(lines.find('\n', at), lines.size() - 1) + 1;
    split.push_back(lines.substr(at, end - at));
    at = end;
  }
  int pipeEnds[2];
  if (pipe2(pipeEnds, O_CLOEXEC) != 0) throw std::runtime_error("no pipe");
  const pid_t writer = fork();
  if (writer < 0) throw std::runtime_error("no writer process");
  if (writer == 0) {
    close(pipeEnds[0]);
    signal(SIGPIPE, SIG_IGN);
    for (;;) {
      for (const std::string& line : split) {
        if (write(pipeEnds[1], line.data(), line.size()) < 0) _exit(0);
      }
    }
  }
  close(pipeEnds[1]);
  MarkerCounter reports(kReportStart);
  std::vector<char> piece(1 << 16);
  int64_t containers = 0;
  pollfd readable{pipeEnds[0], POLLIN, 0};
  const auto start = Clock::now();
  while (Clock::now() - start < kPhase && poll(&readable, 1, 100) >= 0) {
    const ssize_t size = read(pipeEnds[0], piece.data(), piece.size());
    if (size <= 0) break;
    containers += reports.feed(piece.data(), static_cast<size_t>(size));
  }
  const double rate = static_cast<double>(containers) / secondsSince(start);
  close(pipeEnds[0]);
  waitpid(writer, nullptr, 0);
  return rate;
}

// Unthrottled headless cameras, no real ones, and kept settings in a folder of this process,
// removed when it ends: the layout and start/stop switches stay out of the user's settings.
class BenchmarkEnvironment {
 public:
  BenchmarkEnvironment() {
    setenv("ZQ_VIRTUAL_FRAME_RATE", "0", 1);
    setenv("ZQ_DISPLAY_NO_WINDOW", "1", 1);
    setenv("ZQ_SKIP_REAL_CAMERAS", "1", 1);
    if (mkdtemp(stateDirectory_) == nullptr) throw std::runtime_error("no folder for the settings");
    setenv("ZQ_DEVICE_STATE_DIR", stateDirectory_, 1);
  }
  ~BenchmarkEnvironment() { std::filesystem::remove_all(stateDirectory_); }
  BenchmarkEnvironment(const BenchmarkEnvironment&) = delete;
  BenchmarkEnvironment& operator=(const BenchmarkEnvironment&) = delete;

 private:
  char stateDirectory_[40] = "/tmp/varnholt-bench-state.XXXXXX";
};

// Set up before the first driver call of the process, which reads the environment.
void useBenchmarkEnvironment() { static const BenchmarkEnvironment environment; }

void BM_VarnholtEndToEnd(benchmark::State& state) {
  const Camera& camera = kCameras[state.range(0)];
  state.SetLabel(camera.serial);
  for (auto _ : state) {
    try {
      useBenchmarkEnvironment();
      double provider = 0.0;
      double containers = 0.0;
      double writer = 0.0;
      std::string lines;
      for (int round = 0; round < kRounds; ++round) {
        provider += providerRequestsPerSecond(camera) / kRounds;
        containers += varnholtContainersPerSecond(camera, lines) / kRounds;
        writer += writerContainersPerSecond(lines) / kRounds;
      }
      state.counters["provider_requests_per_s"] = provider;
      state.counters["containers_per_s"] = containers;
      state.counters["writer_containers_per_s"] = writer;
      state.counters["ratio_to_provider"] = containers / provider;
      state.counters["ratio_to_writer"] = containers / writer;
      state.counters["ratio_to_both"] = containers * (1 / provider + 1 / writer);
    } catch (const std::exception& error) {
      state.SkipWithError(error.what());
      return;
    }
  }
}
BENCHMARK(BM_VarnholtEndToEnd)->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kSecond);

// Standard output on /dev/null while it lives.
class QuietStandardOutput {
 public:
  QuietStandardOutput() : saved_(dup(STDOUT_FILENO)) {
    std::fflush(stdout);
    const int devNull = open("/dev/null", O_WRONLY | O_CLOEXEC);
    dup2(devNull, STDOUT_FILENO);
    close(devNull);
  }
  ~QuietStandardOutput() {
    std::fflush(stdout);
    dup2(saved_, STDOUT_FILENO);
    close(saved_);
  }
  QuietStandardOutput(const QuietStandardOutput&) = delete;
  QuietStandardOutput& operator=(const QuietStandardOutput&) = delete;

 private:
  int saved_;
};

struct CountedCallback {
  CaptureContext* context;  // null: the empty callback
  std::atomic<int64_t> delivered{0};
};

void countedCallback(std::shared_ptr<Request> request, void* callbackData) {
  auto& counted = *static_cast<CountedCallback*>(callbackData);
  if (counted.context != nullptr) onRequestReady(std::move(request), counted.context);
  counted.delivered.fetch_add(1, std::memory_order_relaxed);
}

Phase callbackPhase(Device& device, CaptureContext* context) {
  CountedCallback counted{context};
  return deliverFor(device, countedCallback, &counted, counted.delivered);
}

void BM_RequestCallback(benchmark::State& state) {
  for (auto _ : state) {
    try {
      useBenchmarkEnvironment();
      DeviceManager manager;
      Device& device = preparedCamera(manager, kCameras[0]);
      CaptureContext context(device);
      Phase provider;
      Phase callback;
      for (int round = 0; round < kRounds; ++round) {
        const Phase empty = callbackPhase(device, nullptr);
        QuietStandardOutput quiet;
        const Phase printing = callbackPhase(device, &context);
        provider.requestsPerSecond += empty.requestsPerSecond / kRounds;
        provider.allocationsPerRequest += empty.allocationsPerRequest / kRounds;
        callback.requestsPerSecond += printing.requestsPerSecond / kRounds;
        callback.allocationsPerRequest += printing.allocationsPerRequest / kRounds;
      }
      state.counters["provider_requests_per_s"] = provider.requestsPerSecond;
      state.counters["callback_requests_per_s"] = callback.requestsPerSecond;
      state.counters["ratio_to_provider"] = callback.requestsPerSecond / provider.requestsPerSecond;
      state.counters["callback_allocations_per_request"] =
          callback.allocationsPerRequest - provider.allocationsPerRequest;
    } catch (const std::exception& error) {
      state.SkipWithError(error.what());
      return;
    }
  }
}
BENCHMARK(BM_RequestCallback)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
