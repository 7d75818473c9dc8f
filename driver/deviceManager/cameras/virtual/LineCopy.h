// Copies of one line of a frame out of a test pattern's prepared row: plain ones, and streaming
// ones that store past the cache, as a large memset does, for frames too large to stay in it.
#ifndef ZQ_DEVICE_MANAGER_LINE_COPY_H
#define ZQ_DEVICE_MANAGER_LINE_COPY_H

#include <cstdint>
#include <vector>

namespace zq {

// Copies `bytes` bytes from `in` to `out`, any alignment of either. Throws nothing.
using LineCopy = void (*)(uint8_t* out, const uint8_t* in, uint64_t bytes);

void plainLineCopy(uint8_t* out, const uint8_t* in, uint64_t bytes);

// The streaming copies this processor runs, the fastest first; none off x86-64. Any thread.
const std::vector<LineCopy>& streamingLineCopies();
// Makes the stores of streaming copies visible to other threads; after the last line of a frame.
void streamingDone();

}  // namespace zq

#endif
