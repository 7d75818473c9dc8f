// A GigE Vision or USB3 Vision camera that Aravis found: its identity from
// the discovery, and while the device is open, the Aravis session behind its
// GenICam features and its frame source.
#ifndef ZQ_DEVICE_MANAGER_ARAVIS_CAMERA_H
#define ZQ_DEVICE_MANAGER_ARAVIS_CAMERA_H

#include <memory>
#include <string>

#include "cameras/aravis/AravisSession.h"
#include "device/Camera.h"

namespace zq {

class AravisCamera final : public Camera {
 public:
  // `deviceId` is the id Aravis lists the camera under.
  AravisCamera(DeviceDescription description, std::string deviceId);

  const DeviceDescription& description() const override { return description_; }
  ZQResult connect() override;
  void disconnect() override;
  void buildFeatures(ZQHandle base) override;
  std::unique_ptr<FrameSource> openSource(ZQHandle device, ZQHandle base) override;

 private:
  const DeviceDescription description_;
  const std::string deviceId_;
  std::shared_ptr<AravisSession> session_;  // while connected
};

}  // namespace zq

#endif
