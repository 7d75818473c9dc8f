// What a virtual camera writes into a capture buffer for one frame, and how
// its frames look for given settings. The virtual camera's own frames are
// one writer; the recorded-container camera is another.
#ifndef ZQ_DEVICE_MANAGER_VIRTUAL_FRAME_WRITER_H
#define ZQ_DEVICE_MANAGER_VIRTUAL_FRAME_WRITER_H

#include <cstdint>

#include "acquisition/CaptureBuffer.h"
#include "acquisition/FrameReport.h"
#include "gendc/GenDCWriter.h"

namespace zq {

// The camera features that shape frames.
struct CameraSettings {
  uint32_t width = 0;
  uint32_t height = 0;
  uint32_t pixelFormat = 0;  // PFNC
  bool genDCStreaming = false;
};

// Called by one thread at a time (the camera's); none is thread-safe.
class VirtualFrameWriter {
 public:
  virtual ~VirtualFrameWriter() = default;

  // Bytes one frame with these settings needs. Throws std::length_error for
  // a frame too large to describe, std::bad_alloc.
  virtual uint64_t payloadSize(const CameraSettings& settings) = 0;
  // What frames with these settings look like, without data. Throws like payloadSize.
  virtual FrameReport describe(const CameraSettings& settings) = 0;
  // Writes frame `stamp` into `buffer`, grown when the frame needs it, and
  // fills `report` as SourceFrame asks. Throws std::bad_alloc, std::length_error.
  virtual void write(CaptureBuffer& buffer, const CameraSettings& settings,
                     const gendc::FrameFields& stamp, FrameReport& report) = 0;
};

}  // namespace zq

#endif
