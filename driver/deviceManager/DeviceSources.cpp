// The camera kinds the driver offers at every managerInit, wired together
// here, above the core that runs them. Which kinds there are is chosen when
// building: the virtual cameras always, real cameras with ZQ_WITH_ARAVIS.
#include "DeviceSources.h"

#include <atomic>
#include <cstdio>

#ifdef ZQ_WITH_ARAVIS
#include "cameras/aravis/AravisCameras.h"
#endif
#include "cameras/virtual/RecordedCamera.h"
#include "cameras/virtual/VirtualCamera.h"
#include "core/PrintableText.h"
#include "device/DeviceModel.h"

namespace zq {
namespace {

// Constant-initialised: set by test control before or after static construction.
std::atomic<DeviceWiring*> wiring{nullptr};

void registerCamera(DeviceRegistry& registry, ZQHandle manager, std::unique_ptr<Camera> camera) {
  registry.registerDevice(std::make_shared<DeviceModel>(manager, std::move(camera)));
}

}  // namespace

void setDeviceWiring(DeviceWiring* next) { wiring.store(next, std::memory_order_release); }

void wireDeviceSources(DeviceRegistry& registry, ZQHandle manager) {
  DeviceWiring* const testWiring = wiring.load(std::memory_order_acquire);
  if (testWiring == nullptr || !testWiring->registerConfigured(registry, manager)) {
    for (std::unique_ptr<Camera>& camera : builtInCameras()) {
      registerCamera(registry, manager,
                     testWiring ? testWiring->builtIn(std::move(camera)) : std::move(camera));
    }
  }
  if (std::unique_ptr<Camera> recorded = recordedCameraFromEnvironment()) {
    registerCamera(registry, manager, std::move(recorded));
  }
#ifdef ZQ_WITH_ARAVIS
  for (std::unique_ptr<Camera>& camera : aravisCameras()) {
    const std::string serial = camera->description().serial;
    if (registry.bySerial(serial)) {
      std::fprintf(stderr,
                   "zqDeviceManager: a second device with the serial number %s is left out\n",
                   printable(serial).c_str());
      continue;
    }
    registerCamera(registry, manager, std::move(camera));
  }
#endif
  if (testWiring != nullptr) testWiring->registerAdded(registry, manager);
}

}  // namespace zq
