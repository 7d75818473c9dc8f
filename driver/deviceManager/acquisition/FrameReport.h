// What one filled capture buffer holds, as the request entry reports it:
// result, payload, the image the driver describes and the buffer's parts.
#ifndef ZQ_DEVICE_MANAGER_FRAME_REPORT_H
#define ZQ_DEVICE_MANAGER_FRAME_REPORT_H

#include <chrono>
#include <cstdint>
#include <vector>

namespace zq {

// The request's "Image" values.
struct ImageReport {
  int32_t pixelFormat = 0;  // driver value
  uint8_t* data = nullptr;
  int64_t size = 0;
  uint32_t width = 0;
  uint32_t height = 0;
  uint32_t linePitch = 0;
  uint32_t bytesPerPixel = 1;
  uint32_t channelCount = 1;
  uint32_t channelBitDepth = 8;  // 0: not known
  bool floatingPoint = false;    // each channel an IEEE float of channelBitDepth bits
  int32_t bayerParity = 0;
};

// One entry of the request's "BufferParts".
struct PartReport {
  uint8_t* data = nullptr;
  uint64_t size = 0;
  uint16_t type = 0;    // GenDC part header type
  uint32_t format = 0;  // PFNC
  uint32_t width = 0;
  uint32_t height = 0;
};

struct FrameReport {
  int32_t result = 0;       // RequestResult
  int32_t payloadType = 0;  // PayloadType
  int64_t filled = 0;       // BufferSizeFilled
  ImageReport image;
  std::vector<PartReport> parts;
  double imageAverage = 0.0;
  bool parsed = false;  // the driver took a container apart
  std::chrono::nanoseconds parseTime{0};
};

// An image of PFNC `pfnc` at `data`. Throws nothing.
ImageReport describeImage(uint8_t* data, uint32_t pfnc, uint32_t width, uint32_t height,
                          uint32_t linePitch);
// A buffer the driver cannot describe as an image: one line of bytes. Throws nothing.
ImageReport rawImage(uint8_t* data, uint64_t size);

}  // namespace zq

#endif
