// Writes what a finished frame says into one request entry: result, payload,
// "Info" (with its chunk data and processing results), "Image" and
// "BufferParts". The entry's property handles are looked up once, at the
// places the request-entry table gives.
#ifndef ZQ_DEVICE_MANAGER_REQUEST_ENTRY_WRITER_H
#define ZQ_DEVICE_MANAGER_REQUEST_ENTRY_WRITER_H

#include <array>
#include <cstdint>
#include <vector>

#include "acquisition/FrameReport.h"
#include "acquisition/RequestEntry.h"
#include "core/PropertyBatch.h"
#include "zqDeviceManager.h"

namespace zq {

// Frame values that do not come from the buffer.
struct FrameInfo {
  uint64_t frameId = 0;
  uint64_t frameNr = 0;
  uint64_t timestampNs = 0;
  double exposureTime_us = 0.0;
  double gain_dB = 0.0;
  bool parserUsed = false;
  uint64_t processingTime_us = 0;
};

class RequestEntryWriter {
 public:
  // Looks the values of `entry` up; missing ones are skipped when writing.
  // Throws std::bad_alloc only. Any thread.
  explicit RequestEntryWriter(ZQHandle entry);

  // Collect into `batch`: the request's state ("Idle", "Waiting", ...), or
  // every value of a finished frame. Throw std::bad_alloc only; any thread
  // that owns the batch.
  void state(PropertyBatch& batch, int32_t state) const;
  void frame(PropertyBatch& batch, const FrameReport& report, const FrameInfo& info) const;

 private:
  void parts(PropertyBatch& batch, const FrameReport& report) const;

  std::array<ZQHandle, static_cast<size_t>(EntryField::Count)> handles_;
  std::vector<std::array<ZQHandle, static_cast<size_t>(PartField::Count)>> partHandles_;
};

}  // namespace zq

#endif
