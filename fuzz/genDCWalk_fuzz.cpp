// Feeds arbitrary bytes as one captured buffer through the GenDC walk, once as this host and once
// as a big-endian host, which must print the same lines and offer the same image parts.

#include <cstdint>
#include <cstdio>
#include <optional>
#include <ostream>
#include <streambuf>
#include <string_view>
#include <vector>

#include "app/GenDCAnalysis.h"
#include "tests/app/ImagePartOffer.h"

using gendc_test::ImagePartOffer;
using gendc_test::touchLines;

namespace {

// Enough for every line of most inputs; what does not fit is dropped, unnoticed by the walk.
constexpr size_t kOutputCapacity = 1 << 20;

// The stream's lines in a fixed array, written without a lock or a call per piece.
class ArrayBuffer : public std::streambuf {
 public:
  ArrayBuffer() : text_(kOutputCapacity) { rewind(); }
  void rewind() { setp(text_.data(), text_.data() + text_.size()); }
  std::string_view written() const { return {pbase(), static_cast<size_t>(pptr() - pbase())}; }

 private:
  std::vector<char> text_;
};

// The walk's lines in memory, so that a flushed line costs no system call: the stream's in one
// array, the printf-style ones in another.
class MemoryOutput {
 public:
  MemoryOutput()
      : fileText_(kOutputCapacity),
        file_(fmemopen(fileText_.data(), fileText_.size(), "w")),
        stream_(&streamText_) {}
  ~MemoryOutput() {
    if (file_ != nullptr) std::fclose(file_);
  }
  MemoryOutput(const MemoryOutput&) = delete;
  MemoryOutput& operator=(const MemoryOutput&) = delete;

  bool isOpen() const { return file_ != nullptr; }

  WalkOutput start() {
    std::rewind(file_);
    streamText_.rewind();
    stream_.clear();
    return {stream_, file_};
  }
  // Whether the walk wrote the same since start() into both.
  bool sameAs(MemoryOutput& other) {
    return streamText_.written() == other.streamText_.written() &&
           fileWritten() == other.fileWritten();
  }

 private:
  // A format line ended through the stream is still in the file's buffer.
  std::string_view fileWritten() {
    std::fflush(file_);
    const long size = std::ftell(file_);
    return {fileText_.data(), size > 0 ? static_cast<size_t>(size) : 0};
  }

  std::vector<char> fileText_;
  std::FILE* file_;
  ArrayBuffer streamText_;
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

// AddressSanitizer re-parses every printf format to check its arguments, a fifth of this target's
// time; the walk's formats are literals the compiler checks and its arguments numbers and literals,
// and every byte the walk itself reads is still checked.
extern "C" const char* __asan_default_options() { return "check_printf=0"; }

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  return hostLines.isOpen() && bigEndianLines.isOpen() ? 0 : 1;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const HostByteOrder host;
  static const HostByteOrder bigEndian = HostByteOrder::fromMapValue(0x0001020304050607);
  const bool sameOffers = walk(data, size, host, hostLines.start()) ==
                          walk(data, size, bigEndian, bigEndianLines.start());
  if (!sameOffers || !hostLines.sameAs(bigEndianLines)) __builtin_trap();
  return 0;
}
