// Feeds arbitrary bytes as one captured buffer through the GenDC walk, once as this host and once
// as a big-endian host, which must print the same lines and offer the same image parts.

#include <ext/stdio_sync_filebuf.h>

#include <cstdint>
#include <cstdio>
#include <optional>
#include <ostream>
#include <string_view>
#include <vector>

#include "app/GenDCAnalysis.h"
#include "tests/app/ImagePartOffer.h"

using gendc_test::ImagePartOffer;
using gendc_test::touchLines;

namespace {

// Enough for every line of most inputs; beyond it writes fail, which the walk does not notice.
constexpr size_t kOutputCapacity = 1 << 20;

// The walk's lines in memory, the stream writing through the same stdio buffer as on the console,
// so that a flushed line costs no system call.
class MemoryOutput {
 public:
  MemoryOutput()
      : text_(kOutputCapacity),
        file_(fmemopen(text_.data(), text_.size(), "w")),
        buffer_(file_),
        stream_(&buffer_) {}
  ~MemoryOutput() { std::fclose(file_); }
  MemoryOutput(const MemoryOutput&) = delete;
  MemoryOutput& operator=(const MemoryOutput&) = delete;

  bool isOpen() const { return file_ != nullptr; }

  WalkOutput start() {
    std::rewind(file_);
    stream_.clear();
    return {stream_, file_};
  }
  // What the walk wrote since start().
  std::string_view written() {
    std::fflush(file_);
    const long size = std::ftell(file_);
    return {text_.data(), size > 0 ? static_cast<size_t>(size) : 0};
  }

 private:
  std::vector<char> text_;
  std::FILE* file_;
  __gnu_cxx::stdio_sync_filebuf<char> buffer_;
  std::ostream stream_;
};

std::vector<ImagePartOffer> walk(const uint8_t* data, size_t size, const HostByteOrder& byteOrder,
                                 const WalkOutput& output) {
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
      data, static_cast<int64_t>(size), byteOrder, [] { return int64_t{1}; }, sink, output);
  return offers;
}

MemoryOutput hostLines;
MemoryOutput bigEndianLines;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  return hostLines.isOpen() && bigEndianLines.isOpen() ? 0 : 1;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const HostByteOrder host;
  static const HostByteOrder bigEndian = HostByteOrder::fromMapValue(0x0001020304050607);
  const bool sameOffers = walk(data, size, host, hostLines.start()) ==
                          walk(data, size, bigEndian, bigEndianLines.start());
  if (!sameOffers || hostLines.written() != bigEndianLines.written()) __builtin_trap();
  return 0;
}
