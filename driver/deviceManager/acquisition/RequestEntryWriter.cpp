/*
 * Turns the report of one finished frame into property writes for one request entry. The
 * constructor resolves the handles of the entry's fields and buffer parts once; frame() then
 * collects values into the caller's batch and lets parts() add those of the buffer parts. Both go
 * through put(), which remembers the value last collected for a field and passes on only a change,
 * so the caller has to flush the batch for that memory to match the store. state() works without
 * this memory and collects its value at each call.
 */
#include "acquisition/RequestEntryWriter.h"

#include <algorithm>
#include <iterator>
#include <limits>
#include <string>

#include "acquisition/RequestEntry.h"
#include "core/ComponentStore.h"
#include "gendc/PixelFormat.h"

namespace zq {
namespace {

constexpr int32_t kPathSearch = 12;

// The search's return code is dropped: the handle alone tells the outcome, and the constructor
// tests it to find the end of the part lists.
ZQHandle find(ZQHandle base, const std::string& path) {
  ZQHandle found = ZQ_INVALID_HANDLE;
  ComponentStore::instance().find(base, path.c_str(), kPathSearch, 0, &found);
  return found;
}

// Saturates instead of wrapping: 3,000,000,000 becomes 2,147,483,647, where a plain cast would
// give a negative number.
int32_t int32Of(uint64_t value) {
  return static_cast<int32_t>(std::min<uint64_t>(value, std::numeric_limits<int32_t>::max()));
}

// The largest value of a channel, saturated at the field's own largest: a float channel's range
// and that of a 64-bit integer channel pass it. 0 while the channels' depth is not known.
int64_t dynamicRangeMax(const ImageReport& image) {
  // 63, as the sign bit does not count, so the shift below goes up to 62 at most and cannot
  // overflow.
  constexpr uint32_t kFieldBits = std::numeric_limits<int64_t>::digits;
  if (image.floatingPoint || image.channelBitDepth >= kFieldBits) {
    return std::numeric_limits<int64_t>::max();
  }
  // 12 bits give 4096 - 1 = 4095, and a depth of 0 gives 1 - 1 = 0.
  return (int64_t{1} << image.channelBitDepth) - 1;
}

const char* channelDescription(const ImageReport& image) {
  if (image.pixelFormat == kRawPixelFormat) return "";
  return image.channelCount == 3 ? "R,G,B" : "Mono";
}

}  // namespace

RequestEntryWriter::RequestEntryWriter(ZQHandle entry) {
  // The enumerators double as indices into handles_ and held_. A field that is not found keeps its
  // place with an invalid handle, so the others do not shift.
  for (size_t field = 0; field < handles_.size(); ++field) {
    handles_[field] = find(entry, entryFieldPath(static_cast<EntryField>(field)));
  }
  // Parts are probed by number until one is missing, so a gap ends the list: of parts 0, 1 and 3
  // only the first two are taken.
  for (int32_t part = 0;; ++part) {
    const ZQHandle list = find(entry, "BufferParts/" + bufferPartName(part));
    if (list == ZQ_INVALID_HANDLE) break;
    // partHandles_ and heldParts_ grow together, because parts() uses one index for both.
    auto& handles = partHandles_.emplace_back();
    heldParts_.emplace_back();
    for (const PartProperty& property : partProperties()) {
      handles[static_cast<size_t>(property.field)] = find(list, property.feature.name);
    }
  }
}

// GCC 12 at -O3 takes the string alternative of the integer PropertyValue passed here for
// maybe uninitialised once PropertyBatch::set is inlined: a false positive.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
// Reads handles_ and nothing that frame() changes, so callers may use it with different batches
// under different locks.
void RequestEntryWriter::state(PropertyBatch& batch, int32_t state) const {
  batch.set(handles_[static_cast<size_t>(EntryField::State)], state);
}
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

void RequestEntryWriter::put(PropertyBatch& batch, ZQHandle property, Held& held,
                             PropertyValue value) {
  // An empty optional equals no value, so the first value of a field goes out even when it is 0.
  // The type counts too: an int32_t 0 differs from an int64_t 0.
  if (held == value) return;
  // The batch gets the value before the move empties it. If this throws, held is unchanged and the
  // next frame tries again.
  batch.set(property, value);
  held = std::move(value);
}

void RequestEntryWriter::frame(PropertyBatch& batch, const FrameReport& report,
                               const FrameInfo& info) {
  const auto set = [&](EntryField field, PropertyValue value) {
    const auto at = static_cast<size_t>(field);
    put(batch, handles_[at], held_[at], std::move(value));
  };
  const ImageReport& image = report.image;
  // The fraction is cut off, here and for the exposure time: 1,999 ns give 1 us.
  const auto timestamp_us = static_cast<int64_t>(info.timestampNs / 1000);
  const auto exposure_us = static_cast<int32_t>(info.exposureTime_us);
  set(EntryField::Result, report.result);
  set(EntryField::BufferSizeFilled, report.filled);
  set(EntryField::PayloadType, report.payloadType);
  set(EntryField::FrameID, static_cast<int64_t>(info.frameId));
  set(EntryField::FrameNr, static_cast<int64_t>(info.frameNr));
  // The exposure ends when the camera stamps the frame; the field wraps like a camera's.
  set(EntryField::ExposeStart_us, static_cast<int32_t>((timestamp_us - exposure_us) & 0x7FFFFFFF));
  set(EntryField::ExposeTime_us, exposure_us);
  set(EntryField::TransferDelay_us, int32_t{0});
  set(EntryField::Gain_dB, info.gain_dB);
  set(EntryField::TimeStamp_us, timestamp_us);
  set(EntryField::ImageAverage, report.imageAverage);
  set(EntryField::MissingData_pc, 0.0);

  set(EntryField::ChunkOffsetX, int64_t{0});
  set(EntryField::ChunkOffsetY, int64_t{0});
  set(EntryField::ChunkWidth, int64_t{image.width});
  set(EntryField::ChunkHeight, int64_t{image.height});
  set(EntryField::ChunkPixelFormat,
      int64_t{report.parts.empty() ? 0 : report.parts.front().format});
  set(EntryField::ChunkDynamicRangeMin, int64_t{0});
  set(EntryField::ChunkDynamicRangeMax, dynamicRangeMax(image));
  set(EntryField::ChunkExposureTime, info.exposureTime_us);
  set(EntryField::ChunkTimestamp, static_cast<int64_t>(info.timestampNs));
  set(EntryField::ChunkzqCustomIdentifier, static_cast<int64_t>(info.frameId));
  set(EntryField::ChunkGainAll, info.gain_dB);
  set(EntryField::ChunkGainRed, info.gain_dB);
  set(EntryField::ChunkCounter, static_cast<int64_t>(info.frameId));
  set(EntryField::ChunkTimer, static_cast<double>(timestamp_us));
  set(EntryField::GenDCParserUsed, int32_t{info.parserUsed ? 1 : 0});
  set(EntryField::ProcessingTime_us, int32Of(info.processingTime_us));

  set(EntryField::ImagePixelFormat, image.pixelFormat);
  set(EntryField::ImageData, static_cast<void*>(image.data));
  set(EntryField::ImageSize, int32Of(static_cast<uint64_t>(image.size)));
  set(EntryField::ImagePixelPitch, static_cast<int32_t>(image.bytesPerPixel));
  set(EntryField::ImageChannelCount, static_cast<int32_t>(image.channelCount));
  set(EntryField::ImageChannelBitDepth, static_cast<int32_t>(image.channelBitDepth));
  set(EntryField::ImageLinePitch, static_cast<int32_t>(image.linePitch));
  set(EntryField::ImageBytesPerPixel, static_cast<int32_t>(image.bytesPerPixel));
  set(EntryField::ImageWidth, int32Of(image.width));
  set(EntryField::ImageWidthTotal, int32Of(image.width));
  set(EntryField::ImageHeight, int32Of(image.height));
  set(EntryField::ImageHeightTotal, int32Of(image.height));
  set(EntryField::ImageBayerMosaicParity, image.bayerParity);
  set(EntryField::ImageChannelDesc, std::string(channelDescription(image)));
  parts(batch, report);
}

void RequestEntryWriter::parts(PropertyBatch& batch, const FrameReport& report) {
  // A frame may have more parts than the entry has lists; the surplus is dropped, so 5 parts and 4
  // lists give a PartCount of 4.
  const size_t count = std::min(report.parts.size(), partHandles_.size());
  const auto partCount = static_cast<size_t>(EntryField::PartCount);
  put(batch, handles_[partCount], held_[partCount], static_cast<int32_t>(count));
  // Lists from count on keep the values of an earlier frame, so a reader has to go by PartCount.
  for (size_t i = 0; i < count; ++i) {
    const PartReport& part = report.parts[i];
    const auto set = [&](PartField field, PropertyValue value) {
      const auto at = static_cast<size_t>(field);
      put(batch, partHandles_[i][at], heldParts_[i][at], std::move(value));
    };
    set(PartField::Data, static_cast<void*>(part.data));
    set(PartField::DataSize, static_cast<int64_t>(part.size));
    set(PartField::PartType, int32_t{part.type});
    set(PartField::Format, int64_t{part.format});
    set(PartField::Width, int32Of(part.width));
    set(PartField::Height, int32Of(part.height));
  }
}

}  // namespace zq
