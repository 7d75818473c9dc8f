/*
 * Holds one aligned memory block for captured data and replaces it only when the size or alignment
 * asked for no longer fits.
 */
#include "acquisition/CaptureBuffer.h"

#include <algorithm>
#include <new>

namespace zq {
namespace {

constexpr uint32_t kMinimumAlignment = 16;
constexpr uint64_t kLargestBuffer = uint64_t{1} << 40;

// Rounds up to a power of two: 48 becomes 64, 0 becomes 16.
uint32_t usableAlignment(uint32_t requested) {
  uint32_t alignment = kMinimumAlignment;
  while (alignment < requested && alignment < (1u << 30)) alignment <<= 1;
  return alignment;
}

}  // namespace

void CaptureBuffer::reserve(uint64_t size, uint32_t alignment) {
  const uint32_t usable = usableAlignment(alignment);
  if (memory_ && size <= capacity_ && usable == alignment_) return;
  if (size > kLargestBuffer) throw std::bad_alloc();
  // aligned_alloc wants a multiple of the alignment: 100 bytes at 64 become 128, and 0 bytes
  // become 64.
  const uint64_t rounded = (std::max<uint64_t>(size, 1) + usable - 1) / usable * usable;
  // Released first, so two blocks never coexist and a failed allocation leaves an empty buffer
  // with capacity 0.
  memory_.reset();
  capacity_ = 0;
  void* memory = std::aligned_alloc(usable, rounded);
  if (memory == nullptr) throw std::bad_alloc();
  memory_.reset(static_cast<uint8_t*>(memory));
  capacity_ = rounded;
  alignment_ = usable;
}

}  // namespace zq
