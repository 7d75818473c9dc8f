#include "display/ImageConversion.h"

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

// Every libswscale context is set to its defaults once as it is built, internal ones too; this
// executable exports its own av_opt_set_defaults, which libswscale then calls instead.
namespace {
int swscaleContextsBuilt = 0;
}  // namespace

extern "C" void av_opt_set_defaults(void* object) {
  ++swscaleContextsBuilt;
  using SetDefaults = void (*)(void*);
  static const auto real = reinterpret_cast<SetDefaults>(dlsym(RTLD_NEXT, "av_opt_set_defaults"));
  real(object);
}

namespace zqdisplay {
namespace {

struct Rgb {
  int r, g, b;
};

using Bytes = std::vector<uint8_t>;

// Stores the low byte first, so 1023 (0x03FF) becomes FF 03.
Bytes littleEndian16(std::initializer_list<uint16_t> values) {
  Bytes bytes;
  for (uint16_t value : values) {
    bytes.push_back(static_cast<uint8_t>(value & 0xFF));
    bytes.push_back(static_cast<uint8_t>(value >> 8));
  }
  return bytes;
}

// A Bayer mosaic whose red, green and blue sites each hold one value; `cell` names the colours
// of the 2 x 2 cell in reading order, e.g. "RGGB". Any demosaicing gives back r, g, b.
Bytes bayerMosaic(const char* cell, uint32_t width, uint32_t height, uint16_t r, uint16_t g,
                  uint16_t b, bool sixteenBit) {
  Bytes bytes;
  for (uint32_t y = 0; y < height; ++y) {
    for (uint32_t x = 0; x < width; ++x) {
      // Row and column parity pick the letter: with "RGGB", x = 1 and y = 0 gives index 1, a green
      // site, and x = 1 and y = 1 gives index 3, the blue one.
      const char colour = cell[(y % 2) * 2 + x % 2];
      const uint16_t value = colour == 'R' ? r : colour == 'G' ? g : b;
      if (sixteenBit) {
        const Bytes sample = littleEndian16({value});
        bytes.insert(bytes.end(), sample.begin(), sample.end());
      } else {
        bytes.push_back(static_cast<uint8_t>(value));
      }
    }
  }
  return bytes;
}

std::vector<Rgb> greys(std::initializer_list<int> levels) {
  std::vector<Rgb> rgb;
  for (int level : levels) rgb.push_back({level, level, level});
  return rgb;
}

// One row of the table. packedLines has no gaps between lines, and its size must divide evenly by
// height, because the tests derive the bytes per line from it.
struct ConversionCase {
  const char* name;
  uint32_t pixelFormat;
  uint32_t width;
  uint32_t height;
  Bytes packedLines;
  std::vector<Rgb> expected;  // one per pixel, or one for every pixel
  int tolerance;
};

void PrintTo(const ConversionCase& test, std::ostream* os) { *os << test.name; }

const ConversionCase kCases[] = {
    {"Mono8",
     0x01080001,
     4,
     2,
     {0, 60, 200, 255, 1, 2, 3, 4},
     greys({0, 60, 200, 255, 1, 2, 3, 4}),
     0},
    {"Mono10", 0x01100003, 4, 1, littleEndian16({0, 1023, 512, 256}), greys({0, 255, 128, 64}), 1},
    {"Mono12", 0x01100005, 4, 1, littleEndian16({0, 4095, 2048, 1024}), greys({0, 255, 128, 64}),
     1},
    {"Mono16", 0x01100007, 4, 1, littleEndian16({0, 65535, 32768, 16384}), greys({0, 255, 128, 64}),
     1},
    {"BayerGR8",
     0x01080008,
     4,
     4,
     bayerMosaic("GRBG", 4, 4, 200, 100, 50, false),
     {{200, 100, 50}},
     0},
    {"BayerRG8",
     0x01080009,
     4,
     4,
     bayerMosaic("RGGB", 4, 4, 200, 100, 50, false),
     {{200, 100, 50}},
     0},
    {"BayerGB8",
     0x0108000A,
     4,
     4,
     bayerMosaic("GBRG", 4, 4, 200, 100, 50, false),
     {{200, 100, 50}},
     0},
    {"BayerBG8",
     0x0108000B,
     4,
     4,
     bayerMosaic("BGGR", 4, 4, 200, 100, 50, false),
     {{200, 100, 50}},
     0},
    {"BayerGR16",
     0x0110002E,
     4,
     4,
     bayerMosaic("GRBG", 4, 4, 200 << 8, 100 << 8, 50 << 8, true),
     {{200, 100, 50}},
     0},
    {"BayerRG16",
     0x0110002F,
     4,
     4,
     bayerMosaic("RGGB", 4, 4, 200 << 8, 100 << 8, 50 << 8, true),
     {{200, 100, 50}},
     0},
    {"BayerGB16",
     0x01100030,
     4,
     4,
     bayerMosaic("GBRG", 4, 4, 200 << 8, 100 << 8, 50 << 8, true),
     {{200, 100, 50}},
     0},
    {"BayerBG16",
     0x01100031,
     4,
     4,
     bayerMosaic("BGGR", 4, 4, 200 << 8, 100 << 8, 50 << 8, true),
     {{200, 100, 50}},
     0},
    {"RGB8",
     0x02180014,
     2,
     2,
     {255, 0, 0, 0, 255, 0, 0, 0, 255, 10, 20, 30},
     {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {10, 20, 30}},
     0},
    {"BGR8",
     0x02180015,
     2,
     2,
     {255, 0, 0, 0, 255, 0, 0, 0, 255, 10, 20, 30},
     {{0, 0, 255}, {0, 255, 0}, {255, 0, 0}, {30, 20, 10}},
     0},
    {"RGBa8",
     0x02200016,
     2,
     2,
     {255, 0, 0, 0, 0, 255, 0, 128, 0, 0, 255, 255, 10, 20, 30, 7},
     {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {10, 20, 30}},
     0},
    // Video range: Y 16 black, 235 white; the last pair is pure red.
    {"YUV422_8",
     0x02100032,
     4,
     2,
     {16, 128, 235, 128, 126, 128, 126, 128, 81, 90, 81, 240, 81, 90, 81, 240},
     {{0, 0, 0},
      {255, 255, 255},
      {128, 128, 128},
      {128, 128, 128},
      {255, 0, 0},
      {255, 0, 0},
      {255, 0, 0},
      {255, 0, 0}},
     2},
    // Full range: Y 0 black, 255 white; the last pair is pure red.
    {"YCbCr422_8",
     0x0210003B,
     4,
     2,
     {0, 128, 255, 128, 128, 128, 128, 128, 76, 85, 76, 255, 76, 85, 76, 255},
     {{0, 0, 0},
      {255, 255, 255},
      {128, 128, 128},
      {128, 128, 128},
      {255, 0, 0},
      {255, 0, 0},
      {255, 0, 0},
      {255, 0, 0}},
     2},
};

// Lines of the case spread `padding` bytes apart, the gaps filled with bytes that would show.
Bytes withLinePadding(const ConversionCase& test, uint32_t padding) {
  const size_t lineBytes = test.packedLines.size() / test.height;
  Bytes bytes;
  for (uint32_t y = 0; y < test.height; ++y) {
    const auto line = test.packedLines.begin() + static_cast<ptrdiff_t>(y * lineBytes);
    bytes.insert(bytes.end(), line, line + static_cast<ptrdiff_t>(lineBytes));
    // The filler also follows the last line. A converter that ignored the pitch would take these
    // bytes for pixels and shift each line after the first.
    bytes.insert(bytes.end(), padding, 0xA5);
  }
  return bytes;
}

// The image as the window shows it at its own size (a Bayer mosaic one pixel per cell), as packed
// RGB bytes, with the picture's size.
std::vector<uint8_t> windowRgb(const SourceImage& image, uint32_t& width, uint32_t& height) {
  Frame frame;
  frame.copyFrom(image);
  FrameConverter converter;
  Picture picture;
  converter.convert(frame, frame.storedWidth, frame.storedHeight, picture);
  width = picture.width;
  height = picture.height;
  return toRgb24(picture);
}

// The image at its own size as the PNG file holds it, as packed RGB bytes.
std::vector<uint8_t> fullSizeRgb(const SourceImage& image) {
  Frame frame;
  frame.copyFrom(image);
  return toRgb24(frame);
}

void expectColours(const std::vector<uint8_t>& rgb, const ConversionCase& test) {
  for (size_t i = 0; i < rgb.size() / 3; ++i) {
    const Rgb& want = test.expected.size() == 1 ? test.expected[0] : test.expected[i];
    SCOPED_TRACE("pixel " + std::to_string(i));
    EXPECT_NEAR(rgb[i * 3], want.r, test.tolerance);
    EXPECT_NEAR(rgb[i * 3 + 1], want.g, test.tolerance);
    EXPECT_NEAR(rgb[i * 3 + 2], want.b, test.tolerance);
  }
}

class ConversionTest : public ::testing::TestWithParam<ConversionCase> {};

TEST_P(ConversionTest, KnownPixelsGiveTheirRgbValuesWithAPaddedPitch) {
  const ConversionCase& test = GetParam();
  const uint32_t padding = 3;
  const Bytes pixels = withLinePadding(test, padding);
  const uint32_t pitch = static_cast<uint32_t>(test.packedLines.size() / test.height) + padding;
  const SourceImage image{pixels.data(), test.width, test.height, pitch,
                          findPixelFormat(test.pixelFormat)};
  ASSERT_NE(image.format, nullptr);
  ASSERT_TRUE(isShowable(image));

  const std::vector<uint8_t> png = fullSizeRgb(image);
  uint32_t width = 0;
  uint32_t height = 0;
  const std::vector<uint8_t> window = windowRgb(image, width, height);

  ASSERT_EQ(png.size(), size_t{test.width} * test.height * 3);
  expectColours(png, test);
  const uint32_t cell = image.format->isBayer() ? 2 : 1;
  ASSERT_EQ(window.size(), size_t{test.width / cell} * (test.height / cell) * 3);
  expectColours(window, test);
}

// Memory with an inaccessible page on both sides, so any read outside it faults.
class GuardedBuffer {
 public:
  explicit GuardedBuffer(size_t size) : pageSize_(static_cast<size_t>(sysconf(_SC_PAGESIZE))) {
    // Rounds up to whole pages and adds one guard page at each end. With 4096-byte pages, 238
    // bytes need one data page and three mapped pages.
    const size_t dataPages = (size + pageSize_ - 1) / pageSize_;
    mappedSize_ = (dataPages + 2) * pageSize_;
    void* mapped =
        mmap(nullptr, mappedSize_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    // A constructor has no result to return, and without the mapping the test can't run at all.
    if (mapped == MAP_FAILED) std::abort();
    base_ = static_cast<uint8_t*>(mapped);
    mprotect(base_, pageSize_, PROT_NONE);
    mprotect(base_ + (dataPages + 1) * pageSize_, pageSize_, PROT_NONE);
    // One past the last data byte, which is also the first byte of the rear guard page.
    dataEnd_ = base_ + (dataPages + 1) * pageSize_;
    dataStart_ = base_ + pageSize_;
  }
  ~GuardedBuffer() { munmap(base_, mappedSize_); }

  uint8_t* atStart() const { return dataStart_; }
  // Places the image so that its last byte touches the rear guard, which catches reads past the
  // end. Reads before the image are caught by atStart() instead, because here the bytes in front
  // may be readable.
  uint8_t* endingAtGuard(size_t size) const { return dataEnd_ - size; }

 private:
  size_t pageSize_;
  size_t mappedSize_;
  uint8_t* base_;
  uint8_t* dataStart_;
  uint8_t* dataEnd_;
};

TEST_P(ConversionTest, ReadsNothingOutsideAnImageFlushWithUnreadablePages) {
  // Wide enough for vectorised code, and the last line has no pitch padding after it.
  const FormatInfo* format = findPixelFormat(GetParam().pixelFormat);
  ASSERT_NE(format, nullptr);
  const uint32_t width = 38;
  const uint32_t height = 6;
  const uint32_t pitch = width * format->bytesPerPixel + 2;
  const size_t size = size_t{pitch} * (height - 1) + width * format->bytesPerPixel;
  GuardedBuffer buffer(size);
  for (uint8_t* pixels : {buffer.atStart(), buffer.endingAtGuard(size)}) {
    std::memset(pixels, 0x5A, size);
    const SourceImage image{pixels, width, height, pitch, format};
    EXPECT_EQ(fullSizeRgb(image).size(), size_t{width} * height * 3);
    uint32_t shownWidth = 0;
    uint32_t shownHeight = 0;
    EXPECT_FALSE(windowRgb(image, shownWidth, shownHeight).empty());
  }
}

TEST_P(ConversionTest, EqualFramesBuildNothingAfterTheFirst) {
  const ConversionCase& test = GetParam();
  const SourceImage image{test.packedLines.data(), test.width, test.height,
                          static_cast<uint32_t>(test.packedLines.size() / test.height),
                          findPixelFormat(test.pixelFormat)};
  Frame frame;
  frame.copyFrom(image);
  FrameConverter converter;
  Picture picture;
  converter.convert(frame, frame.storedWidth, frame.storedHeight, picture);
  const int builtBefore = swscaleContextsBuilt;
  const uint8_t* const pixels = picture.pixels.data();

  // The window alternates between two sizes of the frame, as after a resize and back.
  for (int i = 0; i < 5; ++i) {
    converter.convert(frame, frame.storedWidth, frame.storedHeight, picture);
    converter.convert(frame, frame.storedWidth / 2, frame.storedHeight, picture);
  }

  EXPECT_EQ(swscaleContextsBuilt, builtBefore);
  EXPECT_EQ(picture.pixels.data(), pixels);
  // The count sees libswscale's contexts: the PNG file's demosaic of a mosaic builds one.
  const Bytes rggb = bayerMosaic("RGGB", 4, 4, 200, 100, 50, false);
  Frame mosaic;
  mosaic.copyFrom({rggb.data(), 4, 4, 4, findPixelFormat(0x01080009)});
  EXPECT_FALSE(toRgb24(mosaic).empty());
  EXPECT_GT(swscaleContextsBuilt, builtBefore);
}

// A window's own surface, larger than the frame and of another shape: every pixel of it is
// written, the bars black, and nothing of the padding its pitch leaves after each line.
TEST_P(ConversionTest, FittedToAWindowWritesEachOfItsPixelsAndNothingElse) {
  const ConversionCase& test = GetParam();
  Frame frame;
  frame.copyFrom({test.packedLines.data(), test.width, test.height,
                  static_cast<uint32_t>(test.packedLines.size() / test.height),
                  findPixelFormat(test.pixelFormat)});
  for (const auto& [width, height] :
       {std::pair<uint32_t, uint32_t>{3 * test.width + 1, 2}, {test.width, 5 * test.height + 3}}) {
    SCOPED_TRACE(std::to_string(width) + "x" + std::to_string(height));
    const size_t pitch = size_t{4} * width + 12;
    Bytes window(pitch * height, 0xEE);
    FrameConverter().convertToFit(frame, {window.data(), pitch, width, height});
    for (uint32_t y = 0; y < height; ++y) {
      const uint8_t* const line = window.data() + y * pitch;
      for (uint32_t x = 0; x < width; ++x) EXPECT_EQ(line[4 * x + 3], 0) << x << "," << y;
      for (size_t i = size_t{4} * width; i < pitch; ++i) EXPECT_EQ(line[i], 0xEE) << y;
    }
  }
}

// A camera may change its pixel format while the window stays open: one converter given frames of
// one size in every accepted format in turn, twice over, shows each as a converter of its own does.
TEST(FormatChange, EachFormatOfOneSizeGivesItsOwnPicture) {
  const uint32_t width = 16;
  const uint32_t height = 8;
  // Within a mosaic's cells, so that every format is shown at the same size.
  const uint32_t shownWidth = 6;
  const uint32_t shownHeight = 3;
  FrameConverter kept;
  for (int round = 0; round < 2; ++round) {
    for (const ConversionCase& test : kCases) {
      SCOPED_TRACE(test.name);
      const FormatInfo* format = findPixelFormat(test.pixelFormat);
      Bytes pixels(size_t{width} * format->bytesPerPixel * height);
      for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<uint8_t>(i * 37 + i / 7);
      Frame frame;
      frame.copyFrom({pixels.data(), width, height, width * format->bytesPerPixel, format});
      Picture shown;
      kept.convert(frame, shownWidth, shownHeight, shown);
      Picture own;
      FrameConverter().convert(frame, shownWidth, shownHeight, own);
      EXPECT_EQ(toRgb24(shown), toRgb24(own));
    }
  }
}

// The case name becomes the test name suffix, so names in the table must be unique and use only
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(AcceptedFormats, ConversionTest, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(BayerSampling, EachShownPixelTakesTheCellItFallsIn) {
  // 4 x 2 cells of RGGB, each red site holding its cell's number; green and blue fixed.
  const uint32_t width = 8;
  const uint32_t height = 4;
  Bytes mosaic(width * height);
  for (uint32_t y = 0; y < height; ++y) {
    for (uint32_t x = 0; x < width; ++x) {
      const bool red = x % 2 == 0 && y % 2 == 0;
      const bool blue = x % 2 == 1 && y % 2 == 1;
      mosaic[y * width + x] = red ? static_cast<uint8_t>(10 * (y / 2 * 4 + x / 2)) : blue ? 7 : 90;
    }
  }
  Frame frame;
  frame.copyFrom({mosaic.data(), width, height, width, findPixelFormat(0x01080009)});
  struct Shown {
    uint32_t width, height;
    std::vector<int> reds;  // the picture's, in reading order
  };
  const Shown cases[] = {{2, 1, {0, 20}},
                         {3, 2, {0, 10, 20, 40, 50, 60}},
                         // Larger than the cells: one pixel per cell, the renderer scales up.
                         {16, 8, {0, 10, 20, 30, 40, 50, 60, 70}}};
  FrameConverter converter;
  for (const Shown& shown : cases) {
    SCOPED_TRACE(std::to_string(shown.width) + "x" + std::to_string(shown.height));
    Picture picture;
    converter.convert(frame, shown.width, shown.height, picture);
    const std::vector<uint8_t> rgb = toRgb24(picture);
    std::vector<int> reds;
    for (size_t i = 0; i < rgb.size(); i += 3) {
      reds.push_back(rgb[i]);
      EXPECT_EQ(rgb[i + 1], 90);
      EXPECT_EQ(rgb[i + 2], 7);
    }
    EXPECT_EQ(reds, shown.reds);
  }

  // At a target's own size, as on the window's surface: larger than the cells, cells repeat.
  std::vector<uint32_t> target(6 * 3);
  converter.convert(frame, {reinterpret_cast<uint8_t*>(target.data()), 6 * 4, 6, 3});
  std::vector<int> reds;
  for (const uint32_t pixel : target) reds.push_back(static_cast<int>(pixel >> 16));
  EXPECT_EQ(reds,
            (std::vector<int>{0, 0, 10, 20, 20, 30, 0, 0, 10, 20, 20, 30, 40, 40, 50, 60, 60, 70}));
}

// Lines far wider than the parts they are sampled in: every shown pixel, up to the last, takes the
// pixel or cell it falls in, whose red holds its column and line.
TEST(WideLines, EachShownPixelTakesThePixelOrCellItFallsIn) {
  struct Wide {
    const char* name;
    uint32_t pixelFormat;
    uint32_t cell;
    uint32_t bytes;
  };
  const Wide cases[] = {
      {"Mono8", 0x01080001, 1, 1}, {"BayerRG8", 0x01080009, 2, 1}, {"BayerRG16", 0x0110002F, 2, 2}};
  const uint32_t units = 1000;
  const uint32_t unitLines = 3;
  const auto red = [](uint32_t unit, uint32_t line) { return (unit + 40 * line) % 251; };
  for (const Wide& wide : cases) {
    SCOPED_TRACE(wide.name);
    const uint32_t width = units * wide.cell;
    const uint32_t height = unitLines * wide.cell;
    Bytes image;
    for (uint32_t y = 0; y < height; ++y) {
      for (uint32_t x = 0; x < width; ++x) {
        const bool redSite = wide.cell == 1 || (x % 2 == 0 && y % 2 == 0);
        const uint32_t value = redSite ? red(x / wide.cell, y / wide.cell) : 90;
        const Bytes sample = wide.bytes == 1 ? Bytes{static_cast<uint8_t>(value)}
                                             : littleEndian16({static_cast<uint16_t>(value << 8)});
        image.insert(image.end(), sample.begin(), sample.end());
      }
    }
    Frame frame;
    frame.copyFrom(
        {image.data(), width, height, width * wide.bytes, findPixelFormat(wide.pixelFormat)});
    // Bayer cells are picked four at a time from a 16-byte boundary where four shown pixels fall
    // within eight cells (701 of 1000; 4003, four a cell, where the last four read seven words
    // past the last cell), one by one where not (300): each starting 0 to 3 pixels before a
    // boundary, so that every length of first pixels and of last ones is met.
    for (const uint32_t shownWidth : {701u, 4003u, 300u}) {
      for (uint32_t before = 0; before < 4; ++before) {
        SCOPED_TRACE(std::to_string(shownWidth) + " shown, " + std::to_string(before) + " before");
        // Aligned to 16 bytes by the allocator; the picture starts `before` pixels short of it.
        // Lines `spare` words apart from the next hold what was there.
        const uint32_t spare = 3;
        const uint32_t pitch = shownWidth + spare;
        std::vector<uint32_t> room(4 + size_t{pitch} * unitLines, 0xEEEEEEEE);
        uint32_t* const picture = room.data() + (4 - before) % 4;
        FrameConverter().convert(
            frame, {reinterpret_cast<uint8_t*>(picture), size_t{4} * pitch, shownWidth, unitLines});
        for (uint32_t line = 0; line < unitLines; ++line) {
          for (uint32_t x = 0; x < shownWidth; ++x) {
            const uint32_t shownRed = red(x * units / shownWidth, line);
            const uint32_t others = wide.cell == 1 ? shownRed : 90;  // grey, or the cell's 90s
            ASSERT_EQ(picture[line * pitch + x], shownRed << 16 | others << 8 | others)
                << x << "," << line;
          }
          for (uint32_t x = shownWidth; x < pitch; ++x) {
            ASSERT_EQ(picture[line * pitch + x], 0xEEEEEEEE) << x << "," << line;
          }
        }
      }
    }
  }
}

// Every Y, U and V the 4:2:2 formats can hold, in both ranges, shown at the frame's own size and
// sampled, gives the colour of BT.601 in 8 fractional bits worked out in 32 bits.
TEST(YuvColours, EverySampleGivesTheExactBt601Colour) {
  struct Range {
    const char* name;
    uint32_t pixelFormat;
    int luma, black, redV, greenU, greenV, blueU;
  };
  const Range ranges[] = {{"YUV422_8", 0x02100032, 298, 16, 409, -100, -208, 516},
                          {"YCbCr422_8", 0x0210003B, 256, 0, 359, -88, -183, 454}};
  // A line per U and V, its pairs Y 0 and 1, 2 and 3, and so on.
  const uint32_t width = 256;
  const uint32_t height = 256 * 256;
  Bytes pairs(size_t{width} * 2 * height);
  for (uint32_t line = 0; line < height; ++line) {
    for (uint32_t y = 0; y < width; y += 2) {
      uint8_t* const pair = &pairs[(size_t{line} * width + y) * 2];
      pair[0] = static_cast<uint8_t>(y);
      pair[1] = static_cast<uint8_t>(line >> 8);
      pair[2] = static_cast<uint8_t>(y + 1);
      pair[3] = static_cast<uint8_t>(line);
    }
  }
  for (const Range& range : ranges) {
    SCOPED_TRACE(range.name);
    const auto expected = [&](int y, int u, int v) {
      const auto channel = [](int value) {
        return static_cast<uint32_t>(std::clamp(value >> 8, 0, 255));
      };
      const int luma = range.luma * (y - range.black) + 128;
      return channel(luma + range.redV * (v - 128)) << 16 |
             channel(luma + range.greenU * (u - 128) + range.greenV * (v - 128)) << 8 |
             channel(luma + range.blueU * (u - 128));
    };
    Frame frame;
    frame.copyFrom({pairs.data(), width, height, width * 2, findPixelFormat(range.pixelFormat)});
    // Every pixel, and 171 of the 256, more than a part of picking: the split pairs and the
    // picked ones.
    for (const uint32_t shownWidth : {width, 171u}) {
      std::vector<uint32_t> picture(size_t{shownWidth} * height);
      FrameConverter().convert(frame, {reinterpret_cast<uint8_t*>(picture.data()),
                                       size_t{4} * shownWidth, shownWidth, height});
      size_t wrong = 0;
      for (uint32_t line = 0; line < height; ++line) {
        for (uint32_t x = 0; x < shownWidth; ++x) {
          const uint32_t y = x * width / shownWidth;
          wrong += picture[size_t{line} * shownWidth + x] !=
                   expected(static_cast<int>(y), static_cast<int>(line >> 8),
                            static_cast<int>(line & 0xFF));
        }
      }
      EXPECT_EQ(wrong, 0u) << shownWidth << " pixels wide";
    }
  }
}

TEST(FitToWindow, ThePictureIsScaledToFitCentredAndTheRestIsBlack) {
  // Mono8, 4 x 2, greys 1 to 8 in reading order.
  const Bytes grey{1, 2, 3, 4, 5, 6, 7, 8};
  Frame frame;
  frame.copyFrom({grey.data(), 4, 2, 4, findPixelFormat(0x01080001)});
  struct Window {
    uint32_t width, height;
    std::vector<std::string> rows;  // a pixel's grey, '.' for black
  };
  const Window windows[] = {
      // Taller than the frame's 2:1: twice its size, bars above and below.
      {8, 7, {"........", "11223344", "11223344", "55667788", "55667788", "........", "........"}},
      // Wider: 1.5 times, bars left and right.
      {12, 3, {"...112334...", "...112334...", "...556778..."}},
  };
  FrameConverter converter;
  for (const Window& window : windows) {
    SCOPED_TRACE(std::to_string(window.width) + "x" + std::to_string(window.height));
    std::vector<uint32_t> pixels(size_t{window.width} * window.height, 0xFFFFFFFF);
    converter.convertToFit(frame, {reinterpret_cast<uint8_t*>(pixels.data()), window.width * 4,
                                   window.width, window.height});
    std::vector<std::string> rows;
    for (uint32_t y = 0; y < window.height; ++y) {
      std::string row;
      for (uint32_t x = 0; x < window.width; ++x) {
        const uint32_t pixel = pixels[y * window.width + x];
        row += pixel == 0 ? '.' : pixel == (pixel & 0xFF) * 0x010101u ? '0' + (pixel & 0xFF) : '?';
      }
      rows.push_back(row);
    }
    EXPECT_EQ(rows, window.rows);
  }
}

}  // namespace
}  // namespace zqdisplay
