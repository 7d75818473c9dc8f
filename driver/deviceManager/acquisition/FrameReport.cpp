#include "acquisition/FrameReport.h"

#include <algorithm>
#include <iterator>
#include <limits>

#include "gendc/PixelFormat.h"

namespace zq {
namespace {

// Formats the driver shows as raw bytes but whose channels it knows: their bits are reported as
// the format names them, not guessed from the size of a pixel.
struct RawChannels {
  uint32_t pfnc;
  uint32_t channelCount;
  uint32_t channelBitDepth;
  bool floatingPoint;
};

constexpr RawChannels kRawChannels[] = {
    {0x02400064, 4, 16, false},  // RGBa16
    {0x023000B9, 3, 16, false},  // Coord3D_ABC16
    {0x012000BF, 1, 32, true},   // Coord3D_C32f
    {0x026000C0, 3, 32, true},   // Coord3D_ABC32f
    {0x0120011C, 1, 32, true},   // Data32f
    {0x0140011D, 1, 64, false},  // Data64
    {0x0140011F, 1, 64, true},   // Data64f
};

// One channel of unknown depth (0) for a format nobody named here: its code gives the bits of a
// pixel, not how they split into channels.
void describeChannels(uint32_t pfnc, const PixelFormatInfo* info, ImageReport& image) {
  if (info != nullptr) {
    image.channelCount = static_cast<uint32_t>(info->channelCount);
    image.channelBitDepth = static_cast<uint32_t>(info->channelBitDepth);
    return;
  }
  const auto raw = std::find_if(std::begin(kRawChannels), std::end(kRawChannels),
                                [pfnc](const RawChannels& layout) { return layout.pfnc == pfnc; });
  if (raw == std::end(kRawChannels)) {
    image.channelCount = 1;
    image.channelBitDepth = 0;
    return;
  }
  image.channelCount = raw->channelCount;
  image.channelBitDepth = raw->channelBitDepth;
  image.floatingPoint = raw->floatingPoint;
}

uint32_t clampedInt32(uint64_t value) {
  return static_cast<uint32_t>(std::min<uint64_t>(value, std::numeric_limits<int32_t>::max()));
}

}  // namespace

ImageReport describeImage(uint8_t* data, uint32_t pfnc, uint32_t width, uint32_t height,
                          uint32_t linePitch) {
  const PixelFormatInfo* info = pixelFormatByPfnc(pfnc);
  ImageReport image;
  image.pixelFormat = info != nullptr ? info->driverValue : kRawPixelFormat;
  image.data = data;
  // A camera's sizes are its own: a huge part must not overflow into a negative image size.
  image.size = static_cast<int64_t>(
      std::min<uint64_t>(uint64_t{linePitch} * height, std::numeric_limits<int64_t>::max()));
  image.width = width;
  image.height = height;
  image.linePitch = linePitch;
  image.bytesPerPixel = bytesPerPixel(pfnc);
  describeChannels(pfnc, info, image);
  image.bayerParity = info != nullptr ? info->bayerParity : 0;
  return image;
}

ImageReport rawImage(uint8_t* data, uint64_t size) {
  ImageReport image;
  image.data = data;
  image.size = static_cast<int64_t>(size);
  // Only the width is cut: 3,000,000,000 bytes keep that size but report a width and pitch of
  // 2,147,483,647.
  image.width = clampedInt32(size);
  image.height = 1;
  image.linePitch = image.width;
  return image;
}

}  // namespace zq
