/*
 * Turns the reports of a finished frame into property values of one request entry. The constructor
 * resolves paths to handles once; afterwards state() and frame() only pair those handles with
 * values and collect them in the caller's batch, so nothing reaches the store before the batch is
 * flushed. The Field enum indexes both the path table and the handle array, which ties their order
 * together. The writer keeps nothing from one frame to the next.
 */
#include "RequestEntryWriter.h"

#include <algorithm>
#include <iterator>
#include <limits>
#include <string>

#include "ComponentStore.h"
#include "PixelFormat.h"
#include "RequestEntry.h"

namespace zq {
namespace {

constexpr int32_t kPathSearch = 12;

// Entry i is resolved into handles_[i], so the order must be that of Field. Swapping two lines
// still compiles but sends values to the wrong property.
constexpr const char* kPaths[] = {
    "Result",
    "State",
    "BufferSizeFilled",
    "PayloadType",
    "Info/FrameID",
    "Info/FrameNr",
    "Info/ExposeStart_us",
    "Info/ExposeTime_us",
    "Info/TransferDelay_us",
    "Info/Gain_dB",
    "Info/TimeStamp_us",
    "Info/ImageAverage",
    "Info/MissingData_pc",
    "Info/ChunkData/ChunkOffsetX",
    "Info/ChunkData/ChunkOffsetY",
    "Info/ChunkData/ChunkWidth",
    "Info/ChunkData/ChunkHeight",
    "Info/ChunkData/ChunkPixelFormat",
    "Info/ChunkData/ChunkDynamicRangeMin",
    "Info/ChunkData/ChunkDynamicRangeMax",
    "Info/ChunkData/ChunkExposureTime",
    "Info/ChunkData/ChunkTimestamp",
    "Info/ChunkData/ChunkzqCustomIdentifier",
    "Info/ChunkData/GainAll/ChunkGain",
    "Info/ChunkData/GainRed/ChunkGain",
    "Info/ChunkData/Counter0/ChunkCounterValue",
    "Info/ChunkData/Timer0/ChunkTimerValue",
    "Info/ImageProcessingResults/GenDCParserUsed",
    "Info/ImageProcessingResults/ProcessingTime_us",
    "Image/PixelFormat",
    "Image/Data",
    "Image/Size",
    "Image/PixelPitch",
    "Image/ChannelCount",
    "Image/ChannelBitDepth",
    "Image/LinePitch",
    "Image/BytesPerPixel",
    "Image/Width",
    "Image/WidthTotal",
    "Image/Height",
    "Image/HeightTotal",
    "Image/BayerMosaicParity",
    "Image/ChannelDesc",
    "BufferParts/PartCount",
};
// Catches a field added without its path or the reverse; it compares counts only, not the order.
static_assert(std::size(kPaths) == RequestEntryWriter::FieldCount, "one path per field");

// In PartField order, for the same reason as kPaths.
constexpr const char* kPartNames[] = {"Data", "DataSize", "PartType", "Format", "Width", "Height"};

// The result code is not looked at: the handle starts out invalid, and that value is what tells
// the constructor that a part list does not exist.
ZQHandle find(ZQHandle base, const std::string& path) {
  ZQHandle found = ZQ_INVALID_HANDLE;
  ComponentStore::instance().find(base, path.c_str(), kPathSearch, 0, &found);
  return found;
}

// Limits instead of wrapping: 3000000000 becomes 2147483647, where a plain cast would turn
// negative.
int32_t int32Of(uint64_t value) {
  return static_cast<int32_t>(std::min<uint64_t>(value, std::numeric_limits<int32_t>::max()));
}

// Every count other than three reads "Mono"; the raw format is tested first, so its channel count
// does not matter.
const char* channelDescription(const ImageReport& image) {
  if (image.pixelFormat == kRawPixelFormat) return "";
  return image.channelCount == 3 ? "R,G,B" : "Mono";
}

}  // namespace

RequestEntryWriter::RequestEntryWriter(ZQHandle entry) {
  for (size_t field = 0; field < FieldCount; ++field) handles_[field] = find(entry, kPaths[field]);
  // Has no fixed end: with "Part 0" to "Part 3" present, the search for "Part 4" fails and four
  // sets of handles remain.
  for (int32_t part = 0;; ++part) {
    const ZQHandle list = find(entry, "BufferParts/" + bufferPartName(part));
    if (list == ZQ_INVALID_HANDLE) break;
    std::array<ZQHandle, PartFieldCount>& handles = partHandles_.emplace_back();
    for (size_t field = 0; field < PartFieldCount; ++field) {
      handles[field] = find(list, kPartNames[field]);
    }
  }
}

// Kept apart from frame(), which does not touch State; the caller sets it separately.
void RequestEntryWriter::state(PropertyBatch& batch, int32_t state) const {
  batch.set(handles_[State], state);
}

// Every value is derived from the two reports alone. Should the exposure be longer than the
// timestamp, the start still comes out non-negative: 100 us minus 300 us is -200, and the mask
// makes it 2147483448.
void RequestEntryWriter::frame(PropertyBatch& batch, const FrameReport& report,
                               const FrameInfo& info) const {
  const auto& h = handles_;
  const ImageReport& image = report.image;
  // Integer division drops the rest: 1234567 ns becomes 1234 us. ChunkTimestamp below keeps the
  // nanoseconds.
  const auto timestamp_us = static_cast<int64_t>(info.timestampNs / 1000);
  // Cuts off the fraction, 1500.7 becomes 1500; ChunkExposureTime gets the unrounded value.
  const auto exposure_us = static_cast<int32_t>(info.exposureTime_us);
  batch.set(h[Result], report.result);
  batch.set(h[BufferSizeFilled], report.filled);
  batch.set(h[PayloadType], report.payloadType);
  batch.set(h[FrameID], static_cast<int64_t>(info.frameId));
  batch.set(h[FrameNr], static_cast<int64_t>(info.frameNr));
  // The exposure ends when the camera stamps the frame; the field wraps like a camera's.
  batch.set(h[ExposeStart_us], static_cast<int32_t>((timestamp_us - exposure_us) & 0x7FFFFFFF));
  batch.set(h[ExposeTime_us], exposure_us);
  batch.set(h[TransferDelay_us], int32_t{0});
  batch.set(h[Gain_dB], info.gain_dB);
  batch.set(h[TimeStamp_us], timestamp_us);
  batch.set(h[ImageAverage], report.imageAverage);
  batch.set(h[MissingData_pc], 0.0);

  batch.set(h[ChunkOffsetX], int64_t{0});
  batch.set(h[ChunkOffsetY], int64_t{0});
  batch.set(h[ChunkWidth], int64_t{image.width});
  batch.set(h[ChunkHeight], int64_t{image.height});
  // The first part stands for the whole frame; without parts the format is 0.
  batch.set(h[ChunkPixelFormat], int64_t{report.parts.empty() ? 0 : report.parts.front().format});
  batch.set(h[ChunkDynamicRangeMin], int64_t{0});
  // The largest value the bit depth can hold: 8 bits give 255, 10 bits give 1023, and a depth of 0
  // gives 0. The shift is done in 64 bits because a depth of 32 would overflow an int.
  batch.set(h[ChunkDynamicRangeMax], (int64_t{1} << image.channelBitDepth) - 1);
  batch.set(h[ChunkExposureTime], info.exposureTime_us);
  batch.set(h[ChunkTimestamp], static_cast<int64_t>(info.timestampNs));
  batch.set(h[ChunkzqCustomIdentifier], static_cast<int64_t>(info.frameId));
  batch.set(h[ChunkGainAll], info.gain_dB);
  batch.set(h[ChunkGainRed], info.gain_dB);
  batch.set(h[ChunkCounter], static_cast<int64_t>(info.frameId));
  batch.set(h[ChunkTimer], static_cast<double>(timestamp_us));
  // The property is built as a boolean but written as an integer, 1 or 0.
  batch.set(h[GenDCParserUsed], int32_t{info.parserUsed ? 1 : 0});
  batch.set(h[ProcessingTime_us], int32Of(info.processingTime_us));

  batch.set(h[ImagePixelFormat], image.pixelFormat);
  // Only the address is passed on, not the pixels, so it is of use to a reader only while the
  // capture buffer stays in place.
  batch.set(h[ImageData], static_cast<void*>(image.data));
  batch.set(h[ImageSize], int32Of(static_cast<uint64_t>(image.size)));
  batch.set(h[ImagePixelPitch], static_cast<int32_t>(image.bytesPerPixel));
  batch.set(h[ImageChannelCount], static_cast<int32_t>(image.channelCount));
  batch.set(h[ImageChannelBitDepth], static_cast<int32_t>(image.channelBitDepth));
  batch.set(h[ImageLinePitch], static_cast<int32_t>(image.linePitch));
  batch.set(h[ImageBytesPerPixel], static_cast<int32_t>(image.bytesPerPixel));
  batch.set(h[ImageWidth], int32Of(image.width));
  // The total sizes equal the plain ones, as no offset or border is reported.
  batch.set(h[ImageWidthTotal], int32Of(image.width));
  batch.set(h[ImageHeight], int32Of(image.height));
  batch.set(h[ImageHeightTotal], int32Of(image.height));
  batch.set(h[ImageBayerMosaicParity], image.bayerParity);
  batch.set(h[ImageChannelDesc], std::string(channelDescription(image)));
  parts(batch, report);
}

void RequestEntryWriter::parts(PropertyBatch& batch, const FrameReport& report) const {
  // The smaller count wins: five reported parts against four lists write four, and PartCount says
  // 4. With fewer parts than lists, the remaining lists are not written, so PartCount is what
  // tells a reader which ones belong to this frame.
  const size_t count = std::min(report.parts.size(), partHandles_.size());
  batch.set(handles_[PartCount], static_cast<int32_t>(count));
  for (size_t i = 0; i < count; ++i) {
    const PartReport& part = report.parts[i];
    const auto& h = partHandles_[i];
    batch.set(h[PartData], static_cast<void*>(part.data));
    batch.set(h[PartDataSize], static_cast<int64_t>(part.size));
    batch.set(h[PartType], int32_t{part.type});
    batch.set(h[PartFormat], int64_t{part.format});
    batch.set(h[PartWidth], int32Of(part.width));
    batch.set(h[PartHeight], int32Of(part.height));
  }
}

}  // namespace zq
