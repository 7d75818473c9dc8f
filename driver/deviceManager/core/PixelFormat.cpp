/*
 * Holds one table of pixel formats and answers lookups by PFNC code or by name with pointers into
 * it, or null when nothing matches. The dictionary of driver values is built from the same table,
 * so a row added there reaches all three.
 */
#include "core/PixelFormat.h"

#include <algorithm>
#include <iterator>

namespace zq {
namespace {

constexpr int32_t kBayerRG = 2;

constexpr PixelFormatInfo kFormats[] = {
    {pfnc::Mono8, 1, "Mono8", 1, 0},
    {pfnc::Mono16, 2, "Mono16", 1, 0},
    {pfnc::BayerRG8, 3, "BayerRG8", 1, kBayerRG},
    {pfnc::RGB8, 4, "RGB8", 3, 0},
    {pfnc::Coord3D_C16, 5, "Coord3D_C16", 1, 0},
    {pfnc::Data8, 6, "Data8", 1, 0},
    {pfnc::Data16, 7, "Data16", 1, 0},
};

}  // namespace

const PixelFormatInfo* pixelFormatByPfnc(uint32_t pfnc) {
  auto found = std::find_if(std::begin(kFormats), std::end(kFormats),
                            [&](const PixelFormatInfo& f) { return f.pfnc == pfnc; });
  return found != std::end(kFormats) ? found : nullptr;
}

const PixelFormatInfo* pixelFormatByName(const std::string& name) {
  auto found = std::find_if(std::begin(kFormats), std::end(kFormats),
                            [&](const PixelFormatInfo& f) { return name == f.name; });
  return found != std::end(kFormats) ? found : nullptr;
}

// Bits 16 to 23 of a PFNC code give the bits per pixel: 0x10 there means 16 bits, so 2 bytes. The
// division rounds down (12 bits give 1), and the result is at least 1.
uint32_t bytesPerPixel(uint32_t pfnc) { return std::max<uint32_t>(1, ((pfnc >> 16) & 0xFF) / 8); }

Dictionary pixelFormatDictionary() {
  // "Raw" has no row in the table, so neither lookup finds it.
  Dictionary dictionary{{kRawPixelFormat, "Raw"}};
  for (const PixelFormatInfo& format : kFormats)
    dictionary.emplace_back(format.driverValue, format.name);
  return dictionary;
}

Dictionary bayerParityDictionary() {
  return {{0, "None"}, {1, "GR"}, {kBayerRG, "RG"}, {3, "GB"}, {4, "BG"}};
}

}  // namespace zq
