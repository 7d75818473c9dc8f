#include "display/ImageConversion.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <tuple>

extern "C" {
#include <libavutil/pixfmt.h>
#include <libswscale/swscale.h>
}

namespace zqdisplay {
namespace {

// libswscale's SIMD code may read a little past the last line of a source it converts.
constexpr size_t kFramePadding = 64;

constexpr FormatInfo kFormats[] = {
    {0x01080001, DisplayFormat::Mono8, Conversion::Copy, PictureLayout::Luma, AV_PIX_FMT_GRAY8, 1,
     1, 1},
    {0x01100003, DisplayFormat::Mono10, Conversion::Swscale, PictureLayout::Luma,
     AV_PIX_FMT_GRAY10LE, 2, 1, 1},
    {0x01100005, DisplayFormat::Mono12, Conversion::Swscale, PictureLayout::Luma,
     AV_PIX_FMT_GRAY12LE, 2, 1, 1},
    {0x01100007, DisplayFormat::Mono16, Conversion::Swscale, PictureLayout::Luma,
     AV_PIX_FMT_GRAY16LE, 2, 1, 1},
    {0x01080008, DisplayFormat::BayerGR8, Conversion::Swscale, PictureLayout::Xrgb32,
     AV_PIX_FMT_BAYER_GRBG8, 1, 2, 2, 1},
    {0x01080009, DisplayFormat::BayerRG8, Conversion::Swscale, PictureLayout::Xrgb32,
     AV_PIX_FMT_BAYER_RGGB8, 1, 2, 2, 0},
    {0x0108000A, DisplayFormat::BayerGB8, Conversion::Swscale, PictureLayout::Xrgb32,
     AV_PIX_FMT_BAYER_GBRG8, 1, 2, 2, 2},
    {0x0108000B, DisplayFormat::BayerBG8, Conversion::Swscale, PictureLayout::Xrgb32,
     AV_PIX_FMT_BAYER_BGGR8, 1, 2, 2, 3},
    {0x0110002E, DisplayFormat::BayerGR16, Conversion::Swscale, PictureLayout::Xrgb32,
     AV_PIX_FMT_BAYER_GRBG16LE, 2, 2, 2, 1},
    {0x0110002F, DisplayFormat::BayerRG16, Conversion::Swscale, PictureLayout::Xrgb32,
     AV_PIX_FMT_BAYER_RGGB16LE, 2, 2, 2, 0},
    {0x01100030, DisplayFormat::BayerGB16, Conversion::Swscale, PictureLayout::Xrgb32,
     AV_PIX_FMT_BAYER_GBRG16LE, 2, 2, 2, 2},
    {0x01100031, DisplayFormat::BayerBG16, Conversion::Swscale, PictureLayout::Xrgb32,
     AV_PIX_FMT_BAYER_BGGR16LE, 2, 2, 2, 3},
    {0x02180014, DisplayFormat::Rgb8, Conversion::Copy, PictureLayout::Rgb24, AV_PIX_FMT_RGB24, 3,
     1, 1},
    {0x02180015, DisplayFormat::Bgr8, Conversion::Copy, PictureLayout::Bgr24, AV_PIX_FMT_BGR24, 3,
     1, 1},
    {0x02200016, DisplayFormat::Rgba8, Conversion::Swscale, PictureLayout::Rgb24, AV_PIX_FMT_RGBA,
     4, 1, 1},
    {0x02100032, DisplayFormat::Yuv422, Conversion::Copy, PictureLayout::Yuy2Video,
     AV_PIX_FMT_YUYV422, 2, 2, 1},
    {0x0210003B, DisplayFormat::YCbCr422, Conversion::Copy, PictureLayout::Yuy2Full,
     AV_PIX_FMT_YUYV422, 2, 2, 1},
};

// What each FrameConverter keeps: the window's frame and the PNG's, or two kinds taking turns.
constexpr size_t kKeptContexts = 4;

size_t bytesPerPixel(PictureLayout layout) {
  switch (layout) {
    case PictureLayout::Rgb24:
    case PictureLayout::Bgr24:
      return 3;
    case PictureLayout::Yuy2Video:
    case PictureLayout::Yuy2Full:
      return 2;
    case PictureLayout::Luma:
      return 1;
    case PictureLayout::Xrgb32:
      return 4;
  }
  return 0;
}

AVPixelFormat swsFormatOf(PictureLayout layout) {
  switch (layout) {
    case PictureLayout::Rgb24:
      return AV_PIX_FMT_RGB24;
    case PictureLayout::Bgr24:
      return AV_PIX_FMT_BGR24;
    case PictureLayout::Yuy2Video:
    case PictureLayout::Yuy2Full:
      return AV_PIX_FMT_YUYV422;
    case PictureLayout::Luma:
      return AV_PIX_FMT_GRAY8;
    case PictureLayout::Xrgb32:
      return AV_PIX_FMT_0RGB32;
  }
  return AV_PIX_FMT_NONE;
}

bool isFullRange(PictureLayout layout) { return layout != PictureLayout::Yuy2Video; }

// Sets the range of a YUV or grey source; libswscale assumes video range otherwise.
void setSourceRange(SwsContext* context, bool fullRange) {
  const int* coefficients = sws_getCoefficients(SWS_CS_ITU601);
  sws_setColorspaceDetails(context, coefficients, fullRange ? 1 : 0, coefficients, 1, 0, 1 << 16,
                           1 << 16);
}

// Which site of a cell each colour is read from: red and blue share no line and no column.
struct CellSites {
  size_t redLine, redColumn;  // 0 or 1
};

uint8_t toByte(uint8_t sample) { return sample; }
uint8_t toByte(uint16_t sample) { return static_cast<uint8_t>(sample >> 8); }

// Gives each shown pixel the red, the mean of the greens and the blue of the cell it falls in.
template <typename Sample>
void sampleCells(const Sample* mosaic, size_t lineSamples, CellSites sites,
                 const std::vector<uint32_t>& columns, const std::vector<uint32_t>& lines,
                 uint8_t* target) {
  const size_t blueColumn = 1 - sites.redColumn;
  for (const uint32_t line : lines) {
    const Sample* const red = mosaic + (line + sites.redLine) * lineSamples;
    const Sample* const blue = mosaic + (line + 1 - sites.redLine) * lineSamples;
    for (const uint32_t column : columns) {
      const uint32_t green =
          (toByte(red[column + blueColumn]) + toByte(blue[column + sites.redColumn]) + 1) >> 1;
      const uint32_t pixel = uint32_t{toByte(red[column + sites.redColumn])} << 16 | green << 8 |
                             toByte(blue[column + blueColumn]);
      std::memcpy(target, &pixel, sizeof pixel);
      target += sizeof pixel;
    }
  }
}

// The first sample of the cell each of `shown` pixels falls in, of `cells` cells.
void planCells(uint32_t cells, uint32_t shown, std::vector<uint32_t>& starts) {
  starts.resize(shown);
  for (uint32_t i = 0; i < shown; ++i) {
    starts[i] = static_cast<uint32_t>(uint64_t{i} * cells / shown * 2);
  }
}

uint32_t roundUpToCells(uint32_t side, uint32_t cell) { return (side + cell - 1) / cell * cell; }

// The index of the column or line that repeats the pattern's site at `side`, for an odd side.
uint32_t sameSiteBefore(uint32_t side) { return side >= 3 ? side - 2 : side - 1; }

}  // namespace

const FormatInfo* findPixelFormat(uint32_t pixelFormat) {
  const auto found =
      std::find_if(std::begin(kFormats), std::end(kFormats),
                   [&](const FormatInfo& f) { return f.pixelFormat == pixelFormat; });
  return found == std::end(kFormats) ? nullptr : found;
}

const FormatInfo* findDisplayFormat(int32_t displayFormat, int32_t conversion) {
  const auto found =
      std::find_if(std::begin(kFormats), std::end(kFormats), [&](const FormatInfo& f) {
        return static_cast<int32_t>(f.displayFormat) == displayFormat &&
               static_cast<int32_t>(f.conversion) == conversion;
      });
  return found == std::end(kFormats) ? nullptr : found;
}

bool isShowable(const SourceImage& image) {
  if (image.pixels == nullptr || image.format == nullptr) return false;
  if (image.width == 0 || image.height == 0) return false;
  if (image.width > kMaxImageSide || image.height > kMaxImageSide) return false;
  return static_cast<uint64_t>(image.width) * image.format->bytesPerPixel <= image.linePitch;
}

void Frame::copyFrom(const SourceImage& image) {
  format = image.format;
  width = image.width;
  height = image.height;
  storedWidth = roundUpToCells(width, format->cellWidth);
  storedHeight = roundUpToCells(height, format->cellHeight);
  const size_t line = lineBytes();
  const size_t needed = line * storedHeight + kFramePadding;
  if (pixels.size() < needed) pixels.resize(needed);
  uint8_t* const target = pixels.data();
  const size_t imageLine = size_t{width} * format->bytesPerPixel;
  if (imageLine == line && image.linePitch == line) {
    std::memcpy(target, image.pixels, line * height);
  } else {
    const size_t pixelBytes = format->bytesPerPixel;
    const size_t repeated = sameSiteBefore(width) * pixelBytes;
    for (uint32_t y = 0; y < height; ++y) {
      uint8_t* const to = target + y * line;
      std::memcpy(to, image.pixels + size_t{y} * image.linePitch, imageLine);
      if (imageLine < line) std::memcpy(to + imageLine, to + repeated, pixelBytes);
    }
  }
  if (storedHeight > height) {
    std::memcpy(target + height * line, target + sameSiteBefore(height) * line, line);
  }
}

size_t Picture::lineBytes() const { return width * bytesPerPixel(layout); }

void SwsContextDeleter::operator()(SwsContext* context) const { sws_freeContext(context); }

std::pair<uint32_t, uint32_t> pictureSize(const Frame& frame, uint32_t width, uint32_t height) {
  if (!frame.format->isBayer()) return {width, height};
  return {std::min(width, frame.storedWidth / 2), std::min(height, frame.storedHeight / 2)};
}

bool FrameConverter::ContextKey::operator==(const ContextKey& other) const {
  return sourceWidth == other.sourceWidth && sourceHeight == other.sourceHeight &&
         sourceFormat == other.sourceFormat && width == other.width && height == other.height &&
         format == other.format;
}

// libswscale's own cache compares flags that it changed itself, so it would build anew each time.
SwsContext* FrameConverter::contextFor(const ContextKey& key) {
  const auto kept = std::find_if(contexts_.begin(), contexts_.end(),
                                 [&](const KeptContext& context) { return context.key == key; });
  if (kept != contexts_.end()) {
    std::rotate(kept, kept + 1, contexts_.end());
    return contexts_.back().context.get();
  }
  SwsContextPtr context(sws_getContext(
      key.sourceWidth, key.sourceHeight, static_cast<AVPixelFormat>(key.sourceFormat), key.width,
      key.height, static_cast<AVPixelFormat>(key.format), SWS_POINT, nullptr, nullptr, nullptr));
  if (!context) return nullptr;
  if (contexts_.size() == kKeptContexts) contexts_.erase(contexts_.begin());
  contexts_.push_back({key, std::move(context)});
  return contexts_.back().context.get();
}

const FrameConverter::CellPlan& FrameConverter::cellPlanFor(const Frame& frame, uint32_t width,
                                                            uint32_t height) {
  CellPlan& plan = cellPlan_;
  if (plan.storedWidth != frame.storedWidth || plan.storedHeight != frame.storedHeight ||
      plan.width != width || plan.height != height) {
    planCells(frame.storedWidth / 2, width, plan.columns);
    planCells(frame.storedHeight / 2, height, plan.lines);
    plan.storedWidth = frame.storedWidth;
    plan.storedHeight = frame.storedHeight;
    plan.width = width;
    plan.height = height;
  }
  return plan;
}

bool FrameConverter::convert(const Frame& frame, uint32_t width, uint32_t height,
                             Picture& picture) {
  std::tie(width, height) = pictureSize(frame, width, height);
  picture.layout = frame.format->layout;
  picture.width = width;
  picture.height = height;
  const size_t size = picture.lineBytes() * height + kFramePadding;
  if (picture.pixels.size() < size) picture.pixels.resize(size);
  if (frame.format->isBayer()) {
    const CellPlan& plan = cellPlanFor(frame, width, height);
    const auto redSite = static_cast<size_t>(frame.format->redSite);
    const CellSites sites{redSite / 2, redSite % 2};
    if (frame.format->bytesPerPixel == 1) {
      sampleCells(frame.pixels.data(), frame.storedWidth, sites, plan.columns, plan.lines,
                  picture.pixels.data());
    } else {
      sampleCells(reinterpret_cast<const uint16_t*>(frame.pixels.data()), frame.storedWidth, sites,
                  plan.columns, plan.lines, picture.pixels.data());
    }
    return true;
  }
  // libswscale takes int sizes and strides; kMaxImageSide keeps every one of them far below.
  SwsContext* const context =
      contextFor({static_cast<int>(frame.storedWidth), static_cast<int>(frame.storedHeight),
                  frame.format->swsSource, static_cast<int>(width), static_cast<int>(height),
                  swsFormatOf(picture.layout)});
  if (context == nullptr) return false;
  const uint8_t* const source[4] = {frame.pixels.data(), nullptr, nullptr, nullptr};
  const int sourceStride[4] = {static_cast<int>(frame.lineBytes()), 0, 0, 0};
  uint8_t* const target[4] = {picture.pixels.data(), nullptr, nullptr, nullptr};
  const int targetStride[4] = {static_cast<int>(picture.lineBytes()), 0, 0, 0};
  return sws_scale(context, source, sourceStride, 0, static_cast<int>(frame.storedHeight), target,
                   targetStride) > 0;
}

std::vector<uint8_t> toRgb24(const Picture& picture) {
  if (picture.empty()) return {};
  std::vector<uint8_t> rgb(static_cast<size_t>(picture.width) * 3 * picture.height);
  const int width = static_cast<int>(picture.width);
  const int height = static_cast<int>(picture.height);
  SwsContextPtr context(
      sws_getContext(width, height, swsFormatOf(picture.layout), width, height, AV_PIX_FMT_RGB24,
                     SWS_POINT | SWS_ACCURATE_RND | SWS_FULL_CHR_H_INT, nullptr, nullptr, nullptr));
  if (!context) return {};
  setSourceRange(context.get(), isFullRange(picture.layout));
  const uint8_t* const source[4] = {picture.pixels.data(), nullptr, nullptr, nullptr};
  const int sourceStride[4] = {static_cast<int>(picture.lineBytes()), 0, 0, 0};
  uint8_t* const target[4] = {rgb.data(), nullptr, nullptr, nullptr};
  const int targetStride[4] = {width * 3, 0, 0, 0};
  sws_scale(context.get(), source, sourceStride, 0, height, target, targetStride);
  return rgb;
}

std::vector<uint8_t> toRgb24(const Frame& frame) {
  Picture picture;
  if (!frame.format->isBayer()) {
    FrameConverter converter;
    if (!converter.convert(frame, frame.storedWidth, frame.storedHeight, picture)) return {};
    return toRgb24(picture);
  }
  const int width = static_cast<int>(frame.storedWidth);
  const int height = static_cast<int>(frame.storedHeight);
  SwsContextPtr context(
      sws_getContext(width, height, static_cast<AVPixelFormat>(frame.format->swsSource), width,
                     height, AV_PIX_FMT_RGB24, SWS_POINT, nullptr, nullptr, nullptr));
  if (!context) return {};
  std::vector<uint8_t> rgb(size_t{frame.storedWidth} * 3 * frame.storedHeight + kFramePadding);
  const uint8_t* const source[4] = {frame.pixels.data(), nullptr, nullptr, nullptr};
  const int sourceStride[4] = {static_cast<int>(frame.lineBytes()), 0, 0, 0};
  uint8_t* const target[4] = {rgb.data(), nullptr, nullptr, nullptr};
  const int targetStride[4] = {width * 3, 0, 0, 0};
  if (sws_scale(context.get(), source, sourceStride, 0, height, target, targetStride) <= 0) {
    return {};
  }
  rgb.resize(rgb.size() - kFramePadding);
  return rgb;
}

}  // namespace zqdisplay
