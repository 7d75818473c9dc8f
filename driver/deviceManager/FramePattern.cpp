/*
 * Draws a ramp that shifts by one pixel per line and by kStepPerFrame per frame. The constructor
 * prepares one long row and its running sums; fill then copies a window of that row for each line,
 * and average adds up the same windows from the sums without touching image data.
 */
#include "FramePattern.h"

#include <cstring>

namespace zq {

FramePattern::FramePattern(uint32_t width, uint32_t bytesPerPixel)
    : width_(width), bytesPerPixel_(bytesPerPixel == 0 ? 1 : bytesPerPixel) {
  // A window can start as late as kPeriod - 1, so the row is kPeriod pixels longer than a line and
  // no copy runs past its end.
  const uint64_t pixels = uint64_t{width_} + kPeriod;
  row_.resize(pixels * bytesPerPixel_);
  prefixSums_.assign(pixels + 1, 0);
  for (uint64_t x = 0; x < pixels; ++x) {
    const auto level = static_cast<uint8_t>(x % kPeriod);
    // The sums hold sample values, not bytes: at two bytes per pixel level 5 counts as 1280. For
    // other sizes all bytes are equal, so the level stands for each channel.
    prefixSums_[x + 1] = prefixSums_[x] + (bytesPerPixel_ == 2 ? uint64_t{level} << 8 : level);
    uint8_t* pixel = &row_[x * bytesPerPixel_];
    if (bytesPerPixel_ == 2) {
      pixel[0] = 0;  // little-endian sample with the ramp in its high byte
      pixel[1] = level;
    } else {
      std::memset(pixel, level, bytesPerPixel_);
    }
  }
}

void FramePattern::fill(uint8_t* out, uint32_t height, uint64_t linePitch, uint64_t frame) const {
  const uint64_t lineBytes = uint64_t{width_} * bytesPerPixel_;
  const uint64_t shift = frame * kStepPerFrame;
  for (uint32_t y = 0; y < height; ++y) {
    const uint64_t start = (y + shift) % kPeriod;
    std::memcpy(out + y * linePitch, &row_[start * bytesPerPixel_], lineBytes);
  }
}

double FramePattern::average(uint32_t height, uint64_t frame) const {
  if (width_ == 0 || height == 0) return 0.0;
  const uint64_t shift = frame * kStepPerFrame;
  double sum = 0.0;
  for (uint32_t y = 0; y < height; ++y) {
    const uint64_t start = (y + shift) % kPeriod;
    // The difference of two running sums is the total of the width_ pixels from start on.
    sum += static_cast<double>(prefixSums_[start + width_] - prefixSums_[start]);
  }
  return sum / (static_cast<double>(width_) * height);
}

}  // namespace zq
