// The component trees of one device, built from its description: the device
// component below the manager (device properties, user data) and, when the
// device is opened, the driver lists that driverFindList hands out.
#ifndef ZQ_DEVICE_MANAGER_DEVICE_TREES_H
#define ZQ_DEVICE_MANAGER_DEVICE_TREES_H

#include <cstdint>
#include <string>

#include "zqDeviceManager.h"
#include "zqDeviceManagerTestControl.h"

namespace zq {

// The image a camera sends when GenDC streaming is off: its first 2D GenDC
// component, else the description's plain image.
struct ImageFormat {
  uint32_t width;
  uint32_t height;
  uint32_t pixelFormat;
};
ImageFormat primaryImage(const zqtest::DeviceDescription& device);

// Device properties that only change while the device is closed.
bool isFixedWhileOpen(const std::string& devicePropertyName);

// Builds the device's list below the manager. All builders throw like
// ComponentStore's building calls. Any thread.
ZQHandle buildDeviceComponent(ZQHandle manager, const zqtest::DeviceDescription& device);

// Builds the GenICam feature tree ("Camera/GenICam" of a setting) below `setting`.
void buildGenICamFeatures(ZQHandle setting, const zqtest::DeviceDescription& device);

// The lists of an open device, all below one detached root.
struct DriverLists {
  ZQHandle root = ZQ_INVALID_HANDLE;
  ZQHandle settings = ZQ_INVALID_HANDLE;  // holds the settings, "Base" first
  ZQHandle requests = ZQ_INVALID_HANDLE;  // holds "Entry 0" ...
  ZQHandle auxiliary = ZQ_INVALID_HANDLE;
  ZQHandle info = ZQ_INVALID_HANDLE;
  ZQHandle statistics = ZQ_INVALID_HANDLE;
  ZQHandle systemSettings = ZQ_INVALID_HANDLE;
  ZQHandle requestCount = ZQ_INVALID_HANDLE;  // the RequestCount property
};

// Builds every list of an open device, with `requestCount` empty request
// entries in the request list. The caller removes `root` when the device closes.
DriverLists buildDriverLists(const zqtest::DeviceDescription& device, int32_t requestCount);

}  // namespace zq

#endif
