/*
 * Tests the display library without a screen, through its return codes and the PNG it writes. The
 * helpers turn a pixel format into the library's two codes and pass them on with a single image
 * plane; displayUpdate then follows as a separate call. Tests that look at pixels set
 * ZQ_DISPLAY_PNG before windowCreate and read the file after windowDestroy. Others pass memory
 * that must not be touched, so that a forbidden read crashes the test. The fixture clears the
 * environment before each test, since the variables are shared by the whole process.
 */
#include "zqDisplay.h"

#include <gtest/gtest.h>
#include <sys/mman.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <ostream>
#include <set>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "RgbPng.h"

namespace {

constexpr uint32_t kRgb8 = 0x02180014;
constexpr uint32_t kBayerRG8 = 0x01080009;

const uint32_t kShowable[] = {0x01080001, 0x01100003, 0x01100005, 0x01100007, 0x01080008,
                              0x01080009, 0x0108000A, 0x0108000B, 0x0110002F, 0x02180014,
                              0x02180015, 0x02200016, 0x02100032, 0x0210003B};

// Runs every test without a screen, whatever the caller's environment holds.
class HeadlessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    unsetenv("DISPLAY");
    unsetenv("ZQ_DISPLAY_NO_WINDOW");
    unsetenv("ZQ_DISPLAY_PNG");
  }
  // Runs even when an ASSERT ends a test early, so the PNG path does not leak into the next test.
  void TearDown() override { unsetenv("ZQ_DISPLAY_PNG"); }
};

// The start values serve as markers: OtherFormatsAreRefusedAndTheirCodesLeftAlone expects to find
// 14 and 0 unchanged, and ForeignCodesAndPlaneCountsAreRefused expects this very pair to be
// refused. Change them in all these places together.
struct Codes {
  int32_t displayFormat = 14;
  int32_t formatDetail = 0;
};

// A refused format is recorded as a failure but does not stop the test; the start values are
// returned then.
Codes codesOf(uint32_t pixelFormat) {
  Codes codes;
  EXPECT_NE(displayCanShowFormat(pixelFormat, &codes.displayFormat, &codes.formatDetail), 0);
  return codes;
}

// The plane array is just the address of the parameter `pixels`, so it exists only during this
// call. The pitch is in bytes.
int32_t setImage(ZQDisplay* display, const void* pixels, uint32_t pixelFormat, uint32_t width,
                 uint32_t height, uint32_t pitch) {
  const Codes codes = codesOf(pixelFormat);
  return displaySetImage(display, &pixels, 1, codes.displayFormat, width, height,
                         codes.formatDetail, pitch);
}

using FormatQueryTest = HeadlessTest;

TEST_F(FormatQueryTest, ShowableFormatsGetCodesOfTheirOwnThatSetImageAccepts) {
  ZQWindow* window = windowCreate("formats");
  ZQDisplay* display = windowGetDisplay(window);
  const std::vector<uint8_t> pixels(64, 0x80);
  // Holds the code pairs met so far. insert reports false in `second` for a pair already present,
  // which would mean that two pixel formats cannot be told apart by their codes.
  std::set<std::pair<int32_t, int32_t>> seen;
  for (uint32_t pixelFormat : kShowable) {
    const Codes codes = codesOf(pixelFormat);
    EXPECT_TRUE(seen.insert({codes.displayFormat, codes.formatDetail}).second) << pixelFormat;
    // Two lines with a pitch of 8 cover 16 of the 64 bytes.
    EXPECT_EQ(setImage(display, pixels.data(), pixelFormat, 2, 2, 8), ZQ_DISPLAY_OK) << pixelFormat;
    EXPECT_EQ(displayUpdate(display), ZQ_DISPLAY_OK) << pixelFormat;
  }
  windowDestroy(window);
}

TEST_F(FormatQueryTest, OtherFormatsAreRefusedAndTheirCodesLeftAlone) {
  // Coord3D_C16, Data8, Data16, Data32f, YUV422_8_UYVY, BayerGR16, none.
  for (uint32_t pixelFormat :
       {0x011000B8u, 0x01080116u, 0x01100118u, 0x0120011Cu, 0x0210001Fu, 0x0110002Eu, 0u}) {
    Codes codes;
    EXPECT_EQ(displayCanShowFormat(pixelFormat, &codes.displayFormat, &codes.formatDetail), 0)
        << pixelFormat;
    EXPECT_EQ(codes.displayFormat, 14);
    EXPECT_EQ(codes.formatDetail, 0);
  }
}

// Each case breaks a single rule and keeps the other values fitting, so a refusal can be put down
// to that rule.
struct RefusedImage {
  const char* name;
  uint32_t pixelFormat;
  uint32_t width;
  uint32_t height;
  uint32_t pitch;
  bool nullPixels;
};

void PrintTo(const RefusedImage& image, std::ostream* os) { *os << image.name; }

class RefusedImageTest : public HeadlessTest, public ::testing::WithParamInterface<RefusedImage> {};

TEST_P(RefusedImageTest, IsRefusedAndNeverRead) {
  const RefusedImage& image = GetParam();
  ZQWindow* window = windowCreate("refused");
  ZQDisplay* display = windowGetDisplay(window);
  // Nothing is readable, so any read of the pixels faults.
  const void* pixels = image.nullPixels ? nullptr : reinterpret_cast<const void*>(16);
  // Except in the null case the pointer is address 16, which a normal process has not mapped. The
  // refusal therefore has to come from the numbers alone.
  EXPECT_EQ(setImage(display, pixels, image.pixelFormat, image.width, image.height, image.pitch),
            ZQ_DISPLAY_REFUSED);
  // The update after a refusal still succeeds, and it would fault here if the refused pointer had
  // been kept and read.
  EXPECT_EQ(displayUpdate(display), ZQ_DISPLAY_OK);
  windowDestroy(window);
}

// Four RGB8 pixels need 12 bytes, so a pitch of 11 is one short. The two oversized cases have a
// pitch that fits a whole line, which leaves the side of 16385 as the only reason to refuse.
INSTANTIATE_TEST_SUITE_P(
    Images, RefusedImageTest,
    ::testing::Values(RefusedImage{"PitchShorterThanALine", kRgb8, 4, 2, 11, false},
                      RefusedImage{"ZeroWidth", kRgb8, 0, 2, 12, false},
                      RefusedImage{"ZeroHeight", kRgb8, 4, 0, 12, false},
                      RefusedImage{"NullPixels", kRgb8, 4, 2, 12, true},
                      RefusedImage{"TooWide", kRgb8, 16385, 1, 3 * 16385, false},
                      RefusedImage{"TooHigh", kBayerRG8, 2, 16385, 2, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(HeadlessTest, ForeignCodesAndPlaneCountsAreRefused) {
  ZQWindow* window = windowCreate("codes");
  ZQDisplay* display = windowGetDisplay(window);
  const std::vector<uint8_t> pixels(12);
  const void* first = pixels.data();
  const Codes mono8 = codesOf(0x01080001);
  const Codes rgb8 = codesOf(kRgb8);
  EXPECT_EQ(displaySetImage(display, &first, 1, 14, 2, 2, 0, 6), ZQ_DISPLAY_REFUSED);
  // A display format of one pixel format with a detail that belongs to neither of the two: both
  // codes have to match as a pair.
  EXPECT_EQ(
      displaySetImage(display, &first, 1, mono8.displayFormat, 2, 2, rgb8.formatDetail + 7, 6),
      ZQ_DISPLAY_REFUSED);
  // Claims two planes although `first` is a single pointer, so the count must be refused before a
  // second entry is read.
  EXPECT_EQ(displaySetImage(display, &first, 2, rgb8.displayFormat, 2, 2, rgb8.formatDetail, 6),
            ZQ_DISPLAY_REFUSED);
  EXPECT_EQ(displaySetImage(display, nullptr, 1, rgb8.displayFormat, 2, 2, rgb8.formatDetail, 6),
            ZQ_DISPLAY_REFUSED);
  windowDestroy(window);
}

TEST_F(HeadlessTest, NullHandlesAreRefused) {
  Codes codes;
  // Only has to be a non-null address, so that the null display is the reason for the refusal.
  const void* pixels = &codes;
  EXPECT_EQ(windowShow(nullptr), ZQ_DISPLAY_REFUSED);
  EXPECT_EQ(windowGetDisplay(nullptr), nullptr);
  EXPECT_EQ(windowDestroy(nullptr), ZQ_DISPLAY_REFUSED);
  EXPECT_EQ(displaySetImage(nullptr, &pixels, 1, 1, 1, 1, 1, 1), ZQ_DISPLAY_REFUSED);
  EXPECT_EQ(displayUpdate(nullptr), ZQ_DISPLAY_REFUSED);
  // A single null output is enough for the answer 0, even for a format that can be shown.
  EXPECT_EQ(displayCanShowFormat(kRgb8, nullptr, &codes.formatDetail), 0);
}

TEST_F(HeadlessTest, PngHoldsTheNewestImageAsItWasAtUpdate) {
  const std::string path = ::testing::TempDir() + "zqDisplay_newest.png";
  std::remove(path.c_str());
  setenv("ZQ_DISPLAY_PNG", path.c_str(), 1);
  ZQWindow* window = windowCreate("png");
  ASSERT_NE(window, nullptr);
  EXPECT_EQ(windowShow(window), ZQ_DISPLAY_OK);
  ZQDisplay* display = windowGetDisplay(window);
  // 2 x 2 RGB8 with a pitch of 8: two bytes after each line that must not show.
  std::vector<uint8_t> older = {1, 2, 3, 4, 5, 6, 0, 0, 7, 8, 9, 10, 11, 12};
  // The 9, 9 after the first line is padding. The last line has none: the buffer ends after 8 + 6
  // = 14 bytes, so reading pitch * height = 16 bytes would run past its end.
  std::vector<uint8_t> newer = {255, 0, 0, 0, 255, 0, 9, 9, 0, 0, 255, 40, 50, 60};
  const std::vector<uint8_t> newerRgb = {255, 0, 0, 0, 255, 0, 0, 0, 255, 40, 50, 60};

  EXPECT_EQ(setImage(display, older.data(), kRgb8, 2, 2, 8), ZQ_DISPLAY_OK);
  EXPECT_EQ(displayUpdate(display), ZQ_DISPLAY_OK);
  EXPECT_EQ(setImage(display, newer.data(), kRgb8, 2, 2, 8), ZQ_DISPLAY_OK);
  EXPECT_EQ(displayUpdate(display), ZQ_DISPLAY_OK);
  // The caller's buffers go back to the camera and are refilled; a refused image changes nothing.
  older.assign(older.size(), 0xEE);
  // Refilling with the same size keeps the storage, so the pointer passed earlier now leads to
  // 0xEE bytes. If the pixels were first read after the update, the PNG would show these instead
  // of newerRgb.
  newer.assign(newer.size(), 0xEE);
  // A line of two RGB8 pixels needs 6 bytes, so a pitch of 5 is refused. The update that follows
  // must not replace the image accepted before.
  EXPECT_EQ(setImage(display, newer.data(), kRgb8, 2, 2, 5), ZQ_DISPLAY_REFUSED);
  EXPECT_EQ(displayUpdate(display), ZQ_DISPLAY_OK);
  EXPECT_EQ(windowDestroy(window), ZQ_DISPLAY_OK);

  uint32_t width = 0;
  uint32_t height = 0;
  EXPECT_EQ(display_test::readRgbPng(path, width, height), newerRgb);
  EXPECT_EQ(width, 2u);
  EXPECT_EQ(height, 2u);
  std::remove(path.c_str());
}

TEST_F(HeadlessTest, WithoutWindowOrPngTheImageIsNeverRead) {
  // Any read of the pixels faults.
  const size_t pageBytes = 4096;
  // PROT_NONE gives a valid, non-null address on which every access faults. The 64 x 64 image with
  // one byte per pixel covers exactly these 4096 bytes.
  void* page = mmap(nullptr, pageBytes, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(page, MAP_FAILED);
  ZQWindow* window = windowCreate("unread");
  ZQDisplay* display = windowGetDisplay(window);
  EXPECT_EQ(setImage(display, page, kBayerRG8, 64, 64, 64), ZQ_DISPLAY_OK);
  EXPECT_EQ(displayUpdate(display), ZQ_DISPLAY_OK);
  windowDestroy(window);
  munmap(page, pageBytes);
}

TEST_F(HeadlessTest, NoPngIsWrittenBeforeAnyImage) {
  const std::string path = ::testing::TempDir() + "zqDisplay_none.png";
  // Without this, a file left by an earlier run would look like one written by this test.
  std::remove(path.c_str());
  setenv("ZQ_DISPLAY_PNG", path.c_str(), 1);
  EXPECT_EQ(windowDestroy(windowCreate("none")), ZQ_DISPLAY_OK);
  EXPECT_FALSE(std::ifstream(path).good());
}

struct Rgb {
  int r, g, b;
};

// Formats whose pixels repeat in a pattern of 2 x 2 or 2 x 1, each with the bytes of one pixel of
// a one-coloured image and that colour.
struct PatternedFormat {
  const char* name;
  uint32_t pixelFormat;
  // Gives the bytes of the pixel at (x, y), so the image can be built for any size, also one that
  // cuts the pattern off.
  std::vector<uint8_t> (*pixelAt)(uint32_t x, uint32_t y);
  // Lines until the pattern repeats: 2 for the Bayer mosaics, 1 for the 4:2:2 formats. It decides
  // whether an image one line high can be checked for colour.
  uint32_t cellHeight;
  Rgb colour;
  // The mosaics allow no difference, because interpolating between equal samples gives the same
  // value. The YUV formats need 3 for rounding in the conversion.
  int tolerance;
};

void PrintTo(const PatternedFormat& format, std::ostream* os) { *os << format.name; }

// `cell` lists the four sites of the mosaic line by line. In "GRBG" the site x = 1, y = 0 has
// index 1, R, and gets 200; x = 0, y = 1 has index 2, B, and gets 50. In 16 bits the value goes
// into the high, second byte: 200 becomes 0xC800, which is 200 again when cut to 8 bits.
std::vector<uint8_t> bayerSite(const char* cell, uint32_t x, uint32_t y, bool sixteenBit) {
  const char site = cell[(y % 2) * 2 + x % 2];
  const uint8_t value = site == 'R' ? 200 : site == 'G' ? 100 : 50;
  return sixteenBit ? std::vector<uint8_t>{0, value} : std::vector<uint8_t>{value};
}

const Rgb kMosaicColour{200, 100, 50};
const Rgb kRed{255, 0, 0};

const PatternedFormat kPatterned[] = {
    {"BayerGR8", 0x01080008, [](uint32_t x, uint32_t y) { return bayerSite("GRBG", x, y, false); },
     2, kMosaicColour, 0},
    {"BayerRG8", kBayerRG8, [](uint32_t x, uint32_t y) { return bayerSite("RGGB", x, y, false); },
     2, kMosaicColour, 0},
    {"BayerGB8", 0x0108000A, [](uint32_t x, uint32_t y) { return bayerSite("GBRG", x, y, false); },
     2, kMosaicColour, 0},
    {"BayerBG8", 0x0108000B, [](uint32_t x, uint32_t y) { return bayerSite("BGGR", x, y, false); },
     2, kMosaicColour, 0},
    {"BayerRG16", 0x0110002F, [](uint32_t x, uint32_t y) { return bayerSite("RGGB", x, y, true); },
     2, kMosaicColour, 0},
    // Pure red: Y U of the first pixel of a pair, Y V of the second.
    {"YUV422_8", 0x02100032,
     [](uint32_t x, uint32_t) {
       return std::vector<uint8_t>{81, uint8_t(x % 2 == 0 ? 90 : 240)};
     },
     1, kRed, 3},
    {"YCbCr422_8", 0x0210003B,
     [](uint32_t x, uint32_t) {
       return std::vector<uint8_t>{76, uint8_t(x % 2 == 0 ? 85 : 255)};
     },
     1, kRed, 3},
};

struct Size {
  uint32_t width;
  uint32_t height;
};

void PrintTo(const Size& size, std::ostream* os) { *os << size.width << "x" << size.height; }

// Sizes at which the pattern ends with an incomplete cell at the right or bottom edge, down to a
// single pixel.
const Size kOddSizes[] = {{1, 1}, {63, 48}, {64, 47}, {3, 5}, {1, 6}, {6, 1}};

class OddSizeTest : public HeadlessTest,
                    public ::testing::WithParamInterface<std::tuple<PatternedFormat, Size>> {};

TEST_P(OddSizeTest, IsShownAtItsOwnSize) {
  const auto& [format, size] = GetParam();
  // The 5 extra bytes keep the pitch apart from the line length: 63 pixels of two bytes give 126 +
  // 5 = 131.
  const uint32_t pitch = size.width * static_cast<uint32_t>(format.pixelAt(0, 0).size()) + 5;
  std::vector<uint8_t> pixels;
  for (uint32_t y = 0; y < size.height; ++y) {
    for (uint32_t x = 0; x < size.width; ++x) {
      const std::vector<uint8_t> pixel = format.pixelAt(x, y);
      pixels.insert(pixels.end(), pixel.begin(), pixel.end());
    }
    // Fills the line up to the pitch. The size is counted from the start of the image, so each new
    // line begins at a multiple of the pitch.
    pixels.resize(size_t{pitch} * (y + 1), 0xA5);
  }
  const std::string path = ::testing::TempDir() + "zqDisplay_odd.png";
  std::remove(path.c_str());
  setenv("ZQ_DISPLAY_PNG", path.c_str(), 1);
  ZQWindow* window = windowCreate("odd");
  ZQDisplay* display = windowGetDisplay(window);
  EXPECT_EQ(setImage(display, pixels.data(), format.pixelFormat, size.width, size.height, pitch),
            ZQ_DISPLAY_OK);
  EXPECT_EQ(displayUpdate(display), ZQ_DISPLAY_OK);
  windowDestroy(window);

  uint32_t width = 0;
  uint32_t height = 0;
  const std::vector<uint8_t> rgb = display_test::readRgbPng(path, width, height);
  std::remove(path.c_str());
  // Also catches a missing or unreadable PNG: the reader then leaves the width at 0, which no size
  // in the list has.
  ASSERT_EQ(width, size.width);
  ASSERT_EQ(height, size.height);
  // A side of one pixel holds only some of the pattern's sites, so its colour is unknown.
  if (size.width == 1 || (format.cellHeight == 2 && size.height == 1)) return;
  // Compares every pixel, edges included, where an incomplete cell would show first. The trace
  // names the pixel, and the first wrong one ends the test.
  for (size_t i = 0; i < rgb.size(); i += 3) {
    SCOPED_TRACE("pixel " + std::to_string(i / 3));
    ASSERT_NEAR(rgb[i], format.colour.r, format.tolerance);
    ASSERT_NEAR(rgb[i + 1], format.colour.g, format.tolerance);
    ASSERT_NEAR(rgb[i + 2], format.colour.b, format.tolerance);
  }
}

// Pairs each of the 7 formats with each of the 6 sizes, which makes 42 tests with names such as
// BayerRG8_63x48.
INSTANTIATE_TEST_SUITE_P(Patterns, OddSizeTest,
                         ::testing::Combine(::testing::ValuesIn(kPatterned),
                                            ::testing::ValuesIn(kOddSizes)),
                         [](const auto& info) {
                           const Size size = std::get<1>(info.param);
                           return std::string(std::get<0>(info.param).name) + "_" +
                                  std::to_string(size.width) + "x" + std::to_string(size.height);
                         });

}  // namespace
