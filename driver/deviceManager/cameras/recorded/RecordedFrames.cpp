/*
 * Replays containers held in memory: payloadSize gives room for the largest, describe parses the
 * first, and write copies them out in turn. The container set is shared and const, so the position
 * next_ is the only member that changes between frames.
 */
#include "cameras/recorded/RecordedFrames.h"

#include <algorithm>

#include "acquisition/ContainerParse.h"
#include "acquisition/RequestValues.h"

namespace zq {

RecordedFrames::RecordedFrames(std::shared_ptr<const RecordedContainers> containers)
    : containers_(std::move(containers)) {}

uint64_t RecordedFrames::payloadSize(const CameraSettings&) {
  uint64_t largest = 0;
  for (const std::vector<uint8_t>& container : *containers_) {
    largest = std::max<uint64_t>(largest, container.size());
  }
  return largest;
}

FrameReport RecordedFrames::describe(const CameraSettings&) {
  static const std::vector<uint8_t> none;
  const std::vector<uint8_t>& first = containers_->empty() ? none : containers_->front();
  FrameReport report;
  // Only read: the addresses it records are cleared below.
  describeContainer(report, const_cast<uint8_t*>(first.data()), first.size(), false);
  report.image.data = nullptr;
  for (PartReport& part : report.parts) part.data = nullptr;
  return report;
}

void RecordedFrames::write(CaptureBuffer& buffer, const CameraSettings&, const gendc::FrameFields&,
                           FrameReport& report) {
  report.payloadType = PayloadGenDC;
  if (containers_->empty()) return;
  const std::vector<uint8_t>& container = (*containers_)[next_];
  // Wraps to the start: with three containers next_ runs 0, 1, 2, 0. The empty check above keeps
  // the modulo from dividing by zero.
  next_ = (next_ + 1) % containers_->size();
  buffer.reserve(container.size());
  std::copy(container.begin(), container.end(), buffer.data());
  // The length of this container, which may be below payloadSize.
  report.filled = static_cast<int64_t>(container.size());
}

}  // namespace zq
