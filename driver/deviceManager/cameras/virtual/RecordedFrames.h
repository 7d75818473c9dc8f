// The frames of the recorded-container camera: the recorded containers in
// turn, whatever the camera's settings say.
#ifndef ZQ_DEVICE_MANAGER_RECORDED_FRAMES_H
#define ZQ_DEVICE_MANAGER_RECORDED_FRAMES_H

#include <functional>
#include <memory>
#include <vector>

#include "cameras/virtual/RecordedContainers.h"
#include "cameras/virtual/VirtualFrameWriter.h"

namespace zq {

class RecordedFrames final : public VirtualFrameWriter {
 public:
  // Puts the next frame into the memory `reserve(length)` returns; its length.
  using Next = std::function<uint64_t(const std::function<uint8_t*(uint64_t length)>& reserve)>;

  // `layout`: the first container's description; `largest`: the largest
  // container's length.
  RecordedFrames(uint64_t largest, std::shared_ptr<const FrameReport> layout, Next next);

  // The largest container.
  uint64_t payloadSize(const CameraSettings& settings) override;
  // The first container stands for all; its values point nowhere.
  FrameReport describe(const CameraSettings& settings) override;
  void write(CaptureBuffer& buffer, const CameraSettings& settings, const gendc::FrameFields& stamp,
             FrameReport& report) override;

 private:
  const uint64_t largest_;
  const std::shared_ptr<const FrameReport> layout_;
  const Next next_;
};

// The description of `container` that stands for every recorded frame.
FrameReport recordedLayout(const std::vector<uint8_t>& container);

// The frames of recorded files, each read from its file into the request's
// buffer when its turn comes; `skipped` is told of what cannot be sent then
// (see RecordedReader). When nothing can be read the request fails.
std::unique_ptr<RecordedFrames> recordedFramesFromFiles(
    std::shared_ptr<const RecordedContainers> containers, std::shared_ptr<const FrameReport> layout,
    LeftOutFile skipped);

// Frames held in memory, as tests hand them over (at least one).
std::unique_ptr<RecordedFrames> heldRecordedFrames(
    std::shared_ptr<const std::vector<std::vector<uint8_t>>> frames);

}  // namespace zq

#endif
