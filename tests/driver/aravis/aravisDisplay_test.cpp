// Frames the fake camera sends in Mono8, BayerRG8 and RGB8, captured through the driver and
// handed to the display library as the request describes them: the PNG it writes holds each
// frame's pixels converted to RGB (grey for Mono8, the mosaic's colour for BayerRG8, the bytes
// as sent for RGB8).
#include <arv.h>
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "../LastErrorText.h"
#include "tests/driver/display/RgbPng.h"
#include "zqDeviceManager.h"
#include "zqDeviceManagerTestControl.h"
#include "zqDisplay.h"

namespace {

constexpr const char* kSerial = "VARNHOLT03";
// The small frame keeps the RGB8 ramps in sent within one byte: x ends at 63 and y at 7.
constexpr uint32_t kWidth = 64;
constexpr uint32_t kHeight = 8;
// Three different values, so that swapped colour channels show up as wrong pixels.
constexpr uint8_t kRed = 200, kGreen = 100, kBlue = 50;

// One pixel as 8-bit RGB. Both the camera's fill pattern and the comparison with the PNG take it
// from sent, so the two cannot drift apart.
struct Rgb {
  uint8_t r, g, b;
};

// What the camera sends at (x, y), and so what the PNG must show there.
Rgb sent(ArvPixelFormat format, uint32_t x, uint32_t y) {
  switch (format) {
    case ARV_PIXEL_FORMAT_RGB_8_PACKED:
      // Each channel follows its own ramp. Pixel (10, 2) is 40, 60, 235, and the last one, (63,
      // 7), is 252, 210, 129, so nothing wraps and a shifted row or column changes the colour.
      return {uint8_t(x * 4), uint8_t(y * 30), uint8_t(255 - x * 2)};
    case ARV_PIXEL_FORMAT_BAYER_RG_8: {
      // One colour over the whole frame, so that every demosaiced pixel must show it.
      return {kRed, kGreen, kBlue};
    }
    default: {
      // The sum passes 255 and the cast keeps its low byte: at (40, 0) it is 280, which becomes
      // 24. The wrap does no harm, as the expected value is worked out in the same way.
      const uint8_t grey = uint8_t(x * 7 + y * 13);
      return {grey, grey, grey};
    }
  }
}

// Runs on the fake camera's thread; the buffer reports no size there.
void fill(ArvBuffer* buffer, void*, guint32, guint32, ArvPixelFormat format) {
  size_t ignored = 0;
  auto* pixel = static_cast<uint8_t*>(const_cast<void*>(arv_buffer_get_data(buffer, &ignored)));
  // The loops are bounded by the size the buffer states and not by kWidth and kHeight, because the
  // pattern is installed before SetUp writes those to the camera.
  const uint32_t width = arv_buffer_get_image_width(buffer);
  const uint32_t height = arv_buffer_get_image_height(buffer);
  for (uint32_t y = 0; y < height; ++y) {
    for (uint32_t x = 0; x < width; ++x) {
      const Rgb rgb = sent(format, x, y);
      // Pixels are written one after another without padding between rows: three bytes each for
      // RGB8, one for the others. In the Bayer mosaic even rows alternate red and green and odd
      // rows green and blue, so the top left 2 x 2 block is 200, 100 over 100, 50.
      if (format == ARV_PIXEL_FORMAT_RGB_8_PACKED) {
        *pixel++ = rgb.r;
        *pixel++ = rgb.g;
        *pixel++ = rgb.b;
      } else if (format == ARV_PIXEL_FORMAT_BAYER_RG_8) {
        *pixel++ = y % 2 == 0 ? (x % 2 == 0 ? kRed : kGreen) : (x % 2 == 0 ? kGreen : kBlue);
      } else {
        *pixel++ = rgb.r;
      }
    }
  }
}

class AravisDisplay : public ::testing::Test {
 protected:
  void SetUp() override {
    zqtest::reset();
    // The camera was already created by the member initialiser of camera_. A failed assertion here
    // ends SetUp, and GoogleTest then skips the test body but still runs TearDown.
    ASSERT_TRUE(camera_ != nullptr && arv_gv_fake_camera_is_running(camera_))
        << "Aravis' fake camera does not run on lo";
    // Installed before the driver opens the camera, so that the frames it captures carry this
    // pattern.
    arv_fake_camera_set_fill_pattern(arv_gv_fake_camera_get_fake_camera(camera_), fill, nullptr);
    png_ = ::testing::TempDir() + "aravisDisplay.png";
    setenv("ZQ_DISPLAY_NO_WINDOW", "1", 1);
    setenv("ZQ_DISPLAY_PNG", png_.c_str(), 1);
    ZQHandle manager = -1, device = -1, settings = -1;
    ASSERT_EQ(managerInit(&manager), 0) << lastErrorText();
    ASSERT_EQ(managerGetDevice(&device, 1, kSerial, 0, '*'), 0) << "the fake camera is not listed";
    ASSERT_EQ(deviceOpen(device, &driver_), 0) << lastErrorText();
    ASSERT_EQ(driverFindList(driver_, "Base", 0, 0, &settings), 0) << lastErrorText();
    ASSERT_EQ(compFind(settings, "Camera/GenICam", &genICam_, 12, 0), 0);
    write("Width", std::to_string(kWidth));
    write("Height", std::to_string(kHeight));
  }
  void TearDown() override {
    // The driver is reset while the camera still exists, and the camera is released last. The null
    // check there covers a camera that could not be created.
    zqtest::reset();
    unsetenv("ZQ_DISPLAY_PNG");
    std::remove(png_.c_str());
    if (camera_ != nullptr) g_object_unref(camera_);
  }

  // Sets a camera feature by name. A failed ASSERT leaves this helper but not its caller, so the
  // test goes on with the failure recorded.
  void write(const char* name, const std::string& value) {
    ZQHandle feature = -1;
    ASSERT_EQ(compFind(genICam_, name, &feature, 0, INT_MAX), 0) << name;
    EXPECT_EQ(propWriteString(feature, value.c_str(), 0), 0) << name << ": " << lastErrorText();
  }
  // A property of the request's entry, by path.
  ZQHandle at(ZQHandle entry, const char* path) const {
    ZQHandle found = -1;
    EXPECT_EQ(compFind(entry, path, &found, 12, 0), 0) << path;
    return found;
  }
  std::string text(ZQHandle entry, const char* path) const {
    char buffer[256] = {};
    // The buffer is zeroed, so a failed read yields an empty string rather than leftover bytes.
    uint64_t size = sizeof buffer;
    EXPECT_EQ(propReadString(at(entry, path), buffer, &size, nullptr, 0), 0) << path;
    return buffer;
  }
  int64_t integer(ZQHandle entry, const char* path) const {
    int64_t value = 0;
    EXPECT_EQ(propReadInt64(at(entry, path), &value, 0), 0) << path << ": " << lastErrorText();
    return value;
  }

  ArvGvFakeCamera* camera_ = arv_gv_fake_camera_new_full("lo", kSerial, nullptr);
  std::string png_;
  ZQHandle driver_ = -1;
  ZQHandle genICam_ = -1;
};

TEST_F(AravisDisplay, CapturedFramesShowTheirPixelsConverted) {
  const struct {
    const char* name;
    ArvPixelFormat code;
  } cases[] = {{"Mono8", ARV_PIXEL_FORMAT_MONO_8},
               {"BayerRG8", ARV_PIXEL_FORMAT_BAYER_RG_8},
               {"RGB8", ARV_PIXEL_FORMAT_RGB_8_PACKED}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(requestReset(driver_, 0, 0), 0);
    write("PixelFormat", c.name);
    // The camera keeps streaming: a frame already on its way when the format changed still
    // comes in the old one.
    int32_t nr = -1;
    ZQHandle entry = -1;
    // Allows up to five captures for the new format to arrive. A frame in the old format is
    // unlocked at once. The matching one leaves the loop still locked, because its pixels are
    // needed below.
    for (int frame = 0; frame < 5; ++frame) {
      ASSERT_EQ(requestSingle(driver_, 0, 0), 0) << lastErrorText();
      ASSERT_EQ(requestWaitFor(driver_, 2000, 0, &nr), 0) << lastErrorText();
      ASSERT_EQ(driverFindList(driver_, ("Entry " + std::to_string(nr)).c_str(), 1, 0, &entry), 0);
      if (text(entry, "Image/PixelFormat") == c.name) break;
      ASSERT_EQ(requestUnlock(driver_, nr), 0);
    }
    ASSERT_EQ(text(entry, "Image/PixelFormat"), c.name);
    void* data = nullptr;
    // The pointer leads to the request's own image memory, so the request stays locked until the
    // display has been updated.
    ASSERT_EQ(propReadPointer(at(entry, "Image/Data"), &data, 0), 0) << lastErrorText();
    ASSERT_EQ(integer(entry, "Image/Width"), kWidth);
    ASSERT_EQ(integer(entry, "Image/Height"), kHeight);

    // Removes the previous format's picture. Otherwise a display that wrote nothing would be
    // judged by an old file.
    std::remove(png_.c_str());
    ZQWindow* window = windowCreate("fake camera");
    ASSERT_NE(window, nullptr);
    ZQDisplay* display = windowGetDisplay(window);
    int32_t displayFormat = 0, detail = 0;
    // Translates the camera's pixel format code into the display's own format and detail, both of
    // which displaySetImage needs. A result of 0 means that the format cannot be shown.
    ASSERT_NE(displayCanShowFormat(c.code, &displayFormat, &detail), 0);
    const void* planes[] = {data};
    EXPECT_EQ(displaySetImage(display, planes, 1, displayFormat, kWidth, kHeight, detail,
                              static_cast<uint32_t>(integer(entry, "Image/LinePitch"))),
              ZQ_DISPLAY_OK);
    EXPECT_EQ(displayUpdate(display), ZQ_DISPLAY_OK);
    EXPECT_EQ(requestUnlock(driver_, nr), 0);
    EXPECT_EQ(windowDestroy(window), ZQ_DISPLAY_OK);

    uint32_t width = 0, height = 0;
    const std::vector<uint8_t> png = display_test::readRgbPng(png_, width, height);
    // 64 * 8 * 3 = 1536 bytes. Stopping here on another size also keeps the indexing below inside
    // the vector.
    ASSERT_EQ(png.size(), size_t{kWidth} * kHeight * 3) << "no PNG of the frame";
    int wrong = 0;
    for (uint32_t y = 0; y < kHeight; ++y) {
      for (uint32_t x = 0; x < kWidth; ++x) {
        const Rgb expected = sent(c.code, x, y);
        // Three bytes per pixel, row after row: pixel (1, 1) starts at (64 + 1) * 3 = 195.
        const uint8_t* shown = &png[(size_t{y} * kWidth + x) * 3];
        if (shown[0] != expected.r || shown[1] != expected.g || shown[2] != expected.b) {
          // Every wrong pixel is counted, but the first three alone are described, so a wholly
          // wrong frame does not print 512 messages.
          if (++wrong <= 3) {
            ADD_FAILURE() << "(" << x << "," << y << ") shows " << int(shown[0]) << ","
                          << int(shown[1]) << "," << int(shown[2]) << " instead of "
                          << int(expected.r) << "," << int(expected.g) << "," << int(expected.b);
          }
        }
      }
    }
    EXPECT_EQ(wrong, 0) << "pixels shown otherwise than sent";
  }
}

}  // namespace
