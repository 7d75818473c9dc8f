#pragma once

// What the GenDC walk and the display window say to each other about one 2D image part.

#include <cstdint>

// Where the pixels of an image part lie: its first pixel and the bytes from one line to the next.
struct ImagePixels {
  const void* first;
  uint32_t linePitch;
};

// What became of an image part offered to the display. The display judges the pixel format
// before anything else, so a part it cannot show is reported as such whatever its pixels are.
enum class ImagePartOutcome {
  Shown,
  UnsupportedFormat,
  NoPixels,  // format accepted, but the part has no pixels that could be shown
};
