// Pixel formats the virtual cameras send: their PFNC codes, the driver's own
// enumeration values and texts for the request's "PixelFormat", and sizes.
#ifndef ZQ_DEVICE_MANAGER_PIXEL_FORMAT_H
#define ZQ_DEVICE_MANAGER_PIXEL_FORMAT_H

#include <cstdint>
#include <string>

#include "core/PropertyValue.h"

namespace zq {

namespace pfnc {
constexpr uint32_t Mono8 = 0x01080001;
constexpr uint32_t Mono10 = 0x01100003;
constexpr uint32_t Mono12 = 0x01100005;
constexpr uint32_t Mono16 = 0x01100007;
constexpr uint32_t BayerGR8 = 0x01080008;
constexpr uint32_t BayerRG8 = 0x01080009;
constexpr uint32_t BayerGB8 = 0x0108000A;
constexpr uint32_t BayerBG8 = 0x0108000B;
constexpr uint32_t BayerGR16 = 0x0110002E;
constexpr uint32_t BayerRG16 = 0x0110002F;
constexpr uint32_t BayerGB16 = 0x01100030;
constexpr uint32_t BayerBG16 = 0x01100031;
constexpr uint32_t RGB8 = 0x02180014;
constexpr uint32_t Coord3D_C16 = 0x011000B8;
constexpr uint32_t Data8 = 0x01080116;
constexpr uint32_t Data16 = 0x01100118;
}  // namespace pfnc

struct PixelFormatInfo {
  uint32_t pfnc;
  int32_t driverValue;  // value of the request's "PixelFormat"
  const char* name;     // its text, the PFNC name
  int32_t channelCount;
  int32_t bayerParity;      // value of "BayerMosaicParity"; 0 = none
  int32_t channelBitDepth;  // significant bits: Mono12 fills 12 of its 16
};

// The entry for a PFNC code, or null for a code the driver does not know.
// Throws nothing; any thread.
const PixelFormatInfo* pixelFormatByPfnc(uint32_t pfnc);

// The entry whose text is `name` (as a GenICam PixelFormat feature names it), or null.
// Throws nothing; any thread.
const PixelFormatInfo* pixelFormatByName(const std::string& name);

// Bytes of one pixel from the bits-per-pixel field of a PFNC code, at least 1.
// Throws nothing; any thread.
uint32_t bytesPerPixel(uint32_t pfnc);

// Driver value 0: a buffer that holds no image the driver could describe.
constexpr int32_t kRawPixelFormat = 0;

// Dictionaries of the request's "PixelFormat" and "BayerMosaicParity".
// Throw std::bad_alloc only; any thread.
Dictionary pixelFormatDictionary();
Dictionary bayerParityDictionary();

}  // namespace zq

#endif
