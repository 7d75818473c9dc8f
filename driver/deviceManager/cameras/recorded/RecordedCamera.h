// The recorded-container camera: when ZQ_RECORDED_CONTAINERS names a
// container file or a folder of them, managerInit offers one more device
// (QR000001), a virtual camera that sends those containers in turn, looping,
// each as it is (payload type GenDC).
#ifndef ZQ_DEVICE_MANAGER_RECORDED_CAMERA_H
#define ZQ_DEVICE_MANAGER_RECORDED_CAMERA_H

#include <memory>

#include "cameras/recorded/RecordedContainers.h"
#include "device/Camera.h"

namespace zq {

// A camera sending `containers` (at least one).
std::unique_ptr<Camera> recordedCamera(RecordedContainers containers);

// The recorded camera when ZQ_RECORDED_CONTAINERS is set and readable; when
// it cannot be read, none and a line on standard error. Any thread.
std::unique_ptr<Camera> recordedCameraFromEnvironment();

}  // namespace zq

#endif
