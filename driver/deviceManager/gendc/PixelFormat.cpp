#include "gendc/PixelFormat.h"

#include <algorithm>
#include <iterator>

namespace zq {
namespace {

// Values of "BayerMosaicParity": the colour of the first line's first two pixels.
constexpr int32_t kBayerGR = 1;
constexpr int32_t kBayerRG = 2;
constexpr int32_t kBayerGB = 3;
constexpr int32_t kBayerBG = 4;

constexpr PixelFormatInfo kFormats[] = {
    {pfnc::Mono8, 1, "Mono8", 1, 0, 8},
    {pfnc::Mono16, 2, "Mono16", 1, 0, 16},
    {pfnc::BayerRG8, 3, "BayerRG8", 1, kBayerRG, 8},
    {pfnc::RGB8, 4, "RGB8", 3, 0, 8},
    {pfnc::Coord3D_C16, 5, "Coord3D_C16", 1, 0, 16},
    {pfnc::Data8, 6, "Data8", 1, 0, 8},
    {pfnc::Data16, 7, "Data16", 1, 0, 16},
    {pfnc::BayerGR8, 8, "BayerGR8", 1, kBayerGR, 8},
    {pfnc::BayerGB8, 9, "BayerGB8", 1, kBayerGB, 8},
    {pfnc::BayerBG8, 10, "BayerBG8", 1, kBayerBG, 8},
    {pfnc::Mono10, 11, "Mono10", 1, 0, 10},
    {pfnc::Mono12, 12, "Mono12", 1, 0, 12},
    {pfnc::BayerGR16, 13, "BayerGR16", 1, kBayerGR, 16},
    {pfnc::BayerRG16, 14, "BayerRG16", 1, kBayerRG, 16},
    {pfnc::BayerGB16, 15, "BayerGB16", 1, kBayerGB, 16},
    {pfnc::BayerBG16, 16, "BayerBG16", 1, kBayerBG, 16},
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

uint32_t bytesPerPixel(uint32_t pfnc) { return std::max<uint32_t>(1, ((pfnc >> 16) & 0xFF) / 8); }

Dictionary pixelFormatDictionary() {
  Dictionary dictionary{{kRawPixelFormat, "Raw"}};
  for (const PixelFormatInfo& format : kFormats)
    dictionary.emplace_back(format.driverValue, format.name);
  return dictionary;
}

Dictionary bayerParityDictionary() {
  return {{0, "None"}, {kBayerGR, "GR"}, {kBayerRG, "RG"}, {kBayerGB, "GB"}, {kBayerBG, "BG"}};
}

}  // namespace zq
