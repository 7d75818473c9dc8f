#include "testcontrol/TestDevices.h"

#include <mutex>
#include <optional>
#include <stdexcept>

#include "cameras/recorded/RecordedFrames.h"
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

// Test control publishes the driver's codes under its own names.
template <typename Public>
constexpr bool same(Public published, ComponentType driver) {
  return static_cast<int32_t>(published) == static_cast<int32_t>(driver);
}
static_assert(same(zqtest::PropertyInt, TypePropertyInt) &&
              same(zqtest::PropertyDouble, TypePropertyDouble) &&
              same(zqtest::PropertyString, TypePropertyString) &&
              same(zqtest::PropertyPointer, TypePropertyPointer) &&
              same(zqtest::PropertyInt64, TypePropertyInt64) && same(zqtest::List, TypeList) &&
              same(zqtest::Method, TypeMethod));
static_assert(zqtest::FlagReadable == FlagReadable && zqtest::FlagWritable == FlagWritable);
static_assert(zqtest::LayoutDeviceSpecific == LayoutDeviceSpecific &&
              zqtest::LayoutGenICam == LayoutGenICam);

struct Configuration {
  std::mutex mutex;
  std::optional<std::vector<DeviceDescription>> devices;  // none: the built-in set
};

Configuration& configuration() {
  static Configuration* state = new Configuration;
  return *state;
}

VirtualCameraSpec specOf(const DeviceDescription& description) {
  VirtualCameraSpec spec;
  zq::DeviceDescription& device = spec.device;
  device.serial = description.serial;
  device.product = description.product;
  device.family = description.family;
  device.manufacturer = description.manufacturer;
  device.deviceVersion = description.deviceVersion;
  device.firmwareVersion = description.firmwareVersion;
  device.transport = description.transport == zqtest::Transport::GigEVision ? Transport::GigEVision
                                                                            : Transport::USB3Vision;
  device.kind = "virtual";
  device.genICamNames = description.genICamNames;
  device.interfaceLayouts = description.interfaceLayouts;
  device.interfaceLayout = description.interfaceLayout;
  device.userData = description.userData;
  device.currentRequestLayout = description.currentRequestLayout;
  device.requestCount = description.requestCount;
  for (const zqtest::GenDCComponentDescription& component : description.genDCComponents) {
    spec.components.push_back({component.name, component.typeId, component.pixelFormat,
                               component.partType, component.width, component.height});
  }
  device.requestEntries = entryShapeOf(spec.components);
  const auto overrides = description.overrides;
  device.onCreated = [overrides, hook = description.onCreated](ZQHandle component) {
    applyOverrides(component, overrides);
    if (hook) hook(component);
  };
  device.onOpened = [overrides, hook = description.onOpened](ZQHandle root) {
    applyOverrides(root, overrides);
    if (hook) hook(root);
  };
  spec.width = description.width;
  spec.height = description.height;
  spec.pixelFormat = description.pixelFormat;
  spec.ptpClockIdName = description.ptpClockIdName;
  return spec;
}

DeviceDescription descriptionOf(const VirtualCameraSpec& spec) {
  DeviceDescription description;
  const zq::DeviceDescription& device = spec.device;
  description.serial = device.serial;
  description.product = device.product;
  description.family = device.family;
  description.manufacturer = device.manufacturer;
  description.deviceVersion = device.deviceVersion;
  description.firmwareVersion = device.firmwareVersion;
  description.transport = device.transport == Transport::GigEVision ? zqtest::Transport::GigEVision
                                                                    : zqtest::Transport::USB3Vision;
  description.genICamNames = device.genICamNames;
  description.interfaceLayouts = device.interfaceLayouts;
  description.interfaceLayout = device.interfaceLayout;
  description.userData = device.userData;
  description.currentRequestLayout = device.currentRequestLayout;
  description.requestCount = device.requestCount;
  for (const VirtualComponent& component : spec.components) {
    description.genDCComponents.push_back({component.name, component.typeId, component.pixelFormat,
                                           component.partType, component.width, component.height});
  }
  description.width = spec.width;
  description.height = spec.height;
  description.pixelFormat = spec.pixelFormat;
  description.ptpClockIdName = spec.ptpClockIdName;
  return description;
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
  for (const zq::VirtualCameraSpec& spec : zq::builtInVirtualCameras()) {
    devices.push_back(zq::descriptionOf(spec));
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
