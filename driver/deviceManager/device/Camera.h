// One camera as a device of the driver sees it: every camera kind (virtual,
// recorded, real ones behind a camera library) implements this, and its
// device source hands one per device to DeviceModel.
#ifndef ZQ_DEVICE_MANAGER_CAMERA_H
#define ZQ_DEVICE_MANAGER_CAMERA_H

#include <memory>

#include "acquisition/FrameSource.h"
#include "device/DeviceDescription.h"
#include "zqDeviceManager.h"

namespace zq {

class Camera {
 public:
  virtual ~Camera() = default;

  // Fixed for the camera's life. Any thread.
  virtual const DeviceDescription& description() const = 0;
  // The device's component (below the manager) is built.
  virtual void created(ZQHandle /*device*/) {}

  // deviceOpen: takes the camera for this process; 0, or an error code with
  // the last error set (ZQ_ERR_DEVICE_BUSY when somebody else controls it).
  virtual ZQResult connect() { return ZQ_OK; }
  // The device closes, after its frame source is gone.
  virtual void disconnect() {}
  // Builds the camera's GenICam features ("Camera/GenICam" and below) in
  // the open device's setting `base`. Throws on failure (open fails).
  virtual void buildFeatures(ZQHandle base) = 0;
  // deviceOpen has built the driver lists below `driverRoot`. Throws on
  // failure (open fails).
  virtual void opened(ZQHandle /*driverRoot*/) {}
  // The frame source of the open device; its features are built. Throws on
  // failure (open fails).
  virtual std::unique_ptr<FrameSource> openSource(ZQHandle device, ZQHandle base) = 0;
};

}  // namespace zq

#endif
