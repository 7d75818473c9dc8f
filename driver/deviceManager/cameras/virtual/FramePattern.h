// The moving test pattern of the virtual cameras: diagonal ramps that shift
// by a few pixels per frame, so that a window shows motion. Each line is one
// copy out of a row prepared once, so filling a frame costs about what
// clearing its bytes costs.
#ifndef ZQ_DEVICE_MANAGER_FRAME_PATTERN_H
#define ZQ_DEVICE_MANAGER_FRAME_PATTERN_H

#include <cstdint>
#include <vector>

namespace zq {

class FramePattern {
 public:
  // Pixels of `bytesPerPixel` bytes (two-byte pixels carry the ramp in their
  // high byte, wider ones in every byte), lines of `width` pixels.
  // Throws std::bad_alloc.
  // Not thread-safe: one producer uses it.
  FramePattern(uint32_t width, uint32_t bytesPerPixel);

  uint32_t width() const { return width_; }
  uint32_t bytesPerPixel() const { return bytesPerPixel_; }

  // Writes `height` lines of frame `frame` at out, `linePitch` bytes apart
  // (at least width * bytesPerPixel). Throws nothing.
  void fill(uint8_t* out, uint32_t height, uint64_t linePitch, uint64_t frame) const;

  // Mean sample value of `height` lines of frame `frame`, without touching
  // the frame. Throws nothing.
  double average(uint32_t height, uint64_t frame) const;

 private:
  static constexpr uint32_t kPeriod = 256;      // pixels after which the ramp repeats
  static constexpr uint32_t kStepPerFrame = 4;  // pixels the ramp moves per frame

  uint32_t width_;
  uint32_t bytesPerPixel_;
  std::vector<uint8_t> row_;          // width + kPeriod pixels of the ramp
  std::vector<uint64_t> prefixSums_;  // sums of the row's first n sample values
};

}  // namespace zq

#endif
