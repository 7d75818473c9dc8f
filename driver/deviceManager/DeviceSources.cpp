// The camera kinds the driver offers at every managerInit, wired together
// here, above the core that runs them. Which kinds there are is chosen when
// building: the virtual cameras always, real cameras with ZQ_WITH_ARAVIS.
#include <cstdio>

#ifdef ZQ_WITH_ARAVIS
#include "cameras/aravis/AravisCameras.h"
#endif
#include "cameras/virtual/RecordedCamera.h"
#include "cameras/virtual/VirtualCamera.h"
#include "core/DeviceRegistry.h"
#include "core/PrintableText.h"
#include "testcontrol/TestDevices.h"

namespace zq {

void wireDeviceSources(DeviceRegistry& registry, ZQHandle manager) {
  if (!registerConfiguredCameras(registry, manager)) {
    for (std::unique_ptr<Camera>& camera : builtInCameras()) {
      registerCamera(registry, manager, std::move(camera));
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
}

}  // namespace zq
