/*
 * Turns device descriptions from tests into cameras and registers them with the device registry. A
 * process-wide wiring object holds the configured list and the added sources under a mutex; the
 * driver calls it back to register devices, and it copies that state out before running anything
 * of the test's. Configured devices and those added at run time take the same path: a virtual
 * camera, wrapped for overrides and hooks, wrapped again for shaping, then put in a model. The
 * zqtest functions at the end either change the stored configuration or act directly on the live
 * registry.
 */
#include "testcontrol/TestDevices.h"

#include <mutex>
#include <optional>
#include <stdexcept>

#include "DeviceSources.h"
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

// A described camera: the virtual camera with the test's overrides and hooks.
class DescribedCamera final : public Camera {
 public:
  // The overrides and hooks are copied because the description is only borrowed, while created()
  // and opened() run later, when the caller's description may be gone.
  explicit DescribedCamera(const DeviceDescription& description)
      : camera_(virtualCameraOf(description)),
        overrides_(description.overrides),
        onCreated_(description.onCreated),
        onOpened_(description.onOpened) {}

  const zq::DeviceDescription& description() const override { return camera_->description(); }
  // Overrides go first, so the hook sees the overridden features and has the last word on them. An
  // unset hook is skipped, since calling an empty std::function throws.
  void created(ZQHandle device) override {
    applyOverrides(device, overrides_);
    if (onCreated_) onCreated_(device);
  }
  ZQResult connect() override { return camera_->connect(); }
  void disconnect() override { camera_->disconnect(); }
  void buildFeatures(ZQHandle base) override { camera_->buildFeatures(base); }
  // The same list of overrides is applied a second time, now from the driver's root instead of the
  // device handle, and again before the hook.
  void opened(ZQHandle driverRoot) override {
    applyOverrides(driverRoot, overrides_);
    if (onOpened_) onOpened_(driverRoot);
  }
  std::unique_ptr<FrameSource> openSource(ZQHandle device, ZQHandle base) override {
    return camera_->openSource(device, base);
  }

 private:
  static std::unique_ptr<Camera> virtualCameraOf(const DeviceDescription& description) {
    // Copies only the VirtualCameraSpec part of the description; recordedContainers is passed on
    // separately below.
    VirtualCameraSpec spec = description;
    if (!description.recordedContainers) return std::make_unique<VirtualCamera>(std::move(spec));
    return std::make_unique<VirtualCamera>(
        std::move(spec),
        [recorded = description.recordedContainers] { return heldRecordedFrames(recorded); });
  }

  const std::unique_ptr<Camera> camera_;
  const std::vector<zqtest::FeatureOverride> overrides_;
  const std::function<void(ZQHandle)> onCreated_;
  const std::function<void(ZQHandle)> onOpened_;
};

std::shared_ptr<DeviceModel> registerDescribed(DeviceRegistry& registry, ZQHandle manager,
                                               const DeviceDescription& description) {
  auto model = std::make_shared<DeviceModel>(
      manager, shapeable(std::make_unique<DescribedCamera>(description)));
  // Set before registering, so that nobody can find the model in the registry without this state.
  model->setInUseElsewhere(description.inUseElsewhere);
  registry.registerDevice(model);
  return model;
}

// The devices tests configure and the camera kinds they add; the virtual
// cameras, described or built in, shapeable.
class TestWiring final : public DeviceWiring {
 public:
  // The wiring of every later managerInit. Any thread.
  static TestWiring& installed() {
    // Initialised once even when several threads arrive together, so setDeviceWiring is called a
    // single time. The object is never deleted and therefore stays valid during static
    // destruction.
    static TestWiring* wiring = [] {
      auto* created = new TestWiring;
      setDeviceWiring(created);
      return created;
    }();
    return *wiring;
  }

  // False means that no list was configured. An empty list is different: it registers nothing and
  // still returns true, so a test can ask for no devices at all.
  bool registerConfigured(DeviceRegistry& registry, ZQHandle manager) override {
    std::optional<std::vector<DeviceDescription>> devices;
    {
      std::lock_guard lock(mutex_);
      devices = devices_;
    }
    if (!devices) return false;
    // Built without the lock: the descriptions' hooks may call test control.
    for (const DeviceDescription& description : *devices) {
      registerDescribed(registry, manager, description);
    }
    return true;
  }

  std::unique_ptr<Camera> builtIn(std::unique_ptr<Camera> camera) override {
    return shapeable(std::move(camera));
  }

  // The sources run on a copy, without the lock: one that calls addSource would otherwise block on
  // the mutex its own thread holds. A source added meanwhile waits for the next call.
  void registerAdded(DeviceRegistry& registry, ZQHandle manager) override {
    std::vector<DeviceSource> added;
    {
      std::lock_guard lock(mutex_);
      added = added_;
    }
    for (const DeviceSource& source : added) source(registry, manager);
  }

  void configure(std::optional<std::vector<DeviceDescription>> devices) {
    std::lock_guard lock(mutex_);
    devices_ = std::move(devices);
  }
  void add(DeviceSource source) {
    std::lock_guard lock(mutex_);
    added_.push_back(std::move(source));
  }
  void clearAdded() {
    std::lock_guard lock(mutex_);
    added_.clear();
  }

 private:
  std::mutex mutex_;
  std::optional<std::vector<DeviceDescription>> devices_;  // none: the built-in set
  std::vector<DeviceSource> added_;
};

}  // namespace

void DeviceRegistry::addSource(DeviceSource source) { TestWiring::installed().add(std::move(source)); }

void DeviceRegistry::clearAddedSources() { TestWiring::installed().clearAdded(); }

// Clears the configured list as well as the added sources; nullopt, not an empty list, is what
// makes registerConfigured return false.
void resetTestDevices() {
  TestWiring::installed().configure(std::nullopt);
  TestWiring::installed().clearAdded();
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
    // Assigning through the base reference fills just the spec part; what DeviceDescription adds
    // keeps its defaults.
    static_cast<zq::VirtualCameraSpec&>(description) = std::move(spec);
    description.keepsSettings = false;
    devices.push_back(std::move(description));
  }
  return devices;
}

// Replaces the whole list and leaves devices already registered alone; the new list is read when
// registerConfigured next runs.
void configureDevices(std::vector<DeviceDescription> devices) {
  zq::TestWiring::installed().configure(std::move(devices));
}

ZQHandle addDevice(const DeviceDescription& device) {
  // Called for its side effect of installing the wiring. The device itself goes straight to the
  // registry and not into the configured list, so a later registerConfigured does not bring it
  // back.
  zq::TestWiring::installed();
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
  // The cast gives null both for an unknown serial number and for a device that is not a
  // DeviceModel, so either case throws below.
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
