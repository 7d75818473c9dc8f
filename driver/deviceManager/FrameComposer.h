// What a virtual camera sends for one request: a GenDC container or a plain
// image written into the request's buffer, and the description of it that
// the request's properties report.
#ifndef ZQ_DEVICE_MANAGER_FRAME_COMPOSER_H
#define ZQ_DEVICE_MANAGER_FRAME_COMPOSER_H

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "CaptureBuffer.h"
#include "FramePattern.h"
#include "GenDCWriter.h"
#include "zqDeviceManagerTestControl.h"

namespace zq {

// The camera and driver settings that shape frames.
struct CameraSettings {
  uint32_t width = 0;
  uint32_t height = 0;
  uint32_t pixelFormat = 0;  // PFNC
  bool genDCStreaming = false;
  bool genDCParser = true;
};

// The request's "Image" values.
struct ImageReport {
  int32_t pixelFormat = 0;  // driver value
  uint8_t* data = nullptr;
  int64_t size = 0;
  uint32_t width = 0;
  uint32_t height = 0;
  uint32_t linePitch = 0;
  uint32_t bytesPerPixel = 1;
  uint32_t channelCount = 1;
  uint32_t channelBitDepth = 8;
  int32_t bayerParity = 0;
};

// One entry of the request's "BufferParts".
struct PartReport {
  uint8_t* data = nullptr;
  uint64_t size = 0;
  uint16_t type = 0;    // GenDC part header type
  uint32_t format = 0;  // PFNC
  uint32_t width = 0;
  uint32_t height = 0;
};

struct FrameReport {
  int32_t result = 0;       // RequestResult
  int32_t payloadType = 0;  // PayloadType
  int64_t filled = 0;       // BufferSizeFilled
  ImageReport image;
  std::vector<PartReport> parts;
  double imageAverage = 0.0;
  bool parsed = false;  // the driver took a container apart
  std::chrono::nanoseconds parseTime{0};
};

class FrameComposer {
 public:
  // Frames as `device` sends them. Throws std::bad_alloc.
  explicit FrameComposer(const zqtest::DeviceDescription& device);
  ~FrameComposer();

  // Bytes one frame with these settings needs. Throws std::length_error for
  // a container too large to describe, std::bad_alloc. Not thread-safe.
  uint64_t payloadSize(const CameraSettings& settings);

  // What frames with these settings look like, without data (for the
  // request layout). Throws like payloadSize. Not thread-safe.
  FrameReport describe(const CameraSettings& settings);

  // Writes frame `stamp` into `buffer` (made to hold at least `payloadSize`
  // bytes at `alignment`, more when the frame needs it) as `shape` asks, and
  // describes it. Throws std::bad_alloc, std::length_error. Not thread-safe:
  // one producer composes.
  FrameReport compose(CaptureBuffer& buffer, uint64_t payloadSize, uint32_t alignment,
                      const CameraSettings& settings, const gendc::FrameFields& stamp,
                      const std::optional<zqtest::FrameShape>& shape);

 private:
  struct Format;

  const Format& format(const CameraSettings& settings);
  FrameReport plainImage(uint8_t* data, const Format& format, uint64_t frame) const;
  FrameReport container(uint8_t* data, uint64_t filled, bool parse) const;
  uint64_t largestRecorded() const;
  FrameReport describeRecorded(bool parse) const;
  FrameReport nextRecorded(CaptureBuffer& buffer, uint64_t payloadSize, uint32_t alignment,
                           bool parse);
  void fillParts(uint8_t* data, const Format& format, uint64_t frame) const;

  std::vector<zqtest::GenDCComponentDescription> components_;
  std::unique_ptr<Format> format_;
  // A recorded device's containers (else null) and the one it sends next.
  std::shared_ptr<const std::vector<std::vector<uint8_t>>> recorded_;
  size_t nextRecorded_ = 0;
};

}  // namespace zq

#endif
