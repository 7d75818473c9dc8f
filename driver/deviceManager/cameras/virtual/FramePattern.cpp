#include "cameras/virtual/FramePattern.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "cameras/virtual/LineCopy.h"

namespace zq {

namespace {

// Bar colours in order, as red, green and blue switched on.
constexpr bool kBars[8][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {0, 1, 1},
                              {1, 0, 1}, {1, 1, 0}, {1, 1, 1}, {0, 0, 0}};

// The channel (0 red, 1 green, 2 blue) of each site of a mosaic's top-left 2 x 2 tile.
constexpr int kTiles[4][2][2] = {
    {{0, 1}, {1, 2}},  // RGGB
    {{1, 0}, {2, 1}},  // GRBG
    {{1, 2}, {0, 1}},  // GBRG
    {{2, 1}, {1, 0}},  // BGGR
};

}  // namespace

FramePattern::FramePattern(uint32_t width, uint32_t bytesPerPixel)
    : width_(width),
      bytesPerPixel_(bytesPerPixel == 0 ? 1 : bytesPerPixel),
      period_(kRampPeriod),
      lineShift_(1) {
  const uint64_t pixels = uint64_t{width_} + period_;
  std::vector<uint8_t> row(pixels * bytesPerPixel_);
  for (uint64_t x = 0; x < pixels; ++x) {
    const auto level = static_cast<uint8_t>(x % period_);
    uint8_t* pixel = &row[x * bytesPerPixel_];
    if (bytesPerPixel_ == 2) {
      pixel[0] = 0;  // little-endian sample with the ramp in its high byte
      pixel[1] = level;
    } else {
      std::memset(pixel, level, bytesPerPixel_);
    }
  }
  addRow(std::move(row));
}

FramePattern::FramePattern(uint32_t width, uint32_t bytesPerPixel, Bayer bayer)
    : width_(width),
      bytesPerPixel_(bytesPerPixel == 0 ? 1 : bytesPerPixel),
      // Whole tiles per bar keep a bar's mosaic the same at every start.
      period_(8 * std::max<uint32_t>(2, (width_ + 15) / 16 * 2)),
      lineShift_(0) {
  const uint32_t barWidth = period_ / 8;
  const uint64_t pixels = uint64_t{width_} + period_;
  const auto& tile = kTiles[static_cast<int>(bayer)];
  for (int line = 0; line < 2; ++line) {
    std::vector<uint8_t> row(pixels * bytesPerPixel_);
    for (uint64_t x = 0; x < pixels; ++x) {
      const bool on = kBars[(x % period_) / barWidth][tile[line][x % 2]];
      std::memset(&row[x * bytesPerPixel_], on ? 0xFF : 0, bytesPerPixel_);
    }
    addRow(std::move(row));
  }
}

void FramePattern::addRow(std::vector<uint8_t> bytes) {
  Row row;
  const uint64_t pixels = bytes.size() / bytesPerPixel_;
  row.prefixSums.assign(pixels + 1, 0);
  for (uint64_t x = 0; x < pixels; ++x) {
    const uint8_t* pixel = &bytes[x * bytesPerPixel_];
    // Two-byte pixels are one little-endian sample; others repeat one byte.
    const uint64_t sample = bytesPerPixel_ == 2 ? pixel[0] | uint64_t{pixel[1]} << 8 : pixel[0];
    row.prefixSums[x + 1] = row.prefixSums[x] + sample;
  }
  row.bytes = std::move(bytes);
  rows_.push_back(std::move(row));
}

namespace {

// Frames larger than this are streamed past the cache, as a large memset is: the application
// reads them much later, and the stores then need not fetch the old bytes first.
constexpr uint64_t kStreamingFrameBytes = 4u << 20;

}  // namespace

void FramePattern::fill(uint8_t* out, uint32_t height, uint64_t linePitch, uint64_t frame) const {
  const uint64_t lineBytes = uint64_t{width_} * bytesPerPixel_;
  const std::vector<LineCopy>& streamingCopies = streamingLineCopies();
  const bool streaming = lineBytes * height >= kStreamingFrameBytes && !streamingCopies.empty();
  const LineCopy copy = streaming ? streamingCopies.front() : plainLineCopy;
  forEachLine(height, frame, [&](uint32_t y, const Row& row, uint64_t first) {
    copy(out + y * linePitch, row.bytes.data() + first * bytesPerPixel_, lineBytes);
  });
  if (streaming) streamingDone();  // the consumer thread must see every streamed byte
}

double FramePattern::average(uint32_t height, uint64_t frame) const {
  if (width_ == 0 || height == 0) return 0.0;
  double sum = 0.0;
  forEachLine(height, frame, [&](uint32_t, const Row& row, uint64_t first) {
    sum += static_cast<double>(row.prefixSums[first + width_] - row.prefixSums[first]);
  });
  return sum / (static_cast<double>(width_) * height);
}

}  // namespace zq
