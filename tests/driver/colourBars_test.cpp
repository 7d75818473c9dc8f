// The virtual cameras' test patterns: eight colour bars through the Bayer mosaic of the selected
// pixel format, or the grey ramp, moving from frame to frame; the image average requests report
// for them; and the line copies that write large frames past the cache.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "LastErrorText.h"
#include "deviceManager/cameras/virtual/FramePattern.h"
#include "deviceManager/cameras/virtual/LineCopy.h"
#include "zqDeviceManager.h"
#include "zqDeviceManagerTestControl.h"

namespace {

using Bayer = zq::FramePattern::Bayer;

// Bar colours in order as red (4), green (2) and blue (1) switched on: red, green, blue, cyan,
// magenta, yellow, white, black.
constexpr int kBarColours[8] = {4, 2, 1, 3, 5, 6, 7, 0};
constexpr const char* kColourNames[8] = {"black", "blue",    "green",  "cyan",
                                         "red",   "magenta", "yellow", "white"};

// An image as the test reads it: little-endian samples of one or two bytes.
struct Image {
  const uint8_t* data;
  uint32_t width;
  uint32_t height;
  uint64_t pitch;
  uint32_t bytesPerPixel;

  uint32_t sample(uint32_t x, uint32_t y) const {
    const uint8_t* p = data + y * pitch + uint64_t{x} * bytesPerPixel;
    return bytesPerPixel == 2 ? p[0] | p[1] << 8 : p[0];
  }
  double mean() const {
    double sum = 0.0;
    for (uint32_t y = 0; y < height; ++y) {
      for (uint32_t x = 0; x < width; ++x) sum += sample(x, y);
    }
    return sum / (static_cast<double>(width) * height);
  }
};

// An eighth of the width, rounded up to whole 2 x 2 tiles.
uint32_t barWidthOf(uint32_t width) { return ((width + 7) / 8 + 1) / 2 * 2; }

// Empty when `image` shows the bars through the mosaic `sites` (the top-left tile's filters line
// by line, e.g. "RGGB"): every site full scale or zero, the lines repeating by pairs, each tile
// one bar's colour, the bars in order and `barWidth` pixels wide but at the edges. Else what is
// wrong. `phase`: how far into the cycle of bars the left edge is.
std::string readBars(const Image& image, const std::string& sites, uint32_t& phase) {
  const uint32_t full = image.bytesPerPixel == 2 ? 0xFFFF : 0xFF;
  const uint64_t lineBytes = uint64_t{image.width} * image.bytesPerPixel;
  std::ostringstream why;
  for (uint32_t y = 0; y < image.height; ++y) {
    for (uint32_t x = 0; x < image.width; ++x) {
      const uint32_t value = image.sample(x, y);
      if (value != 0 && value != full) {
        why << "site " << x << "," << y << " holds " << value;
        return why.str();
      }
    }
    const uint8_t* line = image.data + y * image.pitch;
    if (std::memcmp(line, image.data + (y % 2) * image.pitch, lineBytes) != 0) {
      why << "line " << y << " differs from line " << y % 2;
      return why.str();
    }
  }
  struct Run {
    int colour;
    uint32_t width;
  };
  std::vector<Run> runs;
  for (uint32_t x = 0; x + 1 < image.width; x += 2) {
    int seen[3] = {-1, -1, -1};  // red, green, blue: unknown, off, on
    for (uint32_t site = 0; site < 4; ++site) {
      const int channel = std::string("RGB").find(sites[site]);
      const bool on = image.sample(x + site % 2, site / 2) != 0;
      if (seen[channel] >= 0 && seen[channel] != on) {
        why << "the green sites of tile " << x << " differ";
        return why.str();
      }
      seen[channel] = on;
    }
    const int colour = seen[0] * 4 + seen[1] * 2 + seen[2];
    if (runs.empty() || runs.back().colour != colour) runs.push_back({colour, 0});
    runs.back().width += 2;
  }
  auto indexOf = [](int colour) {
    return static_cast<uint32_t>(std::find(kBarColours, kBarColours + 8, colour) - kBarColours);
  };
  const uint32_t barWidth = barWidthOf(image.width);
  for (size_t i = 0; i < runs.size(); ++i) {
    const bool edge = i == 0 || i + 1 == runs.size();
    if (i > 0 && indexOf(runs[i].colour) != (indexOf(runs[i - 1].colour) + 1) % 8) {
      why << "bar " << i << " is " << kColourNames[runs[i].colour] << " after "
          << kColourNames[runs[i - 1].colour];
      return why.str();
    }
    if (edge ? runs[i].width > barWidth : runs[i].width != barWidth) {
      why << "bar " << i << " is " << runs[i].width << " pixels wide, not " << barWidth;
      return why.str();
    }
  }
  phase = indexOf(runs.front().colour) * barWidth + barWidth - runs.front().width;
  return "";
}

struct Mosaic {
  const char* sites;
  Bayer bayer;
};
constexpr Mosaic kMosaics[] = {
    {"RGGB", Bayer::RGGB}, {"GRBG", Bayer::GRBG}, {"GBRG", Bayer::GBRG}, {"BGGR", Bayer::BGGR}};

TEST(ColourBars, EveryMosaicShowsTheBarsMovingAndItsAverage) {
  constexpr uint32_t kWidth = 200, kHeight = 5;
  const uint32_t period = 8 * barWidthOf(kWidth);
  for (const Mosaic& mosaic : kMosaics) {
    for (uint32_t bytesPerPixel : {1u, 2u}) {
      SCOPED_TRACE(std::string(mosaic.sites) + " " + std::to_string(bytesPerPixel * 8) + " bits");
      const zq::FramePattern pattern(kWidth, bytesPerPixel, mosaic.bayer);
      const uint64_t pitch = kWidth * bytesPerPixel + 6;
      std::vector<uint32_t> phases;
      for (uint64_t frame : {0u, 1u, 2u, 1000000u, 1000001u}) {
        std::vector<uint8_t> bytes(pitch * kHeight, 0xAB);
        pattern.fill(bytes.data(), kHeight, pitch, frame);
        for (uint32_t line = 0; line < kHeight; ++line) {
          EXPECT_EQ(bytes[line * pitch + pitch - 1], 0xAB) << "line padding is left alone";
        }
        const Image image{bytes.data(), kWidth, kHeight, pitch, bytesPerPixel};
        uint32_t phase = 0;
        ASSERT_EQ(readBars(image, mosaic.sites, phase), "") << "frame " << frame;
        phases.push_back(phase);
        EXPECT_DOUBLE_EQ(pattern.average(kHeight, frame), image.mean()) << "frame " << frame;
      }
      // The same few pixels a frame, in whole tiles, also after many frames.
      const uint32_t step = (phases[1] + period - phases[0]) % period;
      EXPECT_EQ(step % 2, 0u);
      EXPECT_GT(step, 0u);
      EXPECT_LE(step, 8u);
      EXPECT_EQ((phases[2] + period - phases[1]) % period, step);
      EXPECT_EQ((phases[4] + period - phases[3]) % period, step);
    }
  }
}

// Every byte between the ends is copied and none outside, whatever the alignment of either
// side; the stores of the widest copies need aligned addresses, so their ends go other ways.
TEST(LineCopies, StreamingCopiesWriteExactlyTheirBytesAtAnyAlignment) {
  const std::vector<zq::LineCopy>& copies = zq::streamingLineCopies();
  if (copies.empty()) GTEST_SKIP() << "no streaming copies on this processor";
  constexpr uint64_t kGuard = 64;
  std::vector<uint8_t> in(kGuard + 5000);
  for (size_t i = 0; i < in.size(); ++i) in[i] = static_cast<uint8_t>(i * 7 + i / 251);
  for (size_t c = 0; c < copies.size(); ++c) {
    for (uint64_t bytes : {0, 1, 7, 8, 9, 15, 16, 17, 31, 32, 33, 63, 64, 65, 100, 4096, 4099}) {
      for (uint64_t offset = 0; offset < 64; ++offset) {
        SCOPED_TRACE("copy " + std::to_string(c) + ", " + std::to_string(bytes) + " bytes at " +
                     std::to_string(offset));
        alignas(64) uint8_t out[2 * kGuard + 5000];
        std::memset(out, 0xAB, sizeof out);
        const uint8_t* from = in.data() + (offset * 5) % kGuard;
        copies[c](out + kGuard + offset, from, bytes);
        zq::streamingDone();
        ASSERT_EQ(std::memcmp(out + kGuard + offset, from, bytes), 0);
        const uint8_t* after = out + kGuard + offset + bytes;
        const uint8_t* end = out + sizeof out;
        ASSERT_TRUE(std::all_of(out, out + kGuard + offset, [](uint8_t b) { return b == 0xAB; }));
        ASSERT_TRUE(std::all_of(after, end, [](uint8_t b) { return b == 0xAB; }));
      }
    }
  }
}

// Frames this large are streamed past the cache: the pattern still lands sample for sample, at
// an odd address and pitch, without touching the padding.
TEST(LargeFrames, RampAndBarsLandExactlyWhenStreamed) {
  struct Case {
    uint32_t width;
    uint32_t height;
    uint32_t bytesPerPixel;
    bool bars;
  } cases[] = {{4099, 1030, 1, false}, {2053, 1030, 2, false}, {4100, 1030, 1, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + (c.bars ? " bars" : " ramp"));
    const zq::FramePattern pattern = c.bars
                                         ? zq::FramePattern(c.width, c.bytesPerPixel, Bayer::RGGB)
                                         : zq::FramePattern(c.width, c.bytesPerPixel);
    const uint64_t pitch = uint64_t{c.width} * c.bytesPerPixel + 3;
    std::vector<uint8_t> bytes(pitch * c.height + 5);
    std::vector<uint32_t> phases;
    for (uint64_t frame : {0u, 1u, 77u}) {
      std::fill(bytes.begin(), bytes.end(), 0xAB);
      uint8_t* out = bytes.data() + 5;
      pattern.fill(out, c.height, pitch, frame);
      ASSERT_TRUE(
          std::all_of(bytes.begin(), bytes.begin() + 5, [](uint8_t b) { return b == 0xAB; }));
      for (uint32_t y = 0; y < c.height; ++y) {
        ASSERT_EQ(std::memcmp(out + y * pitch + pitch - 3, "\xAB\xAB\xAB", 3), 0) << y;
      }
      const Image image{out, c.width, c.height, pitch, c.bytesPerPixel};
      if (c.bars) {
        uint32_t phase = 0;
        ASSERT_EQ(readBars(image, "RGGB", phase), "") << "frame " << frame;
        phases.push_back(phase);
        continue;
      }
      // The ramp rises by one a pixel to the right and a line down and moves four a frame.
      const uint32_t shift = c.bytesPerPixel == 2 ? 8 : 0;
      for (uint32_t y = 0; y < c.height; ++y) {
        for (uint32_t x = 0; x < c.width; ++x) {
          ASSERT_EQ(image.sample(x, y), (x + y + 4 * frame) % 256 << shift) << x << "," << y;
        }
      }
    }
    if (c.bars) {
      EXPECT_NE(phases[0], phases[1]) << "the bars move";
    }
  }
}

constexpr int32_t kByName = 0;
constexpr int32_t kByPath = 12;
constexpr int32_t kSettingList = 0;
constexpr int32_t kRequestList = 1;
constexpr int32_t kSystemSettingsList = 5;

ZQHandle find(ZQHandle base, const char* nameOrPath, int32_t mode = kByName) {
  ZQHandle found = -1;
  EXPECT_EQ(compFind(base, nameOrPath, &found, mode, mode == kByName ? INT_MAX : 0), 0)
      << nameOrPath;
  return found;
}

// A camera opened through the public interface, unthrottled, as an application opens it, out of
// the built-in set or else out of `devices`. The driver is reset when it goes.
class OpenCamera {
 public:
  explicit OpenCamera(const char* serial, std::vector<zqtest::DeviceDescription> devices = {}) {
    setenv("ZQ_VIRTUAL_FRAME_RATE", "0", 1);
    zqtest::reset();
    if (!devices.empty()) zqtest::configureDevices(std::move(devices));
    ZQHandle manager = -1, device = -1;
    EXPECT_EQ(managerInit(&manager), 0);
    EXPECT_EQ(managerGetDevice(&device, 1, serial, 0, '*'), 0) << serial;
    EXPECT_EQ(deviceOpen(device, &driver_), 0) << lastErrorText();
  }
  ~OpenCamera() {
    zqtest::reset();
    unsetenv("ZQ_VIRTUAL_FRAME_RATE");
  }
  OpenCamera(const OpenCamera&) = delete;
  OpenCamera& operator=(const OpenCamera&) = delete;

  ZQHandle list(int32_t type, const char* name = nullptr) const {
    ZQHandle found = -1;
    EXPECT_EQ(driverFindList(driver_, name, type, 0, &found), 0) << lastErrorText();
    return found;
  }
  ZQHandle feature(const char* name) const { return find(list(kSettingList), name); }

  // Checks the next frame's image with `check(image, entry)`.
  template <typename Check>
  void nextFrame(uint32_t bytesPerPixel, Check check) {
    ASSERT_EQ(requestSingle(driver_, 0, 0), 0) << lastErrorText();
    int32_t nr = -1;
    ASSERT_EQ(requestWaitFor(driver_, 2000, 0, &nr), 0) << lastErrorText();
    const ZQHandle entry = list(kRequestList, ("Entry " + std::to_string(nr)).c_str());
    void* data = nullptr;
    int64_t width = 0, height = 0, pitch = 0;
    ASSERT_EQ(propReadPointer(find(entry, "Image/Data", kByPath), &data, 0), 0);
    ASSERT_EQ(propReadInt64(find(entry, "Image/Width", kByPath), &width, 0), 0);
    ASSERT_EQ(propReadInt64(find(entry, "Image/Height", kByPath), &height, 0), 0);
    ASSERT_EQ(propReadInt64(find(entry, "Image/LinePitch", kByPath), &pitch, 0), 0);
    ASSERT_NE(data, nullptr);
    check(Image{static_cast<const uint8_t*>(data), static_cast<uint32_t>(width),
                static_cast<uint32_t>(height), static_cast<uint64_t>(pitch), bytesPerPixel},
          entry);
    ASSERT_EQ(requestUnlock(driver_, nr), 0);
  }

  // The image shows the bars of `sites`, and the request its average.
  void expectBars(const char* sites, uint32_t bytesPerPixel) {
    nextFrame(bytesPerPixel, [&](const Image& image, ZQHandle entry) {
      uint32_t phase = 0;
      EXPECT_EQ(readBars(image, sites, phase), "");
      double average = -1.0;
      EXPECT_EQ(propReadDouble(find(entry, "Info/ImageAverage", kByPath), &average, 0), 0);
      EXPECT_NEAR(average, image.mean(), 1e-6 * image.mean());
    });
  }

 private:
  ZQHandle driver_ = -1;
};

TEST(CameraBars, ColourCameraSendsBarsInItsMosaicWithAndWithoutGenDC) {
  OpenCamera camera("QD000002");
  camera.expectBars("RGGB", 1);  // plain images while GenDC streaming is off
  ASSERT_EQ(propWriteString(camera.feature("GenDCStreamingMode"), "On", 0), 0) << lastErrorText();
  ASSERT_EQ(propWriteInt(find(camera.list(kSystemSettingsList), "GenDCParserEnable"), 1, 0), 0);
  camera.expectBars("RGGB", 1);  // the container's first part, as the driver's parser finds it
}

TEST(CameraBars, BarsFollowTheSelectedPixelFormatAndGreyKeepsTheRamp) {
  zqtest::DeviceDescription mosaics;
  mosaics.serial = "QB000002";
  mosaics.product = "Mosaic test camera";
  mosaics.family = "Test";
  mosaics.interfaceLayout = zqtest::LayoutGenICam;
  // Every format one component offers is a value of PixelFormat; the first image follows it.
  mosaics.genDCComponents = {
      {"Colour", 1, 0x01080009, 0x4200, 320, 240}, {"GR", 1, 0x01080008, 0x4200, 8, 8},
      {"GB", 1, 0x0108000A, 0x4200, 8, 8},         {"BG", 1, 0x0108000B, 0x4200, 8, 8},
      {"RG16", 1, 0x0110002F, 0x4200, 8, 8},       {"Grey", 1, 0x01080001, 0x4200, 8, 8}};
  OpenCamera camera("QB000002", {mosaics});
  struct Case {
    int32_t pixelFormat;
    const char* sites;  // null: the grey ramp
    uint32_t bytesPerPixel;
  };
  for (const Case& c :
       {Case{0x01080008, "GRBG", 1}, Case{0x0108000A, "GBRG", 1}, Case{0x0108000B, "BGGR", 1},
        Case{0x0110002F, "RGGB", 2}, Case{0x01080001, nullptr, 1}}) {
    SCOPED_TRACE(c.pixelFormat);
    ASSERT_EQ(propWriteInt(camera.feature("PixelFormat"), c.pixelFormat, 0), 0) << lastErrorText();
    if (c.sites != nullptr) {
      camera.expectBars(c.sites, c.bytesPerPixel);
      continue;
    }
    camera.nextFrame(1, [](const Image& image, ZQHandle) {
      // A diagonal ramp: each line starts one pixel further into it.
      for (uint32_t x = 0; x + 1 < image.width; ++x) {
        ASSERT_EQ(image.sample(x, 1), image.sample(x + 1, 0)) << x;
      }
      EXPECT_NE(image.sample(0, 0), image.sample(100, 0));
    });
  }
}

}  // namespace
