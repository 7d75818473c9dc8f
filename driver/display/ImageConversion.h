#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

struct SwsContext;

namespace zqdisplay {

// How a frame holds its pixels, each layout one texture format of the window.
enum class FrameLayout {
  Rgb24,      // R, G, B bytes
  Bgr24,      // B, G, R bytes
  Yuy2Video,  // Y0 U Y1 V, BT.601 video range
  Yuy2Full,   // Y0 Cb Y1 Cr, full range
  Luma,       // one byte of luminance; the window adds neutral chroma
};

// The library's display format codes, one per pixel format it can show.
enum class DisplayFormat : int32_t {
  Mono8 = 1,
  Mono10,
  Mono12,
  Mono16,
  BayerGR8,
  BayerRG8,
  BayerGB8,
  BayerBG8,
  BayerRG16,
  Rgb8,
  Bgr8,
  Rgba8,
  Yuv422,
  YCbCr422,
};

// The second code: how the pixels reach their frame layout.
enum class Conversion : int32_t { Copy = 1, Swscale = 2 };

struct FormatInfo {
  uint32_t pixelFormat;  // GenDC/PFNC code
  DisplayFormat displayFormat;
  Conversion conversion;
  FrameLayout layout;
  int swsSource;  // AVPixelFormat read by libswscale; unused for Copy
  uint32_t bytesPerPixel;
  uint32_t sizeStep;  // width and height must be multiples: 2 for Bayer mosaics
  bool evenWidth;     // 4:2:2 pairs of pixels
};

// The format of a GenDC/PFNC code, or null when it cannot be shown. Throws nothing; any thread.
const FormatInfo* findPixelFormat(uint32_t pixelFormat);

// The format named by the two codes of findPixelFormat, or null when they are no such pair.
// Throws nothing; any thread.
const FormatInfo* findDisplayFormat(int32_t displayFormat, int32_t conversion);

// Caller's image, read only inside FrameConverter::convert.
struct SourceImage {
  const uint8_t* pixels = nullptr;
  uint32_t width = 0;
  uint32_t height = 0;
  uint32_t linePitch = 0;
  const FormatInfo* format = nullptr;
};

// Largest width and height accepted.
constexpr uint32_t kMaxImageSide = 16384;

// True when `image` can be read as its format says: pixels set, sizes within limits and fitting
// the format, the pitch at least one line. Throws nothing; any thread.
bool isShowable(const SourceImage& image);

// One converted image, lines packed without padding. The buffer has a few spare bytes at its end
// because libswscale may read past the last line of what it converts.
struct Frame {
  FrameLayout layout = FrameLayout::Rgb24;
  uint32_t width = 0;
  uint32_t height = 0;
  std::vector<uint8_t> pixels;

  bool empty() const { return width == 0 || height == 0; }
  size_t lineBytes() const;
  // Sizes the frame for `layout`, keeping the buffer's capacity. Throws std::bad_alloc.
  void reset(FrameLayout newLayout, uint32_t newWidth, uint32_t newHeight);
};

struct SwsContextDeleter {
  void operator()(SwsContext* context) const;
};
using SwsContextPtr = std::unique_ptr<SwsContext, SwsContextDeleter>;

// Turns caller images into frames, keeping its libswscale context between images of one kind.
class FrameConverter {
 public:
  // Copies or converts `image` into `frame`. False when the image is not showable or libswscale
  // refuses it. Throws std::bad_alloc; one thread at a time.
  bool convert(const SourceImage& image, Frame& frame);

 private:
  bool scale(const SourceImage& image, Frame& frame);

  SwsContextPtr context_;
};

// The frame as packed RGB bytes, as the window shows it. Empty for an empty frame.
// Throws std::bad_alloc; any thread.
std::vector<uint8_t> toRgb24(const Frame& frame);

}  // namespace zqdisplay
