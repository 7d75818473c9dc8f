// The moving test patterns of the virtual cameras: a diagonal grey ramp, or
// eight colour bars through a Bayer mosaic, shifting by a few pixels per
// frame so that a window shows motion. Each line is one copy out of a row
// prepared once, so filling a frame costs about what clearing its bytes costs.
#ifndef ZQ_DEVICE_MANAGER_FRAME_PATTERN_H
#define ZQ_DEVICE_MANAGER_FRAME_PATTERN_H

#include <cstddef>
#include <cstdint>
#include <vector>

namespace zq {

class FramePattern {
 public:
  // The colour filters of a mosaic's top-left 2 x 2 sites, line by line.
  enum class Bayer { RGGB, GRBG, GBRG, BGGR };

  // Both make lines of `width` pixels of `bytesPerPixel` bytes; both throw std::bad_alloc.
  // Not thread-safe: one producer uses a pattern.
  // The grey ramp: two-byte pixels carry it in their high byte, wider ones in every byte.
  FramePattern(uint32_t width, uint32_t bytesPerPixel);
  // Vertical bars red, green, blue, cyan, magenta, yellow, white and black, each an eighth of
  // the width wide (rounded up to whole 2 x 2 tiles), through the mosaic `bayer`: a site whose
  // colour the bar holds has every bit set, any other site none.
  FramePattern(uint32_t width, uint32_t bytesPerPixel, Bayer bayer);

  uint32_t width() const { return width_; }
  uint32_t bytesPerPixel() const { return bytesPerPixel_; }

  // Writes `height` lines of frame `frame` at out, `linePitch` bytes apart
  // (at least width * bytesPerPixel). Throws nothing.
  void fill(uint8_t* out, uint32_t height, uint64_t linePitch, uint64_t frame) const;

  // Mean sample value of `height` lines of frame `frame`, without touching
  // the frame. Throws nothing.
  double average(uint32_t height, uint64_t frame) const;

 private:
  static constexpr uint32_t kRampPeriod = 256;  // pixels after which the ramp repeats
  // Pixels the pattern moves per frame; even, so that a bar's mosaic keeps its phase.
  static constexpr uint32_t kStepPerFrame = 4;

  // One row of width + period pixels and the sums of its first n sample values.
  struct Row {
    std::vector<uint8_t> bytes;
    std::vector<uint64_t> prefixSums;
  };
  void addRow(std::vector<uint8_t> bytes);

  // Calls visit(y, row, first pixel of the row) for lines 0 to height - 1 of frame `frame`,
  // stepping instead of dividing: a division per line shows in a large frame's time.
  template <typename Visit>
  void forEachLine(uint32_t height, uint64_t frame, Visit visit) const {
    size_t row = 0;
    uint64_t first = frame * kStepPerFrame % period_;
    for (uint32_t y = 0; y < height; ++y) {
      visit(y, rows_[row], first);
      row = row + 1 == rows_.size() ? 0 : row + 1;
      first += lineShift_;
      if (first >= period_) first -= period_;
    }
  }

  uint32_t width_;
  uint32_t bytesPerPixel_;
  uint32_t period_;        // pixels after which each row repeats
  uint32_t lineShift_;     // pixels a line starts further into its row than the line above
  std::vector<Row> rows_;  // line y copies rows_[y % rows_.size()]
};

}  // namespace zq

#endif
