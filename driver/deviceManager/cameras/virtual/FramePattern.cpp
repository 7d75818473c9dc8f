#include "cameras/virtual/FramePattern.h"

#include <algorithm>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace zq {

FramePattern::FramePattern(uint32_t width, uint32_t bytesPerPixel)
    : width_(width), bytesPerPixel_(bytesPerPixel == 0 ? 1 : bytesPerPixel) {
  const uint64_t pixels = uint64_t{width_} + kPeriod;
  row_.resize(pixels * bytesPerPixel_);
  prefixSums_.assign(pixels + 1, 0);
  for (uint64_t x = 0; x < pixels; ++x) {
    const auto level = static_cast<uint8_t>(x % kPeriod);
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

namespace {

// Frames larger than this are written past the cache, as a large memset is: the application
// reads them much later, and the stores then need not fetch the old bytes first.
constexpr uint64_t kStreamingFrameBytes = 4u << 20;

void copyLine(uint8_t* out, const uint8_t* in, uint64_t bytes, bool streaming) {
#if defined(__SSE2__)
  if (streaming) {
    const uint64_t head =
        std::min<uint64_t>(bytes, (16 - reinterpret_cast<uintptr_t>(out) % 16) % 16);
    std::memcpy(out, in, head);
    uint64_t done = head;
    for (; done + 16 <= bytes; done += 16) {
      const __m128i chunk = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + done));
      _mm_stream_si128(reinterpret_cast<__m128i*>(out + done), chunk);
    }
    std::memcpy(out + done, in + done, bytes - done);
    return;
  }
#endif
  (void)streaming;
  std::memcpy(out, in, bytes);
}

}  // namespace

void FramePattern::fill(uint8_t* out, uint32_t height, uint64_t linePitch, uint64_t frame) const {
  const uint64_t lineBytes = uint64_t{width_} * bytesPerPixel_;
  const uint64_t shift = frame * kStepPerFrame;
  const bool streaming = lineBytes * height >= kStreamingFrameBytes;
  for (uint32_t y = 0; y < height; ++y) {
    const uint64_t start = (y + shift) % kPeriod;
    copyLine(out + y * linePitch, &row_[start * bytesPerPixel_], lineBytes, streaming);
  }
#if defined(__SSE2__)
  if (streaming) _mm_sfence();  // the consumer thread must see every streamed byte
#endif
}

double FramePattern::average(uint32_t height, uint64_t frame) const {
  if (width_ == 0 || height == 0) return 0.0;
  const uint64_t shift = frame * kStepPerFrame;
  double sum = 0.0;
  for (uint32_t y = 0; y < height; ++y) {
    const uint64_t start = (y + shift) % kPeriod;
    sum += static_cast<double>(prefixSums_[start + width_] - prefixSums_[start]);
  }
  return sum / (static_cast<double>(width_) * height);
}

}  // namespace zq
