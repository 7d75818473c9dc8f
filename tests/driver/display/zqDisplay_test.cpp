#include "zqDisplay.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <ostream>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "RgbPng.h"

namespace {

constexpr uint32_t kRgb8 = 0x02180014;
constexpr uint32_t kBayerRG8 = 0x01080009;
constexpr uint32_t kYCbCr422 = 0x0210003B;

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
  void TearDown() override { unsetenv("ZQ_DISPLAY_PNG"); }
};

struct Codes {
  int32_t displayFormat = 14;
  int32_t formatDetail = 0;
};

Codes codesOf(uint32_t pixelFormat) {
  Codes codes;
  EXPECT_NE(displayCanShowFormat(pixelFormat, &codes.displayFormat, &codes.formatDetail), 0);
  return codes;
}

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
  std::set<std::pair<int32_t, int32_t>> seen;
  for (uint32_t pixelFormat : kShowable) {
    const Codes codes = codesOf(pixelFormat);
    EXPECT_TRUE(seen.insert({codes.displayFormat, codes.formatDetail}).second) << pixelFormat;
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
  EXPECT_EQ(setImage(display, pixels, image.pixelFormat, image.width, image.height, image.pitch),
            ZQ_DISPLAY_REFUSED);
  EXPECT_EQ(displayUpdate(display), ZQ_DISPLAY_OK);
  windowDestroy(window);
}

INSTANTIATE_TEST_SUITE_P(
    Images, RefusedImageTest,
    ::testing::Values(RefusedImage{"PitchShorterThanALine", kRgb8, 4, 2, 11, false},
                      RefusedImage{"ZeroWidth", kRgb8, 0, 2, 12, false},
                      RefusedImage{"ZeroHeight", kRgb8, 4, 0, 12, false},
                      RefusedImage{"NullPixels", kRgb8, 4, 2, 12, true},
                      RefusedImage{"OddBayerWidth", kBayerRG8, 3, 2, 4, false},
                      RefusedImage{"OddBayerHeight", kBayerRG8, 4, 3, 4, false},
                      RefusedImage{"Odd422Width", kYCbCr422, 3, 2, 8, false},
                      RefusedImage{"TooWide", kRgb8, 16385, 1, 3 * 16385, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(HeadlessTest, ForeignCodesAndPlaneCountsAreRefused) {
  ZQWindow* window = windowCreate("codes");
  ZQDisplay* display = windowGetDisplay(window);
  const std::vector<uint8_t> pixels(12);
  const void* first = pixels.data();
  const Codes mono8 = codesOf(0x01080001);
  const Codes rgb8 = codesOf(kRgb8);
  EXPECT_EQ(displaySetImage(display, &first, 1, 14, 2, 2, 0, 6), ZQ_DISPLAY_REFUSED);
  EXPECT_EQ(
      displaySetImage(display, &first, 1, mono8.displayFormat, 2, 2, rgb8.formatDetail + 7, 6),
      ZQ_DISPLAY_REFUSED);
  EXPECT_EQ(displaySetImage(display, &first, 2, rgb8.displayFormat, 2, 2, rgb8.formatDetail, 6),
            ZQ_DISPLAY_REFUSED);
  EXPECT_EQ(displaySetImage(display, nullptr, 1, rgb8.displayFormat, 2, 2, rgb8.formatDetail, 6),
            ZQ_DISPLAY_REFUSED);
  windowDestroy(window);
}

TEST_F(HeadlessTest, NullHandlesAreRefused) {
  Codes codes;
  const void* pixels = &codes;
  EXPECT_EQ(windowShow(nullptr), ZQ_DISPLAY_REFUSED);
  EXPECT_EQ(windowGetDisplay(nullptr), nullptr);
  EXPECT_EQ(windowDestroy(nullptr), ZQ_DISPLAY_REFUSED);
  EXPECT_EQ(displaySetImage(nullptr, &pixels, 1, 1, 1, 1, 1, 1), ZQ_DISPLAY_REFUSED);
  EXPECT_EQ(displayUpdate(nullptr), ZQ_DISPLAY_REFUSED);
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
  std::vector<uint8_t> newer = {255, 0, 0, 0, 255, 0, 9, 9, 0, 0, 255, 40, 50, 60};
  const std::vector<uint8_t> newerRgb = {255, 0, 0, 0, 255, 0, 0, 0, 255, 40, 50, 60};

  EXPECT_EQ(setImage(display, older.data(), kRgb8, 2, 2, 8), ZQ_DISPLAY_OK);
  EXPECT_EQ(displayUpdate(display), ZQ_DISPLAY_OK);
  EXPECT_EQ(setImage(display, newer.data(), kRgb8, 2, 2, 8), ZQ_DISPLAY_OK);
  EXPECT_EQ(displayUpdate(display), ZQ_DISPLAY_OK);
  // The caller's buffers go back to the camera and are refilled; a refused image changes nothing.
  older.assign(older.size(), 0xEE);
  newer.assign(newer.size(), 0xEE);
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

TEST_F(HeadlessTest, NoPngIsWrittenBeforeAnyImage) {
  const std::string path = ::testing::TempDir() + "zqDisplay_none.png";
  std::remove(path.c_str());
  setenv("ZQ_DISPLAY_PNG", path.c_str(), 1);
  EXPECT_EQ(windowDestroy(windowCreate("none")), ZQ_DISPLAY_OK);
  EXPECT_FALSE(std::ifstream(path).good());
}

}  // namespace
