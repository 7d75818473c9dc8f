// Writes what a finished frame says into one request entry: result, payload,
// "Info" (with its chunk data and processing results), "Image" and
// "BufferParts". The entry's property handles are looked up once, at the
// places the request-entry table gives.
#ifndef ZQ_DEVICE_MANAGER_REQUEST_ENTRY_WRITER_H
#define ZQ_DEVICE_MANAGER_REQUEST_ENTRY_WRITER_H

#include <array>
#include <cstdint>
#include <optional>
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
  // the values of a finished frame. Throw std::bad_alloc only; any thread
  // that owns the batch, one at a time for frame().
  void state(PropertyBatch& batch, int32_t state) const;
  // Only values that differ from the ones this writer collected for the
  // entry before go to the batch: nothing else writes them, so the entry
  // still holds the rest, and a frame visits a handful of the store's
  // components instead of every field's.
  void frame(PropertyBatch& batch, const FrameReport& report, const FrameInfo& info);

 private:
  using Held = std::optional<PropertyValue>;

  void parts(PropertyBatch& batch, const FrameReport& report);
  static void put(PropertyBatch& batch, ZQHandle property, Held& held, PropertyValue value);

  std::array<ZQHandle, static_cast<size_t>(EntryField::Count)> handles_;
  std::vector<std::array<ZQHandle, static_cast<size_t>(PartField::Count)>> partHandles_;
  std::array<Held, static_cast<size_t>(EntryField::Count)> held_;
  std::vector<std::array<Held, static_cast<size_t>(PartField::Count)>> heldParts_;
};

}  // namespace zq

#endif
