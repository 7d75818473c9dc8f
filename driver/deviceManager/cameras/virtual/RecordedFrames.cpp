#include "cameras/virtual/RecordedFrames.h"

#include <algorithm>

#include "acquisition/ContainerParse.h"
#include "acquisition/RequestValues.h"

namespace zq {

RecordedFrames::RecordedFrames(uint64_t largest, std::shared_ptr<const FrameReport> layout,
                               Next next)
    : largest_(largest), layout_(std::move(layout)), next_(std::move(next)) {}

uint64_t RecordedFrames::payloadSize(const CameraSettings&) { return largest_; }

FrameReport RecordedFrames::describe(const CameraSettings&) { return *layout_; }

void RecordedFrames::write(CaptureBuffer& buffer, const CameraSettings&, const gendc::FrameFields&,
                           FrameReport& report) {
  report.payloadType = PayloadGenDC;
  report.filled = static_cast<int64_t>(next_([&buffer](uint64_t length) {
    buffer.reserve(length);
    return buffer.data();
  }));
}

FrameReport recordedLayout(const std::vector<uint8_t>& container) {
  FrameReport report;
  // Only read: the addresses it records are cleared below.
  describeContainer(report, const_cast<uint8_t*>(container.data()), container.size(), false);
  report.image.data = nullptr;
  for (PartReport& part : report.parts) part.data = nullptr;
  return report;
}

std::unique_ptr<RecordedFrames> recordedFramesFromFiles(
    std::shared_ptr<const RecordedContainers> containers, std::shared_ptr<const FrameReport> layout,
    LeftOutFile skipped) {
  const uint64_t largest = containers->largest;
  auto reader = std::make_shared<RecordedReader>(std::move(containers), std::move(skipped));
  return std::make_unique<RecordedFrames>(
      largest, std::move(layout), [reader](const auto& reserve) { return reader->next(reserve); });
}

std::unique_ptr<RecordedFrames> heldRecordedFrames(
    std::shared_ptr<const std::vector<std::vector<uint8_t>>> frames) {
  uint64_t largest = 0;
  for (const std::vector<uint8_t>& frame : *frames) largest = std::max(largest, frame.size());
  auto layout = std::make_shared<const FrameReport>(recordedLayout(frames->front()));
  return std::make_unique<RecordedFrames>(
      largest, std::move(layout), [frames, next = size_t{0}](const auto& reserve) mutable {
        const std::vector<uint8_t>& frame = (*frames)[next];
        next = (next + 1) % frames->size();
        std::copy(frame.begin(), frame.end(), reserve(frame.size()));
        return static_cast<uint64_t>(frame.size());
      });
}

}  // namespace zq
