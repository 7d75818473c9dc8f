// The frames of the recorded-container camera: the recorded containers in
// turn, whatever the camera's settings say.
#ifndef ZQ_DEVICE_MANAGER_RECORDED_FRAMES_H
#define ZQ_DEVICE_MANAGER_RECORDED_FRAMES_H

#include <memory>

#include "cameras/recorded/RecordedContainers.h"
#include "cameras/virtual/VirtualFrameWriter.h"

namespace zq {

class RecordedFrames final : public VirtualFrameWriter {
 public:
  explicit RecordedFrames(std::shared_ptr<const RecordedContainers> containers);

  // The largest container.
  uint64_t payloadSize(const CameraSettings& settings) override;
  // The first container stands for all; its values point nowhere.
  FrameReport describe(const CameraSettings& settings) override;
  void write(CaptureBuffer& buffer, const CameraSettings& settings, const gendc::FrameFields& stamp,
             FrameReport& report) override;

 private:
  const std::shared_ptr<const RecordedContainers> containers_;
  size_t next_ = 0;
};

}  // namespace zq

#endif
