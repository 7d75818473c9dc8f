#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

struct SwsContext;

namespace zqdisplay {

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
  BayerGR16,
  BayerGB16,
  BayerBG16,
};

// The second code: whether the pixels' layout changes, or only their size.
enum class Conversion : int32_t { Copy = 1, Swscale = 2 };

struct FormatInfo {
  uint32_t pixelFormat;  // GenDC/PFNC code
  DisplayFormat displayFormat;
  Conversion conversion;
  int swsSource;  // AVPixelFormat libswscale reads for the PNG file
  uint32_t bytesPerPixel;
  // Size of the pattern the pixels repeat in: 2 x 2 for Bayer mosaics, 2 x 1 for 4:2:2 pairs.
  uint32_t cellWidth;
  uint32_t cellHeight;
  // A Bayer mosaic's red site in its 2 x 2 cell, in reading order (blue is the one across); -1
  // for other formats.
  int redSite = -1;

  bool isBayer() const { return redSite >= 0; }
};

// The format of a GenDC/PFNC code, or null when it cannot be shown. Throws nothing; any thread.
const FormatInfo* findPixelFormat(uint32_t pixelFormat);

// The format named by the two codes of findPixelFormat, or null when they are no such pair.
// Throws nothing; any thread.
const FormatInfo* findDisplayFormat(int32_t displayFormat, int32_t conversion);

// Caller's image, read only while it is copied into a Frame.
struct SourceImage {
  const uint8_t* pixels = nullptr;
  uint32_t width = 0;
  uint32_t height = 0;
  uint32_t linePitch = 0;
  const FormatInfo* format = nullptr;
};

// Largest width and height accepted.
constexpr uint32_t kMaxImageSide = 16384;

// True when `image` can be read as its format says: pixels set, sizes within limits, the pitch at
// least one line. Throws nothing; any thread.
bool isShowable(const SourceImage& image);

// A copy of a caller's image as it came, lines packed without padding. An odd width or height of
// a pattern is made whole by repeating the column or line two back (the same site of the pattern;
// the only one for a side of 1), so that every cell is whole. The buffer has a few spare
// bytes at its end because libswscale may read past the last line of what it converts.
struct Frame {
  const FormatInfo* format = nullptr;
  uint32_t width = 0;  // the image's own size
  uint32_t height = 0;
  uint32_t storedWidth = 0;  // rounded up to whole cells
  uint32_t storedHeight = 0;
  std::vector<uint8_t> pixels;

  bool empty() const { return format == nullptr; }
  size_t lineBytes() const { return size_t{storedWidth} * format->bytesPerPixel; }
  // Copies a showable `image`, keeping the buffer's capacity. Throws std::bad_alloc.
  void copyFrom(const SourceImage& image);
};

// A frame made ready for the screen: one 32-bit word 0x00RRGGBB a pixel in the machine's byte
// order, at the size it is shown, lines packed.
struct Picture {
  uint32_t width = 0;
  uint32_t height = 0;
  std::vector<uint8_t> pixels;

  bool empty() const { return width == 0 || height == 0; }
  size_t lineBytes() const { return size_t{width} * 4; }
};

// Where a picture goes: `width` x `height` pixels of 32-bit XRGB as in Picture, lines `pitch`
// bytes apart.
struct PictureTarget {
  uint8_t* pixels;
  size_t pitch;
  uint32_t width;
  uint32_t height;
};

struct SwsContextDeleter {
  void operator()(SwsContext* context) const;
};
using SwsContextPtr = std::unique_ptr<SwsContext, SwsContextDeleter>;

// Whether a size fitted into room may grow beyond its own.
enum class Fit { ShrinkOnly, ShrinkOrEnlarge };

// `width` x `height` scaled to fit `roomWidth` x `roomHeight` with its aspect ratio kept, each
// side at least 1 and at most its room. Throws nothing; any thread.
std::pair<uint32_t, uint32_t> fitInside(uint32_t width, uint32_t height, uint32_t roomWidth,
                                        uint32_t roomHeight, Fit fit);

// The size of the picture FrameConverter::convert makes of `frame` to be shown at `width` x
// `height`: that size, but for a Bayer mosaic at most one pixel per cell, which the renderer
// scales up. Throws nothing; any thread.
std::pair<uint32_t, uint32_t> pictureSize(const Frame& frame, uint32_t width, uint32_t height);

// Turns frames into pictures for the window without libswscale. What it plans for a size it keeps,
// so that a run of like frames builds nothing after the first.
class FrameConverter {
 public:
  // Converts `frame` into `picture`, to be shown at `width` x `height`, at pictureSize. Each
  // pixel takes the colour of the pixel it falls in, as the window scales with point sampling; a
  // Bayer mosaic's pixel the colours of its 2 x 2 cell, never through a full-size colour picture.
  // Throws std::bad_alloc; one thread at a time.
  void convert(const Frame& frame, uint32_t width, uint32_t height, Picture& picture);
  // The same at the target's size, such as a locked texture's or the window's own surface, which
  // may be larger than the frame: pixels, or a mosaic's cells, then repeat.
  void convert(const Frame& frame, PictureTarget target);
  // The same scaled to fit `window` with its aspect ratio kept, centred, and the rest of `window`
  // black, as a window's own surface shows it. Throws std::bad_alloc, before touching `window`;
  // one thread at a time.
  void convertToFit(const Frame& frame, PictureTarget window);

 private:
  // The pixel or cell each shown column and line samples: in bytes from the start of a line (a
  // Bayer mosaic's in cells) and in lines. Planned for one format, as formats of one size differ
  // in their cells and bytes.
  struct SamplePlan {
    const FormatInfo* format = nullptr;
    uint32_t storedWidth = 0, storedHeight = 0, width = 0, height = 0;
    std::vector<uint32_t> columns;
    std::vector<uint32_t> lines;
  };

  const SamplePlan& samplePlanFor(const Frame& frame, uint32_t width, uint32_t height);

  SamplePlan samplePlan_;
  std::vector<uint16_t> cellColours_;  // one line of a Bayer mosaic's cells, two halves each
  std::vector<uint32_t> pairSamples_;  // one line of 4:2:2 pixels, a word of Y, U and V each
};

// The picture as packed RGB bytes, as the window shows it. Empty for an empty picture.
// Throws std::bad_alloc; any thread.
std::vector<uint8_t> toRgb24(const Picture& picture);

// The frame at its own size as packed RGB bytes, a Bayer mosaic demosaiced in full by libswscale
// (the PNG file's image). Empty when libswscale refuses. Throws std::bad_alloc; any thread.
std::vector<uint8_t> toRgb24(const Frame& frame);

}  // namespace zqdisplay
