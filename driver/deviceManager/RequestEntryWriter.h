// Writes what a finished frame says into one request entry: result, payload,
// "Info" (with its chunk data and processing results), "Image" and
// "BufferParts". The entry's property handles are looked up once.
#ifndef ZQ_DEVICE_MANAGER_REQUEST_ENTRY_WRITER_H
#define ZQ_DEVICE_MANAGER_REQUEST_ENTRY_WRITER_H

#include <array>
#include <cstdint>
#include <vector>

#include "FrameComposer.h"
#include "PropertyBatch.h"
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
  // Paths of the entry's values below the entry, in Field order.
  enum Field : size_t {
    Result,
    State,
    BufferSizeFilled,
    PayloadType,
    FrameID,
    FrameNr,
    ExposeStart_us,
    ExposeTime_us,
    TransferDelay_us,
    Gain_dB,
    TimeStamp_us,
    ImageAverage,
    MissingData_pc,
    ChunkOffsetX,
    ChunkOffsetY,
    ChunkWidth,
    ChunkHeight,
    ChunkPixelFormat,
    ChunkDynamicRangeMin,
    ChunkDynamicRangeMax,
    ChunkExposureTime,
    ChunkTimestamp,
    ChunkzqCustomIdentifier,
    ChunkGainAll,
    ChunkGainRed,
    ChunkCounter,
    ChunkTimer,
    GenDCParserUsed,
    ProcessingTime_us,
    ImagePixelFormat,
    ImageData,
    ImageSize,
    ImagePixelPitch,
    ImageChannelCount,
    ImageChannelBitDepth,
    ImageLinePitch,
    ImageBytesPerPixel,
    ImageWidth,
    ImageWidthTotal,
    ImageHeight,
    ImageHeightTotal,
    ImageBayerMosaicParity,
    ImageChannelDesc,
    PartCount,
    FieldCount
  };

  // Looks the values of `entry` up; missing ones are skipped when writing.
  // Throws std::bad_alloc only. Any thread.
  explicit RequestEntryWriter(ZQHandle entry);

  // Collect into `batch`: the request's state ("Idle", "Waiting", ...), or
  // every value of a finished frame. Throw std::bad_alloc only; any thread
  // that owns the batch.
  void state(PropertyBatch& batch, int32_t state) const;
  void frame(PropertyBatch& batch, const FrameReport& report, const FrameInfo& info) const;

 private:
  enum PartField : size_t {
    PartData,
    PartDataSize,
    PartType,
    PartFormat,
    PartWidth,
    PartHeight,
    PartFieldCount
  };

  void parts(PropertyBatch& batch, const FrameReport& report) const;

  std::array<ZQHandle, FieldCount> handles_;
  std::vector<std::array<ZQHandle, PartFieldCount>> partHandles_;
};

}  // namespace zq

#endif
