/*
 * Mirrors the library's device list in devices_, where position equals library index. Every lookup
 * first calls updateDeviceList(), which appends what is new and removes nothing. The library is
 * initialised before any device is asked for and closed after the last Device is gone.
 */
#include "acquire/DeviceManager.h"

#include <zqDeviceManager.h>

#include <stdexcept>

#include "acquire/Component.h"
#include "acquire/Exceptions.h"

namespace zqPALVIX {
namespace acquire {

// When initialisation throws, the destructor does not run, so managerClose() is not called.
DeviceManager::DeviceManager() {
  const int32_t result = managerInit(&managerHandle_);
  if (result != 0) raiseError("zqPALVIX::acquire::DeviceManager::DeviceManager", 7283, result, -1);
  usageCount_ = std::make_unique<int32_t>(1);
}

DeviceManager::~DeviceManager() {
  if (usageCount_) {
    --*usageCount_;
    // Devices go before managerClose(), so surviving DeviceLifetime objects already report the
    // device gone when the library closes.
    for (std::unique_ptr<Device>& device : devices_) device.reset();
    devices_.clear();
    if (*usageCount_ == 0) usageCount_.reset();
  }
  managerClose();
}

bool DeviceManager::updateDeviceList() {
  const uint32_t counter = Component(managerHandle_).changedCounter();
  if (counter == lastChangedCounter_) return false;
  uint32_t count = 0;
  if (managerGetDeviceCount(&count) != 0) return false;
  const size_t known = devices_.size();
  for (uint32_t index = static_cast<uint32_t>(known); index < count; ++index) {
    int32_t deviceHandle = -1;
    // A device the library cannot hand out now is asked for again next time,
    // so that every entry keeps the library's index.
    if (managerGetDevice(&deviceHandle, ZQ_DEVICE_BY_SERIAL, "*", index, '*') != 0) break;
    if (deviceHandle == -1) break;
    devices_.push_back(std::make_unique<Device>(deviceHandle));
  }
  // The counter is stored only once the list is complete. With 2 known devices, a count of 4 and a
  // failure at index 3, one device is appended and the next call resumes at 3.
  if (devices_.size() >= count) lastChangedCounter_ = counter;
  return devices_.size() > known;
}

uint32_t DeviceManager::deviceCount() {
  updateDeviceList();
  return static_cast<uint32_t>(devices_.size());
}

Device* DeviceManager::getDevice(uint32_t index) {
  updateDeviceList();
  if (index >= devices_.size()) {
    throw std::out_of_range("Device index " + std::to_string(index) + " is beyond the " +
                            std::to_string(devices_.size()) + " devices");
  }
  return devices_[index].get();
}

Device* DeviceManager::getDeviceBySerial(const std::string& pattern, uint32_t devNr,
                                         char wildcard) {
  updateDeviceList();
  int32_t deviceHandle = -1;
  if (managerGetDevice(&deviceHandle, ZQ_DEVICE_BY_SERIAL, pattern.c_str(), devNr, wildcard) != 0) {
    return nullptr;
  }
  // The library picks the match and its handle finds the Device, because devNr counts matches, not
  // list positions.
  for (const std::unique_ptr<Device>& device : devices_) {
    if (device->deviceHandle() == deviceHandle) return device.get();
  }
  return nullptr;
}

}  // namespace acquire
}  // namespace zqPALVIX
