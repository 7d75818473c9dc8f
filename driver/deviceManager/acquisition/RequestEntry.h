// The layout of one request entry ("Entry N" of the request list, and the
// info list's "CurrentRequestLayout"): one table of every value an entry
// holds, which builds the entries and tells the entry writer where each
// value it writes lives.
#ifndef ZQ_DEVICE_MANAGER_REQUEST_ENTRY_H
#define ZQ_DEVICE_MANAGER_REQUEST_ENTRY_H

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/FeatureBuilder.h"
#include "zqDeviceManager.h"

namespace zq {

// What a device's entries hold besides the values every entry has.
struct RequestEntryShape {
  bool chunkData = false;          // "Info/ChunkData": the device sends chunk metadata
  bool processingResults = false;  // "Info/ImageProcessingResults": the driver may parse GenDC
  int32_t partSlots = 1;           // "BufferParts/Part N" lists
};

// The values the driver writes per request, below the entry.
enum class EntryField : size_t {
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
  Count
};

// The values of one "BufferParts/Part N" list.
enum class PartField : size_t { Data, DataSize, PartType, Format, Width, Height, Count };

// Which entries hold a list of the table.
enum class EntrySection { Always, ChunkData, ProcessingResults };

// One property of an entry: the list holding it ("" for the entry itself,
// else a slash-separated path below the entry), what it is, and the field
// the writer fills, if any.
struct EntryProperty {
  std::string list;
  EntrySection section;
  Feature feature;
  std::optional<EntryField> field;
};

struct PartProperty {
  Feature feature;
  PartField field;
};

// In building order. Throw nothing after the first call; any thread.
const std::vector<EntryProperty>& entryProperties();
const std::vector<PartProperty>& partProperties();

// Path of a field's value below the entry, e.g. "Info/FrameID".
std::string entryFieldPath(EntryField field);

// "Entry " followed by the request number.
std::string requestEntryName(int32_t requestNumber);

// "Part " followed by the part number: the lists in an entry's "BufferParts".
std::string bufferPartName(int32_t partNumber);

// Appends one entry list named `name` to `parent`, built from the table, and
// returns it. Throws like ComponentStore's building calls. Any thread.
ZQHandle buildRequestEntry(ZQHandle parent, const std::string& name,
                           const RequestEntryShape& shape);

}  // namespace zq

#endif
