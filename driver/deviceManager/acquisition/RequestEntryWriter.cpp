#include "acquisition/RequestEntryWriter.h"

#include <algorithm>
#include <iterator>
#include <limits>
#include <string>

#include "core/ComponentStore.h"
#include "core/PixelFormat.h"
#include "acquisition/RequestEntry.h"

namespace zq {
namespace {

constexpr int32_t kPathSearch = 12;

ZQHandle find(ZQHandle base, const std::string& path) {
  ZQHandle found = ZQ_INVALID_HANDLE;
  ComponentStore::instance().find(base, path.c_str(), kPathSearch, 0, &found);
  return found;
}

int32_t int32Of(uint64_t value) {
  return static_cast<int32_t>(std::min<uint64_t>(value, std::numeric_limits<int32_t>::max()));
}

const char* channelDescription(const ImageReport& image) {
  if (image.pixelFormat == kRawPixelFormat) return "";
  return image.channelCount == 3 ? "R,G,B" : "Mono";
}

// Handles indexed by field.
struct Handles {
  const std::array<ZQHandle, static_cast<size_t>(EntryField::Count)>& all;
  ZQHandle operator[](EntryField field) const { return all[static_cast<size_t>(field)]; }
};
struct PartHandles {
  const std::array<ZQHandle, static_cast<size_t>(PartField::Count)>& all;
  ZQHandle operator[](PartField field) const { return all[static_cast<size_t>(field)]; }
};

}  // namespace

RequestEntryWriter::RequestEntryWriter(ZQHandle entry) {
  for (size_t field = 0; field < handles_.size(); ++field) {
    handles_[field] = find(entry, entryFieldPath(static_cast<EntryField>(field)));
  }
  for (int32_t part = 0;; ++part) {
    const ZQHandle list = find(entry, "BufferParts/" + bufferPartName(part));
    if (list == ZQ_INVALID_HANDLE) break;
    auto& handles = partHandles_.emplace_back();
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
void RequestEntryWriter::state(PropertyBatch& batch, int32_t state) const {
  batch.set(handles_[static_cast<size_t>(EntryField::State)], state);
}
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

void RequestEntryWriter::frame(PropertyBatch& batch, const FrameReport& report,
                               const FrameInfo& info) const {
  const Handles h{handles_};
  const ImageReport& image = report.image;
  const auto timestamp_us = static_cast<int64_t>(info.timestampNs / 1000);
  const auto exposure_us = static_cast<int32_t>(info.exposureTime_us);
  batch.set(h[EntryField::Result], report.result);
  batch.set(h[EntryField::BufferSizeFilled], report.filled);
  batch.set(h[EntryField::PayloadType], report.payloadType);
  batch.set(h[EntryField::FrameID], static_cast<int64_t>(info.frameId));
  batch.set(h[EntryField::FrameNr], static_cast<int64_t>(info.frameNr));
  // The exposure ends when the camera stamps the frame; the field wraps like a camera's.
  batch.set(h[EntryField::ExposeStart_us], static_cast<int32_t>((timestamp_us - exposure_us) & 0x7FFFFFFF));
  batch.set(h[EntryField::ExposeTime_us], exposure_us);
  batch.set(h[EntryField::TransferDelay_us], int32_t{0});
  batch.set(h[EntryField::Gain_dB], info.gain_dB);
  batch.set(h[EntryField::TimeStamp_us], timestamp_us);
  batch.set(h[EntryField::ImageAverage], report.imageAverage);
  batch.set(h[EntryField::MissingData_pc], 0.0);

  batch.set(h[EntryField::ChunkOffsetX], int64_t{0});
  batch.set(h[EntryField::ChunkOffsetY], int64_t{0});
  batch.set(h[EntryField::ChunkWidth], int64_t{image.width});
  batch.set(h[EntryField::ChunkHeight], int64_t{image.height});
  batch.set(h[EntryField::ChunkPixelFormat], int64_t{report.parts.empty() ? 0 : report.parts.front().format});
  batch.set(h[EntryField::ChunkDynamicRangeMin], int64_t{0});
  batch.set(h[EntryField::ChunkDynamicRangeMax], (int64_t{1} << image.channelBitDepth) - 1);
  batch.set(h[EntryField::ChunkExposureTime], info.exposureTime_us);
  batch.set(h[EntryField::ChunkTimestamp], static_cast<int64_t>(info.timestampNs));
  batch.set(h[EntryField::ChunkzqCustomIdentifier], static_cast<int64_t>(info.frameId));
  batch.set(h[EntryField::ChunkGainAll], info.gain_dB);
  batch.set(h[EntryField::ChunkGainRed], info.gain_dB);
  batch.set(h[EntryField::ChunkCounter], static_cast<int64_t>(info.frameId));
  batch.set(h[EntryField::ChunkTimer], static_cast<double>(timestamp_us));
  batch.set(h[EntryField::GenDCParserUsed], int32_t{info.parserUsed ? 1 : 0});
  batch.set(h[EntryField::ProcessingTime_us], int32Of(info.processingTime_us));

  batch.set(h[EntryField::ImagePixelFormat], image.pixelFormat);
  batch.set(h[EntryField::ImageData], static_cast<void*>(image.data));
  batch.set(h[EntryField::ImageSize], int32Of(static_cast<uint64_t>(image.size)));
  batch.set(h[EntryField::ImagePixelPitch], static_cast<int32_t>(image.bytesPerPixel));
  batch.set(h[EntryField::ImageChannelCount], static_cast<int32_t>(image.channelCount));
  batch.set(h[EntryField::ImageChannelBitDepth], static_cast<int32_t>(image.channelBitDepth));
  batch.set(h[EntryField::ImageLinePitch], static_cast<int32_t>(image.linePitch));
  batch.set(h[EntryField::ImageBytesPerPixel], static_cast<int32_t>(image.bytesPerPixel));
  batch.set(h[EntryField::ImageWidth], int32Of(image.width));
  batch.set(h[EntryField::ImageWidthTotal], int32Of(image.width));
  batch.set(h[EntryField::ImageHeight], int32Of(image.height));
  batch.set(h[EntryField::ImageHeightTotal], int32Of(image.height));
  batch.set(h[EntryField::ImageBayerMosaicParity], image.bayerParity);
  batch.set(h[EntryField::ImageChannelDesc], std::string(channelDescription(image)));
  parts(batch, report);
}

void RequestEntryWriter::parts(PropertyBatch& batch, const FrameReport& report) const {
  const size_t count = std::min(report.parts.size(), partHandles_.size());
  batch.set(handles_[static_cast<size_t>(EntryField::PartCount)], static_cast<int32_t>(count));
  for (size_t i = 0; i < count; ++i) {
    const PartReport& part = report.parts[i];
    const PartHandles h{partHandles_[i]};
    batch.set(h[PartField::Data], static_cast<void*>(part.data));
    batch.set(h[PartField::DataSize], static_cast<int64_t>(part.size));
    batch.set(h[PartField::PartType], int32_t{part.type});
    batch.set(h[PartField::Format], int64_t{part.format});
    batch.set(h[PartField::Width], int32Of(part.width));
    batch.set(h[PartField::Height], int32Of(part.height));
  }
}

}  // namespace zq
