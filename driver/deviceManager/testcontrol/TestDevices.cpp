#include "testcontrol/TestDevices.h"

#include <mutex>
#include <optional>
#include <stdexcept>

#include "cameras/virtual/RecordedFrames.h"
#include "cameras/virtual/VirtualCamera.h"
#include "core/ComponentStore.h"
#include "device/DeviceLock.h"
#include "device/DeviceModel.h"
#include "device/KeptSettings.h"
#include "testcontrol/Overrides.h"
#include "testcontrol/ShapingSource.h"
#include "zqDeviceManagerTestControl.h"

namespace zq {
namespace {

using zqtest::DeviceDescription;

struct Configuration {
  std::mutex mutex;
  std::optional<std::vector<DeviceDescription>> devices;  // none: the built-in set
};

Configuration& configuration() {
  static Configuration* state = new Configuration;
  return *state;
}

// The virtual camera a test describes, its overrides applied before its hooks run.
VirtualCameraSpec specOf(const DeviceDescription& description) {
  VirtualCameraSpec spec = description;
  spec.onCreated = [overrides = description.overrides,
                    hook = description.onCreated](ZQHandle component) {
    applyOverrides(component, overrides);
    if (hook) hook(component);
  };
  spec.onOpened = [overrides = description.overrides, hook = description.onOpened](ZQHandle root) {
    applyOverrides(root, overrides);
    if (hook) hook(root);
  };
  return spec;
}

std::unique_ptr<Camera> cameraOf(const DeviceDescription& description) {
  VirtualCameraSpec spec = specOf(description);
  if (!description.recordedContainers) return std::make_unique<VirtualCamera>(std::move(spec));
  return std::make_unique<VirtualCamera>(
      std::move(spec),
      [recorded = description.recordedContainers] { return heldRecordedFrames(recorded); });
}

std::shared_ptr<DeviceModel> registerDescribed(DeviceRegistry& registry, ZQHandle manager,
                                               const DeviceDescription& description) {
  auto model = std::make_shared<DeviceModel>(manager, shapeable(cameraOf(description)));
  model->setInUseElsewhere(description.inUseElsewhere);
  registry.registerDevice(model);
  return model;
}

}  // namespace

void registerCamera(DeviceRegistry& registry, ZQHandle manager, std::unique_ptr<Camera> camera) {
  registry.registerDevice(std::make_shared<DeviceModel>(manager, shapeable(std::move(camera))));
}

bool registerConfiguredCameras(DeviceRegistry& registry, ZQHandle manager) {
  std::optional<std::vector<zqtest::DeviceDescription>> devices;
  {
    std::lock_guard lock(configuration().mutex);
    devices = configuration().devices;
  }
  if (!devices) return false;
  // Built without the lock: the descriptions' hooks may call test control.
  for (const zqtest::DeviceDescription& description : *devices) {
    registerDescribed(registry, manager, description);
  }
  return true;
}

void resetTestDevices() {
  {
    std::lock_guard lock(configuration().mutex);
    configuration().devices.reset();
  }
  DeviceRegistry::instance().clearAddedSources();
  DeviceLock::usePrivateDirectory();
  // Tests never read or change the user's kept settings, nor each other's.
  KeptSettings::usePrivateDirectory();
}

}  // namespace zq

namespace zqtest {

std::vector<DeviceDescription> builtInDevices() {
  std::vector<DeviceDescription> devices;
  for (zq::VirtualCameraSpec& spec : zq::builtInVirtualCameras()) {
    DeviceDescription description;
    static_cast<zq::VirtualCameraSpec&>(description) = std::move(spec);
    description.keepsSettings = false;
    devices.push_back(std::move(description));
  }
  return devices;
}

void configureDevices(std::vector<DeviceDescription> devices) {
  std::lock_guard lock(zq::configuration().mutex);
  zq::configuration().devices = std::move(devices);
}

ZQHandle addDevice(const DeviceDescription& device) {
  zq::DeviceRegistry& registry = zq::DeviceRegistry::instance();
  const ZQHandle manager = registry.manager();
  if (manager == ZQ_INVALID_HANDLE) {
    throw std::logic_error("the device manager is not initialised");
  }
  if (device.serial.empty() || registry.bySerial(device.serial)) {
    throw std::invalid_argument("serial number \"" + device.serial + "\" is empty or present");
  }
  return zq::registerDescribed(registry, manager, device)->deviceHandle();
}

void setInUseElsewhere(const std::string& serial, bool inUse) {
  const auto model =
      std::dynamic_pointer_cast<zq::DeviceModel>(zq::DeviceRegistry::instance().bySerial(serial));
  if (!model) throw std::invalid_argument("no device with serial number \"" + serial + "\"");
  model->setInUseElsewhere(inUse);
}

void setDeviceLockDirectory(const std::string& directory) {
  zq::DeviceLock::setDirectory(directory);
}

std::string deviceLockFile(const std::string& serial) { return zq::DeviceLock::pathFor(serial); }

}  // namespace zqtest
