// The image buffer descriptor behind the opaque ZQImageBufferDesc. Device
// modules that fill captured images into descriptors extend it here.
#ifndef ZQ_DEVICE_MANAGER_IMAGE_BUFFER_DESC_H
#define ZQ_DEVICE_MANAGER_IMAGE_BUFFER_DESC_H

#include <cstdint>

#include "zqDeviceManager.h"

struct ZQImageBufferDesc {
  int32_t bufferCount = 0;
};

#endif
