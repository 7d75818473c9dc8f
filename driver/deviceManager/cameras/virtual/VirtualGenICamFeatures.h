// The GenICam feature tree of a virtual camera: the categories and features a
// camera of its transport describes in its GenICam file, as far as the driver
// and the application use them.
#ifndef ZQ_DEVICE_MANAGER_VIRTUAL_GENICAM_FEATURES_H
#define ZQ_DEVICE_MANAGER_VIRTUAL_GENICAM_FEATURES_H

#include "cameras/virtual/VirtualCameraSpec.h"
#include "zqDeviceManager.h"

namespace zq {

// AcquisitionFrameRate's limits: the frame rates a virtual camera runs at.
constexpr double kLowestFrameRate = 0.1;
constexpr double kHighestFrameRate = 1000.0;

// Builds "Camera/GenICam" below the setting `setting`. Throws like
// ComponentStore's building calls. Any thread.
void buildVirtualGenICamFeatures(ZQHandle setting, const VirtualCameraSpec& camera);

}  // namespace zq

#endif
