/*
 * Supplies the simulated devices. createCameras is announced to DeviceRegistry during static
 * initialisation; when run, it turns the configured or built-in descriptions, plus a recorded
 * device if there is one, into DeviceModel objects and registers them. The zqtest functions work
 * on the same shared state: they replace the configured set, add a device to a running manager or
 * reach a model by serial number. One mutex guards that state, and it is released before a model
 * is built or registered.
 */
#include "VirtualCameras.h"

#include <algorithm>
#include <mutex>
#include <optional>
#include <stdexcept>

#include "ComponentStore.h"
#include "DeviceLock.h"
#include "DeviceModel.h"
#include "DeviceRegistry.h"
#include "PixelFormat.h"
#include "RecordedContainers.h"
#include "zqDeviceManagerTestControl.h"

namespace zq {
namespace {

using zqtest::DeviceDescription;
using zqtest::GenDCComponentDescription;

DeviceDescription genDCCamera() {
  DeviceDescription camera;
  camera.serial = "QD000001";
  camera.product = "QD-GenDC-1280M";
  camera.family = "QuadraDC";
  camera.deviceVersion = "2.1";
  camera.genDCComponents = {{"Intensity", 1, pfnc::Mono8, 0x4200, 1280, 960}};
  return camera;
}

// Four components give each request entry four part lists, and the one of type 0x4000 falls in the
// metadata range that brings the "ChunkData" list.
DeviceDescription sensorFusionCamera() {
  DeviceDescription camera;
  camera.serial = "QD000002";
  camera.product = "QD-Fusion-1280C";
  camera.family = "QuadraDC";
  camera.deviceVersion = "2.3";
  camera.transport = zqtest::Transport::GigEVision;
  camera.interfaceLayouts = {zqtest::LayoutGenICam};
  camera.interfaceLayout = zqtest::LayoutGenICam;
  camera.pixelFormat = pfnc::BayerRG8;
  camera.ptpClockIdName = "PtpClockId";
  camera.genDCComponents = {
      {"Colour", 1, pfnc::BayerRG8, 0x4200, 1280, 960},
      {"Range", 4, pfnc::Coord3D_C16, 0x4200, 640, 480},
      {"Samples", 0x8001, pfnc::Data16, 0x4100, 1024, 1},
      {"Metadata", 0x8002, pfnc::Data8, 0x4000, 256, 1},
  };
  return camera;
}

// Describes its picture by width and height and sets no component list.
DeviceDescription imageCamera() {
  DeviceDescription camera;
  camera.serial = "QS000003";
  camera.product = "QS-1920M";
  camera.family = "QuadraScan";
  camera.deviceVersion = "1.4";
  camera.genICamNames = false;
  camera.width = 1920;
  camera.height = 1080;
  return camera;
}

// Switches off or clears several things the other built-in cameras leave at their defaults, so
// code that treats them as optional gets exercised.
DeviceDescription olderCamera() {
  DeviceDescription camera;
  camera.serial = "QL000004";
  camera.product = "QL-640M";
  camera.family = "QuadraLegacy";
  camera.deviceVersion = "0.9";
  camera.firmwareVersion = 0x0902;
  camera.genICamNames = false;
  camera.interfaceLayouts = {zqtest::LayoutDeviceSpecific};
  camera.width = 640;
  camera.height = 480;
  camera.ptpClockIdName.clear();
  camera.userData = false;
  camera.currentRequestLayout = false;
  return camera;
}

struct Cameras {
  std::mutex mutex;
  // An empty list differs from none: it yields no cameras, while none selects the built-in set.
  std::optional<std::vector<DeviceDescription>> configured;  // none: the built-in set
  ZQHandle manager = ZQ_INVALID_HANDLE;
  // Weak, so this list does not keep a model alive once its other owners have let it go.
  std::vector<std::weak_ptr<DeviceModel>> models;
};

// Allocated once and never deleted, so the state stays usable for code that runs during process
// exit, whatever the order of static destruction.
Cameras& cameras() {
  static Cameras* state = new Cameras;
  return *state;
}

// The caller must hold the mutex, which is not recursive, so it cannot be taken here again.
// Expired entries are skipped, which frees their serial number for a new device.
std::shared_ptr<DeviceModel> modelFor(const std::string& serial) {
  for (const auto& weak : cameras().models) {
    auto model = weak.lock();
    if (model && model->serial() == serial) return model;
  }
  return nullptr;
}

// Copies the descriptions under the lock, then works without it; the lock is taken again only for
// each addition to the list. Holding it throughout would deadlock as soon as a description's hook
// called a test-control function that locks.
void createCameras(DeviceRegistry& registry, ZQHandle manager) {
  std::vector<DeviceDescription> descriptions;
  {
    std::lock_guard lock(cameras().mutex);
    cameras().manager = manager;
    cameras().models.clear();
    descriptions = cameras().configured.value_or(zqtest::builtInDevices());
  }
  if (auto recorded = recordedCameraFromEnvironment()) descriptions.push_back(std::move(*recorded));
  for (DeviceDescription& description : descriptions) {
    auto model = std::make_shared<DeviceModel>(manager, std::move(description));
    {
      std::lock_guard lock(cameras().mutex);
      // Must come before the registration below, which moves the pointer away.
      cameras().models.push_back(model);
    }
    registry.registerDevice(std::move(model));
  }
}

// The comma expression exists for its side effect: addSource runs when this variable is
// initialised, and the constant itself is not needed.
[[maybe_unused]] const bool kRegistered = (DeviceRegistry::addSource(createCameras), true);

}  // namespace

// Forgets the models without unregistering them. With the manager handle gone, addDevice has
// nothing to attach to until createCameras runs again.
void resetVirtualCameras() {
  {
    std::lock_guard lock(cameras().mutex);
    cameras().configured.reset();
    cameras().manager = ZQ_INVALID_HANDLE;
    cameras().models.clear();
  }
  DeviceLock::usePrivateDirectory();
}

}  // namespace zq

namespace zqtest {

std::vector<DeviceDescription> builtInDevices() {
  return {zq::genDCCamera(), zq::sensorFusionCamera(), zq::imageCamera(), zq::olderCamera()};
}

// Takes effect the next time createCameras runs; models that already exist are left alone.
void configureDevices(std::vector<DeviceDescription> devices) {
  std::lock_guard lock(zq::cameras().mutex);
  zq::cameras().configured = std::move(devices);
}

ZQHandle addDevice(const DeviceDescription& device) {
  ZQHandle manager = ZQ_INVALID_HANDLE;
  {
    std::lock_guard lock(zq::cameras().mutex);
    // The serial number is the key for lookups, so it has to be non-empty and unique among living
    // models. This is tested before the manager, so a bad serial is reported first.
    if (device.serial.empty() || zq::modelFor(device.serial)) {
      throw std::invalid_argument("serial number \"" + device.serial + "\" is empty or present");
    }
    manager = zq::cameras().manager;
  }
  // The remembered handle may have become stale since createCameras stored it, so the store is
  // asked whether it is still valid.
  if (zq::ComponentStore::instance().check(manager) != ZQ_OK) {
    throw std::logic_error("the device manager is not initialised");
  }
  // Built without the lock: the description's hooks may call test control.
  auto model = std::make_shared<zq::DeviceModel>(manager, device);
  {
    std::lock_guard lock(zq::cameras().mutex);
    zq::cameras().models.push_back(model);
  }
  // Passes a copy of the pointer, because the model is still needed for the handle returned below.
  zq::DeviceRegistry::instance().registerDevice(model);
  return model->deviceHandle();
}

// The pointer from modelFor keeps the model alive for the duration of the call.
void setInUseElsewhere(const std::string& serial, bool inUse) {
  std::lock_guard lock(zq::cameras().mutex);
  const auto model = zq::modelFor(serial);
  if (!model) throw std::invalid_argument("no device with serial number \"" + serial + "\"");
  model->setInUseElsewhere(inUse);
}

void setDeviceLockDirectory(const std::string& directory) {
  zq::DeviceLock::setDirectory(directory);
}

std::string deviceLockFile(const std::string& serial) { return zq::DeviceLock::pathFor(serial); }

}  // namespace zqtest
