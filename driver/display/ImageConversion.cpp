#include "display/ImageConversion.h"

#include <algorithm>
#include <cstring>
#include <iterator>

extern "C" {
#include <libavutil/pixfmt.h>
#include <libswscale/swscale.h>
}

namespace zqdisplay {
namespace {

// libswscale's SIMD code may read a little past the last line of a source it converts.
constexpr size_t kFramePadding = 64;

constexpr FormatInfo kFormats[] = {
    {0x01080001, DisplayFormat::Mono8, Conversion::Copy, FrameLayout::Luma, AV_PIX_FMT_NONE, 1, 1,
     false},
    {0x01100003, DisplayFormat::Mono10, Conversion::Swscale, FrameLayout::Luma, AV_PIX_FMT_GRAY10LE,
     2, 1, false},
    {0x01100005, DisplayFormat::Mono12, Conversion::Swscale, FrameLayout::Luma, AV_PIX_FMT_GRAY12LE,
     2, 1, false},
    {0x01100007, DisplayFormat::Mono16, Conversion::Swscale, FrameLayout::Luma, AV_PIX_FMT_GRAY16LE,
     2, 1, false},
    {0x01080008, DisplayFormat::BayerGR8, Conversion::Swscale, FrameLayout::Rgb24,
     AV_PIX_FMT_BAYER_GRBG8, 1, 2, false},
    {0x01080009, DisplayFormat::BayerRG8, Conversion::Swscale, FrameLayout::Rgb24,
     AV_PIX_FMT_BAYER_RGGB8, 1, 2, false},
    {0x0108000A, DisplayFormat::BayerGB8, Conversion::Swscale, FrameLayout::Rgb24,
     AV_PIX_FMT_BAYER_GBRG8, 1, 2, false},
    {0x0108000B, DisplayFormat::BayerBG8, Conversion::Swscale, FrameLayout::Rgb24,
     AV_PIX_FMT_BAYER_BGGR8, 1, 2, false},
    {0x0110002F, DisplayFormat::BayerRG16, Conversion::Swscale, FrameLayout::Rgb24,
     AV_PIX_FMT_BAYER_RGGB16LE, 2, 2, false},
    {0x02180014, DisplayFormat::Rgb8, Conversion::Copy, FrameLayout::Rgb24, AV_PIX_FMT_NONE, 3, 1,
     false},
    {0x02180015, DisplayFormat::Bgr8, Conversion::Copy, FrameLayout::Bgr24, AV_PIX_FMT_NONE, 3, 1,
     false},
    {0x02200016, DisplayFormat::Rgba8, Conversion::Swscale, FrameLayout::Rgb24, AV_PIX_FMT_RGBA, 4,
     1, false},
    {0x02100032, DisplayFormat::Yuv422, Conversion::Copy, FrameLayout::Yuy2Video, AV_PIX_FMT_NONE,
     2, 1, true},
    {0x0210003B, DisplayFormat::YCbCr422, Conversion::Copy, FrameLayout::Yuy2Full, AV_PIX_FMT_NONE,
     2, 1, true},
};

size_t bytesPerPixel(FrameLayout layout) {
  switch (layout) {
    case FrameLayout::Rgb24:
    case FrameLayout::Bgr24:
      return 3;
    case FrameLayout::Yuy2Video:
    case FrameLayout::Yuy2Full:
      return 2;
    case FrameLayout::Luma:
      return 1;
  }
  return 0;
}

AVPixelFormat swsFormatOf(FrameLayout layout) {
  switch (layout) {
    case FrameLayout::Rgb24:
      return AV_PIX_FMT_RGB24;
    case FrameLayout::Bgr24:
      return AV_PIX_FMT_BGR24;
    case FrameLayout::Yuy2Video:
    case FrameLayout::Yuy2Full:
      return AV_PIX_FMT_YUYV422;
    case FrameLayout::Luma:
      return AV_PIX_FMT_GRAY8;
  }
  return AV_PIX_FMT_NONE;
}

bool isFullRange(FrameLayout layout) { return layout != FrameLayout::Yuy2Video; }

// Sets the range of a YUV or grey source; libswscale assumes video range otherwise.
void setSourceRange(SwsContext* context, bool fullRange) {
  const int* coefficients = sws_getCoefficients(SWS_CS_ITU601);
  sws_setColorspaceDetails(context, coefficients, fullRange ? 1 : 0, coefficients, 1, 0, 1 << 16,
                           1 << 16);
}

void copyLines(const SourceImage& image, Frame& frame) {
  const size_t lineBytes = frame.lineBytes();
  for (uint32_t y = 0; y < image.height; ++y) {
    std::memcpy(frame.pixels.data() + y * lineBytes,
                image.pixels + static_cast<size_t>(y) * image.linePitch, lineBytes);
  }
}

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
  const uint32_t step = image.format->sizeStep;
  if (image.width % step != 0 || image.height % step != 0) return false;
  if (image.format->evenWidth && image.width % 2 != 0) return false;
  return static_cast<uint64_t>(image.width) * image.format->bytesPerPixel <= image.linePitch;
}

size_t Frame::lineBytes() const { return width * bytesPerPixel(layout); }

void Frame::reset(FrameLayout newLayout, uint32_t newWidth, uint32_t newHeight) {
  layout = newLayout;
  width = newWidth;
  height = newHeight;
  pixels.resize(lineBytes() * height + kFramePadding);
}

void SwsContextDeleter::operator()(SwsContext* context) const { sws_freeContext(context); }

bool FrameConverter::convert(const SourceImage& image, Frame& frame) {
  if (!isShowable(image)) return false;
  frame.reset(image.format->layout, image.width, image.height);
  if (image.format->conversion == Conversion::Swscale) return scale(image, frame);
  copyLines(image, frame);
  return true;
}

bool FrameConverter::scale(const SourceImage& image, Frame& frame) {
  // libswscale takes int strides; a pitch beyond that cannot describe a readable image anyway.
  if (image.linePitch > static_cast<uint32_t>(INT32_MAX)) return false;
  const int width = static_cast<int>(image.width);
  const int height = static_cast<int>(image.height);
  context_.reset(sws_getCachedContext(
      context_.release(), width, height, static_cast<AVPixelFormat>(image.format->swsSource), width,
      height, swsFormatOf(frame.layout), SWS_POINT, nullptr, nullptr, nullptr));
  if (!context_) return false;
  const uint8_t* const source[4] = {image.pixels, nullptr, nullptr, nullptr};
  const int sourceStride[4] = {static_cast<int>(image.linePitch), 0, 0, 0};
  uint8_t* const target[4] = {frame.pixels.data(), nullptr, nullptr, nullptr};
  const int targetStride[4] = {static_cast<int>(frame.lineBytes()), 0, 0, 0};
  return sws_scale(context_.get(), source, sourceStride, 0, height, target, targetStride) == height;
}

std::vector<uint8_t> toRgb24(const Frame& frame) {
  if (frame.empty()) return {};
  std::vector<uint8_t> rgb(static_cast<size_t>(frame.width) * 3 * frame.height);
  const int width = static_cast<int>(frame.width);
  const int height = static_cast<int>(frame.height);
  SwsContextPtr context(
      sws_getContext(width, height, swsFormatOf(frame.layout), width, height, AV_PIX_FMT_RGB24,
                     SWS_POINT | SWS_ACCURATE_RND | SWS_FULL_CHR_H_INT, nullptr, nullptr, nullptr));
  if (!context) return {};
  setSourceRange(context.get(), isFullRange(frame.layout));
  const uint8_t* const source[4] = {frame.pixels.data(), nullptr, nullptr, nullptr};
  const int sourceStride[4] = {static_cast<int>(frame.lineBytes()), 0, 0, 0};
  uint8_t* const target[4] = {rgb.data(), nullptr, nullptr, nullptr};
  const int targetStride[4] = {width * 3, 0, 0, 0};
  sws_scale(context.get(), source, sourceStride, 0, height, target, targetStride);
  return rgb;
}

}  // namespace zqdisplay
