// A virtual camera: the device a VirtualCameraSpec describes, its GenICam
// features and a frame source sending its own frames or, for cameras built
// on it, those of another frame writer.
#ifndef ZQ_DEVICE_MANAGER_VIRTUAL_CAMERA_H
#define ZQ_DEVICE_MANAGER_VIRTUAL_CAMERA_H

#include <memory>
#include <vector>

#include "cameras/virtual/VirtualCameraSpec.h"
#include "cameras/virtual/VirtualFrameSource.h"
#include "device/Camera.h"

namespace zq {

class VirtualCamera final : public Camera {
 public:
  // Both derive the request entries from the described components.
  // Sends its own frames: the test pattern in the described components.
  explicit VirtualCamera(VirtualCameraSpec spec);
  // Sends what writers made by `frames` write.
  VirtualCamera(VirtualCameraSpec spec, VirtualFrameSource::WriterFactory frames);

  const DeviceDescription& description() const override { return spec_; }
  void buildFeatures(ZQHandle base) override;
  std::unique_ptr<FrameSource> openSource(ZQHandle device, ZQHandle base) override;

 private:
  const VirtualCameraSpec spec_;
  const VirtualFrameSource::WriterFactory frames_;
};

// The built-in virtual cameras, in the order the device list shows them.
std::vector<std::unique_ptr<Camera>> builtInCameras();

}  // namespace zq

#endif
