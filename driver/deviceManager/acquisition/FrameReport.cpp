/*
 * Describes a buffer's bytes as an image, either from a PFNC format and its sizes or, when nothing
 * is known of them, as a single line of bytes. Both functions only fill in values and never read
 * the memory at the data pointer, which may therefore be null.
 */
#include "acquisition/FrameReport.h"

#include <algorithm>
#include <limits>

#include "core/PixelFormat.h"

namespace zq {
namespace {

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
  image.channelCount = info != nullptr ? static_cast<uint32_t>(info->channelCount) : 1;
  // Needs channelCount, set just above. An unknown format counts as one channel filling the pixel:
  // 2 bytes give 2 * 8 / 1 = 16 bits.
  image.channelBitDepth = info != nullptr ? static_cast<uint32_t>(info->channelBitDepth)
                                          : image.bytesPerPixel * 8 / image.channelCount;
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
