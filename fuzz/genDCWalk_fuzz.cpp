// Feeds arbitrary bytes as one captured buffer through the GenDC walk, once as this host and once
// as a big-endian host, which must offer the same image parts.

#include <cstdint>
#include <cstdio>
#include <vector>

#include "app/GenDCAnalysis.h"

namespace {

struct Offer {
  const void* pixels;
  uint32_t format;
  uint32_t width;
  uint32_t height;
  uint32_t linePitch;
  bool operator==(const Offer& o) const {
    return pixels == o.pixels && format == o.format && width == o.width && height == o.height &&
           linePitch == o.linePitch;
  }
};

// Touches the first and last byte of every line, so that the sanitizer sees any image part that
// is offered although it lies outside the input.
void touchLines(const uint8_t* pixels, uint32_t format, uint32_t width, uint32_t height,
                uint32_t linePitch) {
  const uint64_t lineBytes = (uint64_t{width} * ((format >> 16) & 0xFF) + 7) / 8;
  if (lineBytes == 0) return;
  volatile uint8_t sink = 0;
  for (uint64_t line = 0; line < height; ++line) {
    const uint8_t* first = pixels + line * linePitch;
    sink = sink + first[0] + first[lineBytes - 1];
  }
}

std::vector<Offer> walk(const uint8_t* data, size_t size, const HostByteOrder& byteOrder) {
  std::vector<Offer> offers;
  const ImagePartSink sink = [&](const void* pixels, uint32_t format, uint32_t width,
                                 uint32_t height, uint32_t linePitch) {
    touchLines(static_cast<const uint8_t*>(pixels), format, width, height, linePitch);
    offers.push_back({pixels, format, width, height, linePitch});
    // Accept about half of all formats (Mono8 and Mono16 among them) so both outcomes occur.
    return (format & 1) != 0;
  };
  walkGenDCContainer(
      data, static_cast<int64_t>(size), byteOrder, [] { return int64_t{1}; }, sink);
  return offers;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // The walk's lines are of no interest here; libFuzzer reports on stderr.
  return std::freopen("/dev/null", "w", stdout) == nullptr ? 1 : 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const HostByteOrder host;
  static const HostByteOrder bigEndian = HostByteOrder::fromMapValue(0x0001020304050607);
  if (!(walk(data, size, host) == walk(data, size, bigEndian))) __builtin_trap();
  return 0;
}
