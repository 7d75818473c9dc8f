// Entry into the driver library: initialises it, keeps one Device per device
// the library has enumerated (in its index order) and closes it again. The
// list only grows, so a Device pointer stays valid, at its index, until the
// manager is destroyed. Main thread only.
#ifndef VARNHOLT_ACQUIRE_DEVICE_MANAGER_H
#define VARNHOLT_ACQUIRE_DEVICE_MANAGER_H

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "acquire/Device.h"

namespace zqPALVIX {
namespace acquire {

class DeviceManager {
 public:
  // Initialises the driver library; lists no device yet. Throws the
  // PalvixAcquireException the library's code selects when that fails (the
  // library is then not closed).
  DeviceManager();
  // Destroys every Device and closes the driver library (which closes open
  // devices).
  virtual ~DeviceManager();
  DeviceManager(const DeviceManager&) = delete;
  DeviceManager& operator=(const DeviceManager&) = delete;

  // Appends a Device for every device the library added since the last
  // update; asks the library nothing more when its changed counter has not
  // moved. Returns whether devices were appended. Throws
  // PalvixAcquireException when the counter cannot be read or a new device
  // cannot be bound (a later call tries again).
  bool updateDeviceList();
  // Number of devices after an update. Throws like updateDeviceList.
  uint32_t deviceCount();
  // The device at index after an update; the manager keeps ownership. Throws
  // std::out_of_range beyond the last device, else like updateDeviceList.
  Device* getDevice(uint32_t index);
  // The devNr-th device whose serial number matches pattern, in which
  // wildcard matches any run of characters; null when none does. The manager
  // keeps ownership. Throws like updateDeviceList.
  Device* getDeviceBySerial(const std::string& pattern, uint32_t devNr = 0, char wildcard = '*');

 private:
  int32_t managerHandle_ = -1;
  std::vector<std::unique_ptr<Device>> devices_;
  uint32_t lastChangedCounter_ = 0;
  std::unique_ptr<int32_t> usageCount_;
};

}  // namespace acquire
}  // namespace zqPALVIX

#endif  // VARNHOLT_ACQUIRE_DEVICE_MANAGER_H
