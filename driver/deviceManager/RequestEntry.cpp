/*
 * Builds the property tree of one capture request: small helpers return lists of features with
 * their starting values, and buildRequestEntry hangs them below a new entry list. The device
 * description decides the shape: a metadata component brings the chunk lists, any component at all
 * brings the processing results, and the number of components sets the number of part lists.
 * RequestEntryWriter later finds these values by path, so a name changed here must change there
 * too, or its value is no longer written.
 */
#include "RequestEntry.h"

#include <algorithm>

#include "FeatureBuilder.h"
#include "PixelFormat.h"
#include "RequestValues.h"

namespace zq {
namespace {

// Both ends count as metadata: 0x4000 and 0x40FF match, 0x4100 does not.
constexpr uint16_t kFirstMetadataPart = 0x4000;
constexpr uint16_t kLastMetadataPart = 0x40FF;

// One matching component is enough; a device without components yields false, because any_of over
// an empty range is false.
bool sendsChunks(const zqtest::DeviceDescription& device) {
  return std::any_of(device.genDCComponents.begin(), device.genDCComponents.end(),
                     [](const auto& c) {
                       return c.partType >= kFirstMetadataPart && c.partType <= kLastMetadataPart;
                     });
}

std::vector<Feature> entryProperties() {
  return {
      Feature::int32("Result", ResultOk).withDictionary(resultDictionary()),
      Feature::int32("State", StateIdle).withDictionary(requestStateDictionary()),
      Feature::int64("BufferSizeFilled", 0),
      Feature::int32("PayloadType", PayloadUnknown).withDictionary(payloadTypeDictionary()),
  };
}

// RequestEntryWriter has no path for SettingUsed, VideoChannel, CameraOutputUsed, LineCounter or
// the two IOStates values, so a finished frame leaves them as they are.
std::vector<Feature> infoProperties() {
  return {
      Feature::int64("FrameID", 0),
      Feature::int64("FrameNr", 0),
      Feature::int32("ExposeStart_us", 0),
      Feature::int32("ExposeTime_us", 0),
      Feature::int32("TransferDelay_us", 0),
      Feature::real("Gain_dB", 0.0),
      Feature::int64("TimeStamp_us", 0),
      Feature::int32("SettingUsed", 0),
      Feature::real("ImageAverage", 0.0),
      Feature::int32("VideoChannel", 0),
      Feature::int32("CameraOutputUsed", 0).withDictionary(cameraOutputDictionary()),
      Feature::int32("LineCounter", 0),
      Feature::real("MissingData_pc", 0.0),
      Feature::int32("IOStatesAtExposureStart", 0),
      Feature::int32("IOStatesAtExposureEnd", 0),
  };
}

// ChunkLineStatusAll and ChunkSequencerSetActive are likewise not among the paths
// RequestEntryWriter fills.
std::vector<Feature> chunkProperties() {
  return {
      Feature::int64("ChunkOffsetX", 0),
      Feature::int64("ChunkOffsetY", 0),
      Feature::int64("ChunkWidth", 0),
      Feature::int64("ChunkHeight", 0),
      Feature::int64("ChunkPixelFormat", 0),
      Feature::int64("ChunkDynamicRangeMin", 0),
      Feature::int64("ChunkDynamicRangeMax", 0),
      Feature::real("ChunkExposureTime", 0.0),
      Feature::int64("ChunkTimestamp", 0),
      Feature::int64("ChunkLineStatusAll", 0),
      Feature::int64("ChunkSequencerSetActive", 0),
      Feature::int64("ChunkzqCustomIdentifier", 0),
  };
}

// Chunk values a camera reports per selector value, in lists named after it.
void addSelectedChunks(ZQHandle chunkData) {
  // Both lists hold a value of the same name, "ChunkGain"; only the list name tells them apart, so
  // a lookup has to include it, as in "GainRed/ChunkGain".
  for (const char* gain : {"GainAll", "GainRed"}) {
    addList(chunkData, gain, {Feature::real("ChunkGain", 0.0)});
  }
  addList(chunkData, "Counter0", {Feature::int64("ChunkCounterValue", 0)});
  addList(chunkData, "Timer0", {Feature::real("ChunkTimerValue", 0.0)});
}

std::vector<Feature> processingProperties() {
  return {
      Feature::boolean("GenDCParserUsed", false),
      Feature::int32("ProcessingTime_us", 0),
  };
}

// The starting PixelFormat is the raw one, for which the writer also reports an empty ChannelDesc.
// MemoryMode, Footer, FooterSize, ChannelOffset, OffsetX and OffsetY have no path in the writer
// and stay untouched by a frame.
std::vector<Feature> imageProperties() {
  return {
      Feature::int32("MemoryMode", 0).withDictionary(memoryModeDictionary()),
      Feature::int32("PixelFormat", kRawPixelFormat).withDictionary(pixelFormatDictionary()),
      Feature::pointer("Data"),
      Feature::int32("Size", 0),
      Feature::pointer("Footer"),
      Feature::int32("FooterSize", 0),
      Feature::int32("PixelPitch", 0),
      Feature::int32("ChannelCount", 0),
      Feature::int32("ChannelOffset", 0),
      Feature::int32("ChannelBitDepth", 0),
      Feature::int32("LinePitch", 0),
      Feature::text("ChannelDesc", ""),
      Feature::int32("BytesPerPixel", 0),
      Feature::int32("OffsetX", 0),
      Feature::int32("OffsetY", 0),
      Feature::int32("Width", 0),
      Feature::int32("WidthTotal", 0),
      Feature::int32("Height", 0),
      Feature::int32("HeightTotal", 0),
      Feature::int32("BayerMosaicParity", 0).withDictionary(bayerParityDictionary()),
  };
}

// The six names have to match kPartNames in the writer, which looks each of them up in every part
// list.
std::vector<Feature> partProperties() {
  return {
      Feature::pointer("Data"),    Feature::int64("DataSize", 0), Feature::int32("PartType", 0),
      Feature::int64("Format", 0), Feature::int32("Width", 0),    Feature::int32("Height", 0),
  };
}

}  // namespace

std::string requestEntryName(int32_t requestNumber) {
  return "Entry " + std::to_string(requestNumber);
}

// Used by the builder and the writer alike, so that the lists created here are found again under
// the same name.
std::string bufferPartName(int32_t partNumber) { return "Part " + std::to_string(partNumber); }

ZQHandle buildRequestEntry(ZQHandle parent, const std::string& name,
                           const zqtest::DeviceDescription& device) {
  const ZQHandle entry = addList(parent, name, entryProperties());
  const ZQHandle info = addList(entry, "Info", infoProperties());
  // The selector lists go inside "ChunkData", not beside it, because addList returns the handle of
  // the list just added and that becomes their parent.
  if (sendsChunks(device)) addSelectedChunks(addList(info, "ChunkData", chunkProperties()));
  if (!device.genDCComponents.empty())
    addList(info, "ImageProcessingResults", processingProperties());
  addList(entry, "Image", imageProperties());
  const ZQHandle parts = addList(entry, "BufferParts", {Feature::int32("PartCount", 0)});
  // There is at least one slot, so a device without components still gets "Part 0"; one with four
  // components gets "Part 0" to "Part 3".
  const auto partSlots = static_cast<int32_t>(std::max<size_t>(1, device.genDCComponents.size()));
  // Numbers run from 0 without a gap; the writer stops searching at the first missing one.
  for (int32_t part = 0; part < partSlots; ++part)
    addList(parts, bufferPartName(part), partProperties());
  return entry;
}

}  // namespace zq
