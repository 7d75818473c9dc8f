// The capture side of an open device (request queue, frame producer,
// statistics), plugged into DeviceModel by an acquisition module. Without one
// the request and acquisition operations report an unsupported operation.
#ifndef ZQ_DEVICE_MANAGER_DEVICE_ACQUISITION_H
#define ZQ_DEVICE_MANAGER_DEVICE_ACQUISITION_H

#include <cstdint>
#include <functional>
#include <memory>

#include "DeviceTrees.h"
#include "zqDeviceManager.h"
#include "zqDeviceManagerTestControl.h"

namespace zq {

// Called from any thread, without the device's lock held unless noted. Each
// returns 0 or an error code with the last error recorded (zq::fail).
class DeviceAcquisition {
 public:
  virtual ~DeviceAcquisition() = default;

  virtual ZQResult start() = 0;
  virtual ZQResult stop() = 0;
  virtual ZQResult requestSingle() = 0;
  virtual ZQResult requestReset() = 0;
  virtual ZQResult requestWaitFor(int32_t timeoutMs, int32_t queue, int32_t* requestNr) = 0;
  virtual ZQResult requestUnlock(int32_t requestNr) = 0;
  // RequestCount was written: non-zero refuses the rebuild of the request
  // list (and the write). Runs under the device's lock: never call the
  // DeviceModel from here.
  virtual ZQResult canRebuildRequests() = 0;
  // The request list now holds RequestCount fresh entries. Under the device's lock.
  virtual void requestsRebuilt() = 0;
  // The device closes: stop threads and wake waiters. Under the device's lock.
  virtual void shutdown() = 0;
};

// Makes the acquisition of a device that has just been opened; `lists` stay
// valid until shutdown (request entries until the next requestsRebuilt).
using AcquisitionFactory = std::function<std::unique_ptr<DeviceAcquisition>(
    const zqtest::DeviceDescription& device, ZQHandle deviceComponent, const DriverLists& lists)>;

// Installs the factory used by every later deviceOpen; call it from a static
// initialiser. Not thread-safe against concurrent opens.
void setAcquisitionFactory(AcquisitionFactory factory);
const AcquisitionFactory& acquisitionFactory();

}  // namespace zq

#endif
