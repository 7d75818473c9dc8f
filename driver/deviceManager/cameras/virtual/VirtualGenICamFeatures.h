// The GenICam feature tree of a virtual camera: the categories and features a
// camera of its transport describes in its GenICam file, as far as the driver
// and the application use them.
#ifndef ZQ_DEVICE_MANAGER_VIRTUAL_GENICAM_FEATURES_H
#define ZQ_DEVICE_MANAGER_VIRTUAL_GENICAM_FEATURES_H

#include "cameras/virtual/VirtualCameraSpec.h"
#include "zqDeviceManager.h"

namespace zq {

// Builds "Camera/GenICam" below the setting `setting`. Throws like
// ComponentStore's building calls. Any thread.
void buildVirtualGenICamFeatures(ZQHandle setting, const VirtualCameraSpec& camera);

}  // namespace zq

#endif
