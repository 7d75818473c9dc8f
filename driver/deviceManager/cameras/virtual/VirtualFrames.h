// The virtual camera's own frames: a GenDC container of its components, each
// image and 1D part a moving test pattern, or a plain image of the pattern
// while GenDC streaming is off.
#ifndef ZQ_DEVICE_MANAGER_VIRTUAL_FRAMES_H
#define ZQ_DEVICE_MANAGER_VIRTUAL_FRAMES_H

#include <memory>
#include <optional>
#include <vector>

#include "cameras/virtual/FramePattern.h"
#include "cameras/virtual/VirtualCameraSpec.h"
#include "cameras/virtual/VirtualFrameWriter.h"

namespace zq {

class VirtualFrames final : public VirtualFrameWriter {
 public:
  explicit VirtualFrames(std::vector<VirtualComponent> components);
  ~VirtualFrames() override;

  uint64_t payloadSize(const CameraSettings& settings) override;
  FrameReport describe(const CameraSettings& settings) override;
  void write(CaptureBuffer& buffer, const CameraSettings& settings, const gendc::FrameFields& stamp,
             FrameReport& report) override;

 private:
  struct Format;

  const Format& format(const CameraSettings& settings);
  void plainImage(uint8_t* data, const Format& format, uint64_t frame, FrameReport& report) const;
  void fillParts(uint8_t* data, const Format& format, uint64_t frame) const;

  const std::vector<VirtualComponent> components_;
  std::unique_ptr<Format> format_;
};

}  // namespace zq

#endif
