#pragma once

// What the GenDC walk offers to a display, as test and fuzz sinks record it.

#include <cstdint>

namespace gendc_test {

struct ImagePartOffer {
  const void* pixels;
  uint32_t format;
  uint32_t width;
  uint32_t height;
  uint32_t linePitch;

  bool operator==(const ImagePartOffer& o) const {
    return pixels == o.pixels && format == o.format && width == o.width && height == o.height &&
           linePitch == o.linePitch;
  }
};

// Bytes of one line of width pixels; bits 16..23 of the format give the bits per pixel.
inline uint64_t lineBytes(uint32_t format, uint32_t width) {
  return (uint64_t{width} * ((format >> 16) & 0xFF) + 7) / 8;
}

// Reads the first and last byte of every line, so that the address sanitizer sees an offer that
// reaches outside its buffer.
inline void touchLines(const ImagePartOffer& offer) {
  const uint64_t bytes = lineBytes(offer.format, offer.width);
  if (bytes == 0) return;
  const auto* pixels = static_cast<const uint8_t*>(offer.pixels);
  volatile uint8_t sum = 0;
  for (uint64_t line = 0; line < offer.height; ++line) {
    const uint8_t* first = pixels + line * offer.linePitch;
    sum = sum + first[0] + first[bytes - 1];
  }
}

}  // namespace gendc_test
