// Frames of the simulated USB3 Vision camera (the libusb stand-in of tests/driver/usb3vision,
// this program's libusb-1.0.so.0), 1920x1080 at 100 frames/s, received once through the driver
// and the RequestProvider and once by Aravis' own pop/push loop on the same camera, in
// alternating rounds of one run. Each round reports frames, incomplete frames and this process's
// CPU time per frame without the camera's own (the stand-in's device thread makes the frames and
// copies them into the host's transfers, as a device would). At the end: the provider's median
// CPU per frame as a ratio to the loop's (goal at most 1.1), and the camera's median apart. The
// payload is GenDC when the driver receives GenDC from the camera, the plain image otherwise.
#include <arv.h>
#include <dlfcn.h>
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "acquire/Collections.h"
#include "acquire/DeviceComponentLocator.h"
#include "acquire/DeviceManager.h"
#include "acquire/Property.h"
#include "acquire/Request.h"
#include "acquire/helper/RequestProvider.h"

namespace {

namespace acquire = zqPALVIX::acquire;
using Clock = std::chrono::steady_clock;

constexpr const char* kSerial = "VU000001";
constexpr auto kMeasured = std::chrono::seconds(3);
constexpr int kRounds = 6;
constexpr int kLoopBuffers = 8;
constexpr int32_t kPayloadGenDC = 11;

double processCpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec +
         (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// Voluntary and forced context switches of all threads, the camera's included.
long processSwitches() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_nvcsw + usage.ru_nivcsw;
}

// The stand-in's device thread, in seconds; null when another libusb was loaded.
using CameraCpu = uint64_t (*)();
CameraCpu cameraCpu() {
  return reinterpret_cast<CameraCpu>(dlsym(RTLD_DEFAULT, "varnholt_usb_standin_cpu_ns"));
}

struct Round {
  long frames = 0;
  long incomplete = 0;
  double cpuPerFrame_us = 0;
  double cameraPerFrame_us = 0;
  double switchesPerFrame = 0;
};

// CPU of the measured span, the camera's taken apart.
class Meter {
 public:
  Meter() : cpu_(processCpuSeconds()), camera_(cameraCpu()()), switches_(processSwitches()) {}
  void finish(Round& round) const {
    const double camera = (cameraCpu()() - camera_) / 1e9;
    const double all = processCpuSeconds() - cpu_;
    const long switches = processSwitches() - switches_;
    if (round.frames == 0) return;
    round.cpuPerFrame_us = (all - camera) / round.frames * 1e6;
    round.cameraPerFrame_us = camera / round.frames * 1e6;
    round.switchesPerFrame = static_cast<double>(switches) / round.frames;
  }

 private:
  double cpu_;
  uint64_t camera_;
  long switches_;
};

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const size_t n = values.size();
  return n == 0 ? 0 : n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

struct Counts {
  std::atomic<long> frames{0};
  std::atomic<long> incomplete{0};
  std::atomic<long> genDC{0};
};

void countRequest(std::shared_ptr<acquire::Request> request, void* data) {
  auto& counts = *static_cast<Counts*>(data);
  if (request->Result.read() == acquire::TRequestResult::Ok) {
    ++counts.frames;
    if (static_cast<int32_t>(request->PayloadType.read()) == kPayloadGenDC) ++counts.genDC;
  } else {
    ++counts.incomplete;
  }
}

// One round through the driver; `genDC` switches GenDC streaming on. Also says whether the
// frames were GenDC.
Round providerRound(bool genDC, bool* gotGenDC) {
  acquire::DeviceManager manager;
  acquire::Device* device = manager.getDeviceBySerial(kSerial, 0, '*');
  if (device == nullptr) throw std::runtime_error("the simulated camera is not listed");
  device->open();
  acquire::DeviceComponentLocator locator(device, acquire::TDriverListType::Setting, "Base");
  locator.bindSearchBase(locator.searchBase(), "Camera/GenICam");
  const std::pair<const char*, const char*> settings[] = {
      {"Width", "1920"},
      {"Height", "1080"},
      {"AcquisitionFrameRate", "100"},
      {"GenDCStreamingMode", genDC ? "On" : "Off"}};
  for (const auto& [name, value] : settings) {
    acquire::Property property;
    if (!locator.bindByName(property, name)) throw std::runtime_error(name);
    property.writeS(value);
  }
  // As varnholt has it: the requests hold the containers as received.
  acquire::SystemSettings(device).GenDCParserEnable.write(acquire::TBoolean::False);
  Counts counts;
  acquire::helper::RequestProvider provider(device);
  provider.acquisitionStart(countRequest, &counts);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));  // the stream settles
  const long before = counts.frames;
  const long incompleteBefore = counts.incomplete;
  const Meter meter;
  std::this_thread::sleep_for(kMeasured);
  Round round;
  round.frames = counts.frames - before;
  round.incomplete = counts.incomplete - incompleteBefore;
  meter.finish(round);
  provider.acquisitionStop();
  if (gotGenDC == nullptr) return round;
  *gotGenDC = counts.genDC > 0;
  // The next opening sizes its stream for the camera as it is left: as the rounds run it.
  acquire::Property mode;
  if (locator.bindByName(mode, "GenDCStreamingMode")) mode.writeS(*gotGenDC ? "On" : "Off");
  return round;
}

// One round of Aravis' own loop on the camera, as the previous round left it.
Round loopRound() {
  arv_update_device_list();
  std::string id;
  for (unsigned int i = 0; i < arv_get_n_devices(); ++i) {
    if (arv_get_device_serial_nbr(i) != nullptr &&
        std::string(arv_get_device_serial_nbr(i)) == kSerial) {
      id = arv_get_device_id(i);
    }
  }
  GError* error = nullptr;
  ArvCamera* camera = arv_camera_new(id.c_str(), &error);
  if (camera == nullptr) throw std::runtime_error("Aravis cannot open the simulated camera");
  ArvStream* stream = arv_camera_create_stream(camera, nullptr, nullptr, &error);
  if (stream == nullptr) throw std::runtime_error("no stream");
  const size_t payload = arv_camera_get_payload(camera, nullptr);
  for (int i = 0; i < kLoopBuffers; ++i) {
    arv_stream_push_buffer(stream, arv_buffer_new(payload, nullptr));
  }
  arv_camera_start_acquisition(camera, nullptr);
  Round round;
  auto pop = [&](Clock::time_point end, bool count) {
    while (Clock::now() < end) {
      ArvBuffer* buffer = arv_stream_timeout_pop_buffer(stream, 100000);
      if (buffer == nullptr) continue;
      if (count) {
        if (arv_buffer_get_status(buffer) == ARV_BUFFER_STATUS_SUCCESS) {
          ++round.frames;
        } else {
          ++round.incomplete;
        }
      }
      arv_stream_push_buffer(stream, buffer);
    }
  };
  pop(Clock::now() + std::chrono::milliseconds(300), false);
  const Meter meter;
  pop(Clock::now() + kMeasured, true);
  meter.finish(round);
  arv_camera_stop_acquisition(camera, nullptr);
  g_object_unref(stream);
  g_object_unref(camera);
  return round;
}

void report(const char* side, int nr, const Round& round) {
  std::printf(
      "round %d %-8s %5ld frames, %ld incomplete, CPU %.1f us/frame, camera %.1f us/frame, "
      "%.1f context switches/frame\n",
      nr, side, round.frames, round.incomplete, round.cpuPerFrame_us, round.cameraPerFrame_us,
      round.switchesPerFrame);
}

}  // namespace

int main() {
  if (cameraCpu() == nullptr) {
    std::fprintf(stderr, "the libusb-1.0 loaded is not the simulated camera's stand-in\n");
    return 1;
  }
  try {
    bool genDC = false;
    providerRound(true, &genDC);  // does the driver take GenDC from the camera?
    std::printf("%s 1920x1080 at 100 frames/s, %d alternating rounds of %lld s\n",
                genDC ? "GenDC" : "Plain images (the driver takes no GenDC from it yet):", kRounds,
                static_cast<long long>(kMeasured.count()));
    std::vector<double> provider, loop, cameraProvider, cameraLoop;
    long providerIncomplete = 0, loopIncomplete = 0;
    for (int nr = 0; nr < kRounds; ++nr) {
      const Round p = providerRound(genDC, nullptr);
      report("provider", nr, p);
      const Round l = loopRound();
      report("loop", nr, l);
      provider.push_back(p.cpuPerFrame_us);
      loop.push_back(l.cpuPerFrame_us);
      cameraProvider.push_back(p.cameraPerFrame_us);
      cameraLoop.push_back(l.cameraPerFrame_us);
      providerIncomplete += p.incomplete;
      loopIncomplete += l.incomplete;
    }
    std::printf(
        "CPU per frame, median of %d rounds: provider %.1f us, Aravis' loop %.1f us, ratio %.2f "
        "(goal <= 1.10); the camera's own: %.1f us / %.1f us; incomplete frames: provider %ld, "
        "loop %ld\n",
        kRounds, median(provider), median(loop), median(provider) / median(loop),
        median(cameraProvider), median(cameraLoop), providerIncomplete, loopIncomplete);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "usb3visionCapture_bench: %s\n", e.what());
    return 1;
  }
  return 0;
}
