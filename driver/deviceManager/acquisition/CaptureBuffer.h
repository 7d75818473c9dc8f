// The memory of one capture request: allocated by the driver, aligned as the
// info list's CaptureBufferAlignment asks, reused from frame to frame and
// replaced only when a frame needs more room or another alignment.
#ifndef ZQ_DEVICE_MANAGER_CAPTURE_BUFFER_H
#define ZQ_DEVICE_MANAGER_CAPTURE_BUFFER_H

#include <cstdint>
#include <cstdlib>
#include <memory>

namespace zq {

class CaptureBuffer {
 public:
  // Makes the buffer hold at least `size` bytes at an address that is a
  // multiple of `alignment` (raised to a power of two, at least 16). Keeps
  // the memory when it already fits. Throws std::bad_alloc. One thread at a
  // time (the one filling the request).
  void reserve(uint64_t size, uint32_t alignment);
  // The same at the alignment the buffer has (the least when it has none).
  void reserve(uint64_t size) { reserve(size, alignment_); }

  uint8_t* data() const { return memory_.get(); }
  uint64_t capacity() const { return capacity_; }

 private:
  struct Free {
    void operator()(uint8_t* memory) const { std::free(memory); }
  };

  std::unique_ptr<uint8_t, Free> memory_;
  uint64_t capacity_ = 0;
  uint32_t alignment_ = 0;
};

}  // namespace zq

#endif
