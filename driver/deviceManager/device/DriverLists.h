// The lists an open device offers: its settings (with the camera's GenICam
// features), the request list, the auxiliary image-memory list, driver
// information, statistics and system settings.
#ifndef ZQ_DEVICE_MANAGER_DRIVER_LISTS_H
#define ZQ_DEVICE_MANAGER_DRIVER_LISTS_H

#include <cstdint>
#include <functional>

#include "device/DeviceDescription.h"
#include "zqDeviceManager.h"

namespace zq {

// The lists of an open device, all below one detached root.
struct DriverLists {
  ZQHandle root = ZQ_INVALID_HANDLE;
  ZQHandle settings = ZQ_INVALID_HANDLE;  // holds the settings, "Base" first
  ZQHandle base = ZQ_INVALID_HANDLE;      // the "Base" setting
  ZQHandle requests = ZQ_INVALID_HANDLE;  // holds "Entry 0" ...
  ZQHandle auxiliary = ZQ_INVALID_HANDLE;
  ZQHandle info = ZQ_INVALID_HANDLE;
  ZQHandle statistics = ZQ_INVALID_HANDLE;
  ZQHandle systemSettings = ZQ_INVALID_HANDLE;
  ZQHandle requestCount = ZQ_INVALID_HANDLE;  // the RequestCount property
};

// Builds every list of an open device, with `requestCount` empty request
// entries; `buildFeatures` fills the "Base" setting with the camera's
// features. The caller removes `root` when the device closes. Throws like
// ComponentStore's building calls and whatever `buildFeatures` throws.
DriverLists buildDriverLists(const DeviceDescription& device, int32_t requestCount,
                             const std::function<void(ZQHandle base)>& buildFeatures);

}  // namespace zq

#endif
