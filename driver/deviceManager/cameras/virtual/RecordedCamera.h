// The recorded-container camera: when ZQ_RECORDED_CONTAINERS names a
// container file or a folder of them, managerInit offers one more device
// (QR000001), a virtual camera that sends those containers in turn, looping,
// each as it is (payload type GenDC), read from its file in its turn. A file
// or frame that cannot be sent then is skipped with one line on standard
// error, the first time for each file.
#ifndef ZQ_DEVICE_MANAGER_RECORDED_CAMERA_H
#define ZQ_DEVICE_MANAGER_RECORDED_CAMERA_H

#include <memory>

#include "cameras/virtual/RecordedContainers.h"
#include "device/Camera.h"

namespace zq {

// A camera sending `containers`.
std::unique_ptr<Camera> recordedCamera(RecordedContainers containers);

// The recorded camera when ZQ_RECORDED_CONTAINERS is set and something in
// it can be read; a line on standard error for each file of a folder left
// out and, when nothing is left, for the missing device. Any thread.
std::unique_ptr<Camera> recordedCameraFromEnvironment();

}  // namespace zq

#endif
