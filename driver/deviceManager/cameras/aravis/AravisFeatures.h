// The GenICam features of an open Aravis camera as properties of the
// driver: "Camera/GenICam" holds the device's categories from its Root
// category down, as lists; integer, float, boolean, enumeration and string
// features become properties and commands methods ("<name>@i"). A register
// feature becomes a string property of its bytes in hexadecimal, two digits
// a byte, read in lower case, written in either; registers longer than 65536
// bytes fail on access. Values are read from the camera whenever the public
// interface reads them and written to it when it writes them; limits and
// dictionaries come from the camera.
#ifndef ZQ_DEVICE_MANAGER_ARAVIS_FEATURES_H
#define ZQ_DEVICE_MANAGER_ARAVIS_FEATURES_H

#include <memory>

#include "cameras/aravis/AravisSession.h"
#include "zqDeviceManager.h"

namespace zq {

// Builds "Camera/GenICam" below `setting`. Throws std::runtime_error when
// the camera offers no feature tree, and like ComponentStore's building calls.
void buildAravisFeatures(ZQHandle setting, const std::shared_ptr<AravisSession>& session);

}  // namespace zq

#endif
