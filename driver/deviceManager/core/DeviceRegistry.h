// DeviceRegistry: the manager component and the devices below it. At every
// managerInit the device sources run (wireDeviceSources): the camera kinds
// built in and, in the test build, those added at run time (addSource); each
// registers its devices.
#ifndef ZQ_DEVICE_MANAGER_DEVICE_REGISTRY_H
#define ZQ_DEVICE_MANAGER_DEVICE_REGISTRY_H

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "zqDeviceManager.h"

namespace zq {

// One device as the public device, list and request operations see it. The
// registry calls these without any driver lock held, from any thread at once;
// implementations guard their own state. Each returns 0 or an error code and
// records the last-error text (zq::fail) on failure.
class DeviceBackend {
 public:
  virtual ~DeviceBackend() = default;

  // These three run under the registry's lock: never call the registry from them.
  // The device's component (a list below the manager) and its serial number.
  virtual ZQHandle deviceHandle() const = 0;
  virtual std::string serial() const = 0;
  // Handle of the open driver instance; -1 while the device is closed.
  virtual ZQHandle driverHandle() const = 0;

  virtual ZQResult open(ZQHandle* driver) = 0;
  virtual ZQResult getInfo(int32_t selector, void* value, uint64_t* size) = 0;
  virtual ZQResult findList(const char* name, int32_t listType, ZQHandle* list) = 0;
  virtual ZQResult acquisitionStart() = 0;
  virtual ZQResult acquisitionStop() = 0;
  virtual ZQResult requestSingle() = 0;
  virtual ZQResult requestReset() = 0;
  virtual ZQResult requestWaitFor(int32_t timeoutMs, int32_t queue, int32_t* requestNr) = 0;
  virtual ZQResult requestUnlock(int32_t requestNr) = 0;
  // Called once when the manager closes, before the device's components go:
  // stop threads and wake waiters.
  virtual void shutdown() = 0;
};

class DeviceRegistry;
// Creates devices at managerInit; receives the manager's handle.
using DeviceSource = std::function<void(DeviceRegistry& registry, ZQHandle manager)>;

// Runs the device sources, in the order their devices are listed. Defined
// where the camera kinds are wired together, above this core.
void wireDeviceSources(DeviceRegistry& registry, ZQHandle manager);

class DeviceRegistry {
 public:
  // The process-wide registry; never destroyed. Any thread.
  static DeviceRegistry& instance();

  // Adds a source run on every later managerInit, after the built-in ones,
  // until clearAddedSources. Only the test build has them (testcontrol/):
  // a release driver's camera kinds are chosen when building. Any thread.
  void addSource(DeviceSource source);
  void clearAddedSources();

  // managerInit: creates the manager and runs the sources; a second call
  // while initialised returns the same handle. Any thread.
  ZQResult init(ZQHandle* manager);
  // managerClose: shuts every device down and removes the manager's tree.
  // Harmless when not initialised. Any thread.
  void close();

  // Adds a device (its component must already exist) and bumps the manager's
  // changed counter. Throws std::logic_error when not initialised. Any thread.
  void registerDevice(std::shared_ptr<DeviceBackend> device);
  // Drops a device, e.g. one unplugged; bumps the manager's changed counter.
  void unregisterDevice(ZQHandle device);

  // Public queries; each returns 0 or an error code with the last error set.
  ZQResult deviceCount(uint32_t* count) const;
  ZQResult findBySerial(const char* pattern, uint32_t number, char wildcard,
                        ZQHandle* device) const;
  // The manager's handle, -1 when not initialised.
  ZQHandle manager() const;
  // The device with this serial number, or null.
  std::shared_ptr<DeviceBackend> bySerial(const std::string& serial) const;
  // Null with the last error set when the handle is no device / no open driver.
  std::shared_ptr<DeviceBackend> byDevice(ZQHandle device) const;
  std::shared_ptr<DeviceBackend> byDriver(ZQHandle driver) const;

 private:
  DeviceRegistry() = default;
  ZQResult notInitialised() const;

  std::mutex lifecycle_;  // serialises init and close, which run the sources
  mutable std::mutex mutex_;
  ZQHandle manager_ = ZQ_INVALID_HANDLE;
  std::vector<std::shared_ptr<DeviceBackend>> devices_;
};

// True when `text` matches `pattern`, in which `wildcard` matches any run of
// characters (also none); wildcard '\0' disables it.
bool matchesPattern(const std::string& text, const std::string& pattern, char wildcard);

}  // namespace zq

#endif
