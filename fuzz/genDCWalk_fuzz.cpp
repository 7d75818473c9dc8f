// Feeds arbitrary bytes as one captured buffer through the GenDC walk, once as this host and once
// as a big-endian host, which must offer the same image parts.

#include <cstdint>
#include <cstdio>
#include <optional>
#include <vector>

#include "app/GenDCAnalysis.h"
#include "tests/app/ImagePartOffer.h"

using gendc_test::ImagePartOffer;
using gendc_test::touchLines;

namespace {

std::vector<ImagePartOffer> walk(const uint8_t* data, size_t size, const HostByteOrder& byteOrder) {
  std::vector<ImagePartOffer> offers;
  const ImagePartSink sink = [&](const std::optional<ImagePixels>& pixels, uint32_t format,
                                 uint32_t width, uint32_t height) {
    const ImagePartOffer offer{pixels ? pixels->first : nullptr, format, width, height,
                               pixels ? pixels->linePitch : 0};
    if (pixels) touchLines(offer);
    offers.push_back(offer);
    // Accept about half of all formats (Mono8 and Mono16 among them) so every outcome occurs.
    if ((format & 1) == 0) return ImagePartOutcome::UnsupportedFormat;
    return pixels ? ImagePartOutcome::Shown : ImagePartOutcome::NoPixels;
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
