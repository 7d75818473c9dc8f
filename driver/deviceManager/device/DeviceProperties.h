// The device component: what the manager shows of a device before it is
// opened (identity, state, driver behaviour, user data).
#ifndef ZQ_DEVICE_MANAGER_DEVICE_PROPERTIES_H
#define ZQ_DEVICE_MANAGER_DEVICE_PROPERTIES_H

#include <string>

#include "device/DeviceDescription.h"
#include "zqDeviceManager.h"

namespace zq {

// Device properties that only change while the device is closed.
bool isFixedWhileOpen(const std::string& devicePropertyName);

// Builds the device's list below the manager. Throws like ComponentStore's
// building calls. Any thread.
ZQHandle buildDeviceComponent(ZQHandle manager, const DeviceDescription& device);

}  // namespace zq

#endif
