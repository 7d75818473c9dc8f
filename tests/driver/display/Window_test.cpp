// Shows images in a real window on the Xvfb screen named by VARNHOLT_TEST_DISPLAY and checks a
// screenshot of it; skips without that screen.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <ostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "RgbPng.h"
#include "Screen.h"
#include "zqDisplay.h"

namespace {

using display_test::Rgb;
using display_test::Screenshot;
using display_test::takeScreenshot;
using display_test::waitFor;
using display_test::XConnection;
using Bytes = std::vector<uint8_t>;
using Clock = std::chrono::steady_clock;

// What the window treats as one refresh of the screen: Xvfb reports no refresh rate.
constexpr auto kRefreshInterval = std::chrono::microseconds(16667);
// Comfortably more than a refresh interval, for an image that must not be dropped.
constexpr auto kPause = std::chrono::milliseconds(200);

// The start values lie beyond every screen position, so the first matching pixel sets all four
// sides through min and max. The sides are inclusive, hence the + 1 in the sizes: columns 0 to 99
// are 100 wide. While count is 0 the sizes are meaningless, so check found() first.
struct Box {
  int left = 1 << 30, top = 1 << 30, right = -1, bottom = -1;  // inclusive
  long count = 0;

  bool found() const { return count > 0; }
  int width() const { return right - left + 1; }
  int height() const { return bottom - top + 1; }
};

// Scans the whole shot and compares each channel on its own, so a pixel matches only if red, green
// and blue are all within the tolerance. A single stray match far away stretches the box; the
// count lets a caller notice that. A shot without pixels gives a box that is not found.
Box boxOf(const Screenshot& shot, Rgb colour, int tolerance) {
  Box box;
  for (int y = 0; y < shot.height; ++y) {
    for (int x = 0; x < shot.width; ++x) {
      const Rgb p = shot.at(x, y);
      if (std::abs(p.r - colour.r) > tolerance || std::abs(p.g - colour.g) > tolerance ||
          std::abs(p.b - colour.b) > tolerance) {
        continue;
      }
      box.left = std::min(box.left, x);
      box.right = std::max(box.right, x);
      box.top = std::min(box.top, y);
      box.bottom = std::max(box.bottom, y);
      ++box.count;
    }
  }
  return box;
}

// One format and size for WindowTest. The two halves have different colours, so that swapped
// channels, a mirrored image or a wrong line length show up in the screenshot.
struct WindowCase {
  const char* name;
  uint32_t pixelFormat;
  uint32_t width;
  uint32_t height;
  // Bytes of one line whose left half shows `left` and right half `right`; lines repeat
  // (Bayer images by pairs).
  std::function<Bytes(uint32_t width, bool evenLine)> line;
  Rgb left;
  Rgb right;
  // Largest allowed difference per channel. The two YUV cases allow 6 instead of 3.
  int tolerance;
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name in failures
// instead of its raw bytes, so it has to stay in the namespace of the type.
void PrintTo(const WindowCase& test, std::ostream* os) { *os << test.name; }

// The width counts units, not necessarily pixels: a unit may be one grey byte, three colour bytes
// or four bytes that hold two pixels. With 100 units of 4 bytes, units 0 to 49 are the left half
// and the line is 400 bytes long.
Bytes halves(uint32_t width, const Bytes& leftPixel, const Bytes& rightPixel) {
  Bytes line;
  for (uint32_t x = 0; x < width; ++x) {
    const Bytes& pixel = x < width / 2 ? leftPixel : rightPixel;
    line.insert(line.end(), pixel.begin(), pixel.end());
  }
  return line;
}

// RGGB mosaic line: red left half, blue right half.
Bytes bayerRedBlue(uint32_t width, bool evenLine) {
  // Green sites stay 0 in both halves. On an even line x = 0 is a red site in the left half and
  // gets 255; on an odd line x = 101 of 200 is a blue site in the right half and gets 255. The
  // other red and blue sites get 0, so each half demosaics to one pure colour.
  Bytes line;
  for (uint32_t x = 0; x < width; ++x) {
    const bool leftHalf = x < width / 2;
    const bool redSite = evenLine && x % 2 == 0;
    const bool blueSite = !evenLine && x % 2 == 1;
    line.push_back(redSite ? (leftHalf ? 255 : 0) : blueSite ? (leftHalf ? 0 : 255) : 0);
  }
  return line;
}

constexpr uint32_t kRgb8 = 0x02180014;
const Rgb kRed{255, 0, 0};
const Rgb kBlue{0, 0, 255};
const Rgb kGrey{128, 128, 128};

const WindowCase kCases[] = {
    {"RGB8", 0x02180014, 200, 100,
     [](uint32_t w, bool) {
       return halves(w, {255, 0, 0}, {0, 0, 255});
     },
     kRed, kBlue, 3},
    {"Mono8",
     0x01080001,
     200,
     100,
     [](uint32_t w, bool) { return halves(w, {60}, {200}); },
     {60, 60, 60},
     {200, 200, 200},
     3},
    // Red in the last byte: a path that swapped nothing would show blue on the left.
    {"BGR8", 0x02180015, 200, 100,
     [](uint32_t w, bool) {
       return halves(w, {0, 0, 255}, {255, 0, 0});
     },
     kRed, kBlue, 3},
    {"BayerRG8", 0x01080009, 200, 100, bayerRedBlue, kRed, kBlue, 3},
    // 12 bits in little-endian pairs, through libswscale: 960 and 3200 are 60 and 200 in 8 bits.
    {"Mono12",
     0x01100005,
     200,
     100,
     [](uint32_t w, bool) {
       // The low byte comes first: 0x03C0 is 960 and 0x0C80 is 3200, and dividing by 16 gives 60
       // and 200.
       return halves(w, {0xC0, 0x03}, {0x80, 0x0C});
     },
     {60, 60, 60},
     {200, 200, 200},
     3},
    {"YCbCr422_8", 0x0210003B, 200, 100,
     [](uint32_t w, bool) {
       // Four bytes Y Cb Y Cr carry two pixels, so the line has w / 2 units. These are full-range
       // values: red has luma 76, and 128 in all bytes is the grey 128.
       return halves(w / 2, {76, 85, 76, 255}, {128, 128, 128, 128});
     },
     kRed, kGrey, 6},
    {"YUV422_8", 0x02100032, 200, 100,
     [](uint32_t w, bool) {
       // The same layout with luma from 16 to 235: red has luma 81, and the grey's 126 becomes
       // (126 - 16) * 255 / 219, about 128.
       return halves(w / 2, {81, 90, 81, 240}, {126, 128, 126, 128});
     },
     kRed, kGrey, 6},
    // Wider than the 1280-pixel screen: scaled down with the aspect ratio kept.
    {"LargerThanTheScreen", 0x02180014, 2000, 500,
     [](uint32_t w, bool) {
       return halves(w, {255, 0, 0}, {0, 0, 255});
     },
     kRed, kBlue, 3},
    // Demosaiced and scaled down in one conversion.
    {"BayerLargerThanTheScreen", 0x01080009, 2000, 500, bayerRedBlue, kRed, kBlue, 3},
};

// Builds the image line by line, each exactly `pitch` bytes long. The pitch must not be below the
// length of a line, as resize would then cut off pixels. The 0x77 filler stands for padding that
// must not be shown.
Bytes imageOf(const WindowCase& test, uint32_t pitch) {
  Bytes image;
  for (uint32_t y = 0; y < test.height; ++y) {
    Bytes line = test.line(test.width, y % 2 == 0);
    line.resize(pitch, 0x77);
    image.insert(image.end(), line.begin(), line.end());
  }
  return image;
}

// Goes the way a caller of the library does: ask for the format's codes, set the image as a single
// plane, then update. The ASSERT macros need a void function and leave only this one, so after a
// failure the calling test runs on with the failure recorded.
void show(ZQDisplay* display, uint32_t pixelFormat, const Bytes& image, uint32_t width,
          uint32_t height, uint32_t pitch) {
  int32_t displayFormat = 14;
  int32_t formatDetail = 0;
  ASSERT_NE(displayCanShowFormat(pixelFormat, &displayFormat, &formatDetail), 0);
  const void* pixels = image.data();
  ASSERT_EQ(displaySetImage(display, &pixels, 1, displayFormat, width, height, formatDetail, pitch),
            ZQ_DISPLAY_OK);
  ASSERT_EQ(displayUpdate(display), ZQ_DISPLAY_OK);
}

// Where the image is expected on a 1280 x 1024 screen: its own size, or scaled down to fit.
std::pair<int, int> shownSize(const WindowCase& test, const Screenshot& shot) {
  // The cap of 1.0 keeps small images at their own size. Otherwise the tighter side decides, and
  // one factor for both sides keeps the aspect ratio.
  const double scale = std::min({1.0, static_cast<double>(shot.width) / test.width,
                                 static_cast<double>(shot.height) / test.height});
  return {static_cast<int>(std::lround(test.width * scale)),
          static_cast<int>(std::lround(test.height * scale))};
}

// Empty when the screenshot shows the case's image as expected, else what is wrong.
std::string mismatch(const WindowCase& test, const Screenshot& shot) {
  // A failed screenshot is a complaint like any other, so waitFor simply tries again.
  if (shot.rgb.empty()) return "no screenshot";
  // Finds both halves by their colours anywhere on the screen, so the position of the window need
  // not be known. Size, relative place and filling are then checked; for a 200 x 100 image each
  // half should be 100 x 100.
  const Box left = boxOf(shot, test.left, test.tolerance);
  const Box right = boxOf(shot, test.right, test.tolerance);
  if (!left.found() || !right.found()) return "image colours not on the screen";
  const auto [width, height] = shownSize(test, shot);
  std::ostringstream why;
  why << "left half " << left.width() << "x" << left.height() << "+" << left.left << "+" << left.top
      << " (" << left.count << " px), right half " << right.width() << "x" << right.height() << "+"
      << right.left << "+" << right.top << " (" << right.count << " px), expected each "
      << width / 2 << "x" << height;
  // Two pixels of slack for rounding and for blended pixels at the edge between the halves when
  // the image is scaled.
  const auto near = [](int a, int b) { return std::abs(a - b) <= 2; };
  const bool sizesMatch = near(left.width(), width / 2) && near(right.width(), width / 2) &&
                          near(left.height(), height) && near(right.height(), height);
  // Box sides are inclusive, so a left half that ends in column 99 meets a right half that starts
  // in column 100.
  const bool sideBySide = near(left.right + 1, right.left) && near(left.top, right.top);
  // Nearly every pixel of each box has its colour: no stray pixels widen the boxes.
  const bool solid = left.count >= 0.97 * left.width() * left.height() &&
                     right.count >= 0.97 * right.width() * right.height();
  return sizesMatch && sideBySide && solid ? "" : why.str();
}

// Lines are packed without padding, so callers pass width * 3 as the pitch.
Bytes solidRgb8(uint32_t width, uint32_t height, Rgb colour) {
  Bytes image;
  for (size_t i = 0; i < size_t{width} * height; ++i) {
    image.insert(image.end(), {static_cast<uint8_t>(colour.r), static_cast<uint8_t>(colour.g),
                               static_cast<uint8_t>(colour.b)});
  }
  return image;
}

// Points the library and the screenshots at the same screen. The environment has to be in place
// before a test calls windowCreate, and a skip in SetUp keeps the test body from running. Both
// ZQ_DISPLAY variables are cleared, so a test that needs one sets it itself.
class ScreenTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* display = std::getenv("VARNHOLT_TEST_DISPLAY");
    if (display == nullptr || *display == '\0') GTEST_SKIP() << "VARNHOLT_TEST_DISPLAY unset";
    display_ = display;
    setenv("DISPLAY", display, 1);
    unsetenv("ZQ_DISPLAY_NO_WINDOW");
    unsetenv("ZQ_DISPLAY_PNG");
  }

  std::string display_;
};

class WindowTest : public ScreenTest, public ::testing::WithParamInterface<WindowCase> {};

TEST_P(WindowTest, ScreenShowsTheNewestImageScaledToFit) {
  const WindowCase& test = GetParam();
  // The 16 extra bytes make the pitch differ from the line length: 200 RGB8 pixels take 600 bytes
  // and the pitch is 616. Code that took lines as packed would show a skewed image.
  const uint32_t pitch = static_cast<uint32_t>(test.line(test.width, true).size()) + 16;
  const Bytes image = imageOf(test, pitch);
  // Handed over before the image and never meant to be seen: the newest image wins.
  const Rgb green{0, 255, 0};
  const Bytes decoy = solidRgb8(test.width, test.height, green);

  ZQWindow* window = windowCreate("zqDisplay window test");
  ASSERT_NE(window, nullptr);
  windowShow(window);
  ZQDisplay* display = windowGetDisplay(window);
  show(display, kRgb8, decoy, test.width, test.height, test.width * 3);
  // Without the pause both images could fall into one refresh interval, where the window may drop
  // one of them.
  std::this_thread::sleep_for(kPause);
  show(display, test.pixelFormat, image, test.width, test.height, pitch);

  // The window draws in its own time, so the check is repeated until it passes. Comparing with
  // empty text makes a failure print the last mismatch.
  EXPECT_EQ(waitFor([&] { return mismatch(test, takeScreenshot(display_)); }), "");
  EXPECT_FALSE(boxOf(takeScreenshot(display_), green, 3).found());
  windowDestroy(window);
}

// The case names become parts of the test names, so they must be unique and consist of letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(Images, WindowTest, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Solid colours that tell up to 4096 images apart, in steps of 4 that survive the screen's
// rounding.
Rgb burstColour(int index) { return {(index % 64) * 4 + 2, (index / 64) * 4 + 2, 130}; }
// Reverses burstColour, with -1 for a pixel whose blue is not about 130. Index 1200 has red 48 * 4
// + 2 = 194 and green 18 * 4 + 2 = 74; dividing by 4 gives 48 and 18, and 48 + 64 * 18 is 1200.
// The offset of 2 lets a channel be off by one without changing the result.
int burstIndexOf(Rgb pixel) {
  return std::abs(pixel.b - 130) > 1 ? -1 : pixel.r / 4 + 64 * (pixel.g / 4);
}

TEST_F(ScreenTest, AfterABurstTheScreenShowsAnImageOfItsLastIntervalAndThenOneAfterAPause) {
  const char* title = "zqDisplay burst test";
  const uint32_t width = 64;
  const uint32_t height = 48;
  XConnection x(display_);
  ASSERT_TRUE(x.isOpen());
  ZQWindow* window = windowCreate(title);
  windowShow(window);
  ZQDisplay* display = windowGetDisplay(window);
  std::vector<Bytes> images;
  // All images are built beforehand, so the timed loop below spends its time on handing over only.
  // They must outnumber neither the 4096 colours nor leave out the one index needed after the
  // burst.
  for (int i = 0; i < 1200; ++i) images.push_back(solidRgb8(width, height, burstColour(i)));

  // Far faster than the screen refreshes: most images are dropped.
  std::vector<Clock::time_point> handedOver;
  Clock::duration longestGap{};
  for (const Bytes& image : images) {
    show(display, kRgb8, image, width, height, width * 3);
    // Has to run before the push_back, while back() is still the previous image's time.
    if (!handedOver.empty()) longestGap = std::max(longestGap, Clock::now() - handedOver.back());
    handedOver.push_back(Clock::now());
    std::this_thread::sleep_for(std::chrono::microseconds(400));
  }
  // An image at most one refresh before the end is copied; on a busy machine the gap between two
  // images may add to that.
  const Clock::time_point lastInterval = handedOver.back() - kRefreshInterval - longestGap;
  const Window shown = x.find(title);
  ASSERT_NE(shown, static_cast<Window>(None));
  // Takes the pixel in the middle of the window's own area, because other tests may have windows
  // on the same screen. Gives -1 if the window is gone or no screenshot came.
  const auto shownIndex = [&] {
    const Screenshot inside = display_test::crop(takeScreenshot(display_), x.area(shown));
    return inside.rgb.empty() ? -1 : burstIndexOf(inside.at(inside.width / 2, inside.height / 2));
  };
  EXPECT_EQ(waitFor([&] {
              const int index = shownIndex();
              // The range check also protects the lookup in handedOver, whose entries run parallel
              // to the images.
              if (index < 0 || index >= static_cast<int>(images.size())) return "no burst image";
              return handedOver[index] >= lastInterval ? ""
                                                       : "an image from before the last "
                                                         "interval";
            }),
            "");

  std::this_thread::sleep_for(kPause);
  // Index 1200 is one past the burst, so its colour cannot be mistaken for a burst image left on
  // the screen.
  const int afterPause = static_cast<int>(images.size());
  const Bytes last = solidRgb8(width, height, burstColour(afterPause));
  show(display, kRgb8, last, width, height, width * 3);
  EXPECT_EQ(
      waitFor([&] { return shownIndex() == afterPause ? "" : "not the image after the pause"; }),
      "");
  windowDestroy(window);
}

// The second image follows at once, well within a refresh interval, so the window may never draw
// it; the PNG must hold it all the same. The file is read only after windowDestroy.
TEST_F(ScreenTest, PngHoldsTheLastImageThatTheWindowDropped) {
  const std::string path = ::testing::TempDir() + "zqDisplay_window.png";
  // Removes a file left by an earlier run, which could otherwise make the comparison pass.
  std::remove(path.c_str());
  setenv("ZQ_DISPLAY_PNG", path.c_str(), 1);
  ZQWindow* window = windowCreate("zqDisplay png test");
  windowShow(window);
  ZQDisplay* display = windowGetDisplay(window);
  const Bytes first = solidRgb8(8, 4, kRed);
  const Bytes last = solidRgb8(8, 4, kBlue);
  show(display, kRgb8, first, 8, 4, 8 * 3);
  show(display, kRgb8, last, 8, 4, 8 * 3);
  windowDestroy(window);
  unsetenv("ZQ_DISPLAY_PNG");

  uint32_t width = 0;
  uint32_t height = 0;
  EXPECT_EQ(display_test::readRgbPng(path, width, height), last);
  std::remove(path.c_str());
}

// Made larger by hand than the image it was fitted to: the picture is scaled up to the window
// with its aspect ratio kept, black beside it, the mosaic's colours where they were.
TEST_F(ScreenTest, AWindowMadeLargerShowsTheImageScaledUpBetweenBlackBars) {
  const char* title = "zqDisplay resize test";
  XConnection x(display_);
  ASSERT_TRUE(x.isOpen());
  ZQWindow* window = windowCreate(title);
  windowShow(window);
  ZQDisplay* display = windowGetDisplay(window);
  const WindowCase& bayer = kCases[3];
  ASSERT_STREQ(bayer.name, "BayerRG8");
  show(display, bayer.pixelFormat, imageOf(bayer, bayer.width), bayer.width, bayer.height,
       bayer.width);
  const Window shown = x.find(title);
  ASSERT_NE(shown, static_cast<Window>(None));
  ASSERT_EQ(waitFor([&] {
              const display_test::Area area = x.area(shown);
              return area.width == 200 && area.height == 100 ? "" : "not fitted to the image";
            }),
            "");

  // 1.5 times the image's height: a picture of 300 x 150 with bars of 150 on either side.
  x.resize(shown, 600, 150);
  EXPECT_EQ(waitFor([&] {
              const Screenshot inside = display_test::crop(takeScreenshot(display_), x.area(shown));
              if (inside.width != 600 || inside.height != 150) return std::string("not resized");
              const Box left = boxOf(inside, kRed, 3);
              const Box right = boxOf(inside, kBlue, 3);
              std::ostringstream why;
              why << "red " << left.width() << "x" << left.height() << "+" << left.left << " ("
                  << left.count << " px), blue " << right.width() << "x" << right.height() << "+"
                  << right.left << " (" << right.count << " px), expected 150x150+150 and +300";
              const bool placed = left.count == 150 * 150 && left.left == 150 &&
                                  right.count == 150 * 150 && right.left == 300;
              const bool barsBlack = boxOf(inside, {0, 0, 0}, 3).count == 2 * 150 * 150;
              return placed && barsBlack ? std::string() : why.str();
            }),
            "");
  windowDestroy(window);
}

TEST_F(ScreenTest, ClosingTheWindowByHandOnlyHidesIt) {
  const char* title = "zqDisplay close test";
  XConnection x(display_);
  ASSERT_TRUE(x.isOpen());
  ZQWindow* window = windowCreate(title);
  windowShow(window);
  ZQDisplay* display = windowGetDisplay(window);
  const Bytes image = solidRgb8(64, 48, kRed);
  show(display, kRgb8, image, 64, 48, 64 * 3);
  const Window shown = x.find(title);
  ASSERT_NE(shown, static_cast<Window>(None));
  // The window must be visible first, or the check after the close request would pass without the
  // request having done anything.
  ASSERT_EQ(waitFor([&] { return x.isViewable(shown) ? "" : "not viewable"; }), "");

  x.requestClose(shown);
  EXPECT_EQ(waitFor([&] { return x.isViewable(shown) ? "still viewable" : ""; }), "");
  // Handing over an image must still succeed while the window is hidden. The same X window id is
  // then expected to become viewable again, which a destroyed and newly created window would not
  // satisfy.
  show(display, kRgb8, image, 64, 48, 64 * 3);
  windowShow(window);
  EXPECT_EQ(waitFor([&] { return x.isViewable(shown) ? "" : "not shown again"; }), "");
  windowDestroy(window);
}

TEST_F(ScreenTest, NoWindowVariableKeepsTheScreenEmpty) {
  setenv("ZQ_DISPLAY_NO_WINDOW", "1", 1);
  ZQWindow* window = windowCreate("zqDisplay no window test");
  windowShow(window);
  const Bytes image = solidRgb8(64, 48, kRed);
  show(windowGetDisplay(window), kRgb8, image, 64, 48, 64 * 3);
  // The absence of a window cannot be polled for, so the test gives one a second to appear before
  // it looks for red on the whole screen.
  std::this_thread::sleep_for(std::chrono::seconds(1));
  EXPECT_FALSE(boxOf(takeScreenshot(display_), kRed, 3).found());
  windowDestroy(window);
  unsetenv("ZQ_DISPLAY_NO_WINDOW");
}

}  // namespace
