#include "cameras/virtual/LineCopy.h"

#include <algorithm>
#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace zq {

void plainLineCopy(uint8_t* out, const uint8_t* in, uint64_t bytes) { std::memcpy(out, in, bytes); }

#if defined(__x86_64__)
namespace {

// A cache line that plain stores touch too is read from memory before it is written, so every
// piece down to 8 bytes is streamed; only bytes before the first 8-byte boundary of `out` and
// after the last one (lines of odd widths) are stored plainly.
struct LineStream {
  uint8_t* out;
  const uint8_t* in;
  uint64_t bytes;
  uint64_t done = 0;

  bool left(uint64_t piece) const { return done + piece <= bytes; }
  bool aligned(uintptr_t alignment) const {
    return reinterpret_cast<uintptr_t>(out + done) % alignment == 0;
  }
  void stream8() {
    long long piece;
    std::memcpy(&piece, in + done, sizeof piece);
    _mm_stream_si64(reinterpret_cast<long long*>(out + done), piece);
    done += 8;
  }
  void stream16() {
    const __m128i piece = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + done));
    _mm_stream_si128(reinterpret_cast<__m128i*>(out + done), piece);
    done += 16;
  }
  // Up to the first `alignment` boundary of `out`, which the widest stores need.
  void head(uintptr_t alignment) {
    done = std::min<uint64_t>(bytes, (8 - reinterpret_cast<uintptr_t>(out) % 8) % 8);
    std::memcpy(out, in, done);
    while (left(8) && !aligned(16)) stream8();
    while (left(16) && !aligned(alignment)) stream16();
  }
  void tail() {
    while (left(16)) stream16();
    while (left(8)) stream8();
    std::memcpy(out + done, in + done, bytes - done);
  }
};

void streamingCopy16(uint8_t* out, const uint8_t* in, uint64_t bytes) {
  LineStream line{out, in, bytes};
  line.head(16);
  line.tail();
}

// On some processors 16-byte streaming stores fall well short of what memory takes.
__attribute__((target("avx2"))) void streamingCopy32(uint8_t* out, const uint8_t* in,
                                                     uint64_t bytes) {
  LineStream line{out, in, bytes};
  line.head(32);
  for (; line.left(32); line.done += 32) {
    const __m256i piece = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + line.done));
    _mm256_stream_si256(reinterpret_cast<__m256i*>(out + line.done), piece);
  }
  line.tail();
}

std::vector<LineCopy> supportedCopies() {
  if (__builtin_cpu_supports("avx2")) return {streamingCopy32, streamingCopy16};
  return {streamingCopy16};
}

}  // namespace

const std::vector<LineCopy>& streamingLineCopies() {
  static const std::vector<LineCopy> copies = supportedCopies();
  return copies;
}

void streamingDone() { _mm_sfence(); }

#else

const std::vector<LineCopy>& streamingLineCopies() {
  static const std::vector<LineCopy> none;
  return none;
}

void streamingDone() {}

#endif

}  // namespace zq
