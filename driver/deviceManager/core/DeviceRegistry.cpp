/*
 * Keeps the list of devices and the handle of the manager component above them, and finds devices
 * by serial number, device handle or driver handle. Two mutexes share the work: lifecycle_ is held
 * through most of init and all of close, while mutex_ covers short accesses to manager_ and
 * devices_; where both are needed, lifecycle_ comes first. init stores the manager's handle before
 * the sources run, because registerDevice throws without one. Lookups return shared_ptr copies, so
 * a device dropped from the list lives on until its last user lets go.
 */
#include "core/DeviceRegistry.h"

#include <algorithm>
#include <stdexcept>

#include "core/ComponentStore.h"
#include "core/LastError.h"

namespace zq {
DeviceRegistry& DeviceRegistry::instance() {
  static DeviceRegistry* registry = new DeviceRegistry;
  return *registry;
}

ZQHandle DeviceRegistry::manager() const {
  std::lock_guard lock(mutex_);
  return manager_;
}

std::shared_ptr<DeviceBackend> DeviceRegistry::bySerial(const std::string& serial) const {
  std::lock_guard lock(mutex_);
  for (const auto& candidate : devices_) {
    if (candidate->serial() == serial) return candidate;
  }
  return nullptr;
}

ZQResult DeviceRegistry::init(ZQHandle* manager) {
  if (manager == nullptr) {
    return fail(ZQ_ERR_INVALID_INPUT_PARAMETER, "managerInit needs a place for the handle");
  }
  // Held until the sources have finished, so a concurrent close cannot take down a half-wired
  // manager.
  std::lock_guard lifecycle(lifecycle_);
  ZQHandle handle;
  {
    // This scope ends before wireDeviceSources because the sources call registerDevice, which
    // locks mutex_ again; std::mutex is not recursive.
    std::lock_guard lock(mutex_);
    if (manager_ != ZQ_INVALID_HANDLE) {
      *manager = manager_;
      return ZQ_OK;
    }
    manager_ = ComponentStore::instance().createList(ZQ_INVALID_HANDLE, "DeviceManager");
    handle = manager_;
  }
  wireDeviceSources(*this, handle);
  *manager = handle;
  return ZQ_OK;
}

void DeviceRegistry::close() {
  std::lock_guard lifecycle(lifecycle_);
  std::vector<std::shared_ptr<DeviceBackend>> devices;
  ZQHandle manager;
  {
    std::lock_guard lock(mutex_);
    // The swap empties the list under the lock, while shutdown() below runs without it, so a
    // device may wait there for threads that still query the registry.
    devices.swap(devices_);
    manager = manager_;
    // From here on deviceCount and findBySerial report "not initialised" and registerDevice
    // throws.
    manager_ = ZQ_INVALID_HANDLE;
  }
  for (const auto& device : devices) device->shutdown();
  // The manager's tree may already be gone (test control can remove anything).
  if (manager != ZQ_INVALID_HANDLE && ComponentStore::instance().check(manager) == ZQ_OK) {
    ComponentStore::instance().remove(manager);
  }
}

void DeviceRegistry::registerDevice(std::shared_ptr<DeviceBackend> device) {
  std::lock_guard lock(mutex_);
  if (manager_ == ZQ_INVALID_HANDLE) throw std::logic_error("device manager not initialised");
  devices_.push_back(std::move(device));
  // Still under mutex_, so close cannot reset manager_ between the check above and this call.
  ComponentStore::instance().bumpChangedCounter(manager_);
}

void DeviceRegistry::unregisterDevice(ZQHandle device) {
  std::lock_guard lock(mutex_);
  auto found = std::find_if(devices_.begin(), devices_.end(),
                            [&](const auto& d) { return d->deviceHandle() == device; });
  // An unknown handle changes neither the list nor the counter.
  if (found == devices_.end()) return;
  devices_.erase(found);
  ComponentStore::instance().bumpChangedCounter(manager_);
}

ZQResult DeviceRegistry::notInitialised() const {
  return fail(ZQ_ERR_NOT_INITIALIZED, "The device manager is not initialised (managerInit)");
}

ZQResult DeviceRegistry::deviceCount(uint32_t* count) const {
  if (count == nullptr) return fail(ZQ_ERR_INVALID_INPUT_PARAMETER, "count pointer is null");
  std::lock_guard lock(mutex_);
  if (manager_ == ZQ_INVALID_HANDLE) return notInitialised();
  *count = static_cast<uint32_t>(devices_.size());
  return ZQ_OK;
}

ZQResult DeviceRegistry::findBySerial(const char* pattern, uint32_t number, char wildcard,
                                      ZQHandle* device) const {
  if (pattern == nullptr || device == nullptr) {
    return fail(ZQ_ERR_INVALID_INPUT_PARAMETER, "pattern or device pointer is null");
  }
  std::lock_guard lock(mutex_);
  if (manager_ == ZQ_INVALID_HANDLE) return notInitialised();
  uint32_t matches = 0;
  for (const auto& candidate : devices_) {
    if (!matchesPattern(candidate->serial(), pattern, wildcard)) continue;
    // `number` counts matches from 0 in registration order, not list positions. With serials A1,
    // B1, A2, pattern "A*" and wildcard '*', number 1 yields A2.
    if (matches++ == number) {
      *device = candidate->deviceHandle();
      return ZQ_OK;
    }
  }
  return fail(ZQ_ERR_DEVICE_NOT_FOUND, "No device number " + std::to_string(number) +
                                           " matches the serial pattern \"" + pattern + "\"");
}

std::shared_ptr<DeviceBackend> DeviceRegistry::byDevice(ZQHandle device) const {
  std::lock_guard lock(mutex_);
  for (const auto& candidate : devices_) {
    if (candidate->deviceHandle() == device) return candidate;
  }
  // The code fail() returns is dropped: callers see the null pointer and choose the code
  // themselves, while the text stays recorded for errorGetLast.
  fail(ZQ_ERR_INVALID_DEVICE_HANDLE, "Handle " + std::to_string(device) + " is not a device");
  return nullptr;
}

std::shared_ptr<DeviceBackend> DeviceRegistry::byDriver(ZQHandle driver) const {
  std::lock_guard lock(mutex_);
  for (const auto& candidate : devices_) {
    // Closed devices report -1 as their driver handle, so without the first test a search for -1
    // would return the first closed device.
    if (driver != ZQ_INVALID_HANDLE && candidate->driverHandle() == driver) return candidate;
  }
  fail(ZQ_ERR_INVALID_DRIVER_HANDLE,
       "Handle " + std::to_string(driver) + " is not the driver of an open device");
  return nullptr;
}

bool matchesPattern(const std::string& text, const std::string& pattern, char wildcard) {
  // Greedy matching with one backtrack point: the last wildcard seen.
  size_t t = 0, p = 0, starP = std::string::npos, starT = 0;
  while (t < text.size()) {
    // Tested before plain equality, so a '*' in the text is not taken as a literal match that uses
    // up the wildcard.
    if (p < pattern.size() && wildcard != '\0' && pattern[p] == wildcard) {
      starP = p++;
      starT = t;
    } else if (p < pattern.size() && pattern[p] == text[t]) {
      ++p;
      ++t;
    } else if (starP != std::string::npos) {
      // Let the last wildcard swallow one more character and retry what follows it. For "A*2"
      // against "AB12", the '2' fails on 'B', then on '1', and matches once the wildcard has taken
      // "B1".
      p = starP + 1;
      t = ++starT;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && wildcard != '\0' && pattern[p] == wildcard) ++p;
  // The text is used up here, so an empty pattern matches only an empty text.
  return p == pattern.size();
}

}  // namespace zq
