// Feeds arbitrary bytes as one captured buffer through the GenDC walk, once as this host and once
// as a big-endian host, which must offer the same image parts.

#include <cstdint>
#include <cstdio>
#include <vector>

#include "app/GenDCAnalysis.h"
#include "tests/app/ImagePartOffer.h"

using gendc_test::ImagePartOffer;
using gendc_test::touchLines;

namespace {

std::vector<ImagePartOffer> walk(const uint8_t* data, size_t size, const HostByteOrder& byteOrder) {
  std::vector<ImagePartOffer> offers;
  const ImagePartSink sink = [&](const void* pixels, uint32_t format, uint32_t width,
                                 uint32_t height, uint32_t linePitch) {
    const ImagePartOffer offer{pixels, format, width, height, linePitch};
    touchLines(offer);
    offers.push_back(offer);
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
