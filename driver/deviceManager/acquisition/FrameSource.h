// What a camera provides to the request queue of an open device: payload
// size and request layout, start and stop, and frames written into the
// capture buffers the queue lends it.
//
// The queue lends a buffer for every queued request. A source may hold
// several at once and complete them on a thread of its own, as a network
// camera's stream does, or fill one at a time as frames fall due, as the
// virtual camera does. Every lent buffer comes back exactly once: through
// FrameSink::frameDone, or unfilled when the queue reclaims it.
#ifndef ZQ_DEVICE_MANAGER_FRAME_SOURCE_H
#define ZQ_DEVICE_MANAGER_FRAME_SOURCE_H

#include <chrono>
#include <cstdint>

#include "acquisition/CaptureBuffer.h"
#include "acquisition/FrameReport.h"
#include "zqDeviceManager.h"

namespace zq {

// What the camera says of one frame besides the buffer's contents.
struct SourceFrame {
  // Result, payload type and BufferSizeFilled always. Images: the image and
  // its one part. GenDC payloads: nothing more; the queue reads the parts.
  FrameReport report;
  uint64_t frameId = 0;
  uint64_t timestampNs = 0;
  double exposureTime_us = 0.0;
  std::chrono::steady_clock::time_point fillStarted;
};

// The request queue's side. The source calls it from its own threads, one
// call at a time, holding none of its own locks.
class FrameSink {
 public:
  // The camera started writing into the buffer of request `nr` (optional).
  virtual void frameFilling(int32_t nr) = 0;
  // The buffer of request `nr` holds a frame (or the failure in its result);
  // it belongs to the queue again. The sink may change `frame` (its parts).
  virtual void frameDone(int32_t nr, SourceFrame& frame) = 0;
  // The camera sent `frames` frames (at least one) that no buffer received:
  // none was lent, or they were lost on the way.
  virtual void frameMissed(uint64_t frames) = 0;
  // Payload size or request layout changed; also from threads writing the
  // camera's features.
  virtual void layoutChanged() = 0;

 protected:
  ~FrameSink() = default;
};

class FrameSource {
 public:
  // Ends every thread of the source; the queue has reclaimed its buffers.
  virtual ~FrameSource() = default;

  // Before any other call; the sink outlives the source.
  virtual void attach(FrameSink& sink) = 0;
  // Bytes a buffer needs for the next frame. Any thread.
  virtual uint64_t payloadSize() = 0;
  // What frames look like now, without data: a GenDC layout lists its
  // parts. Throws std::bad_alloc only. Any thread.
  virtual FrameReport requestLayout() = 0;
  // 0 while the camera can take buffers. Once it is gone for good, an error
  // code with the last error set: the queue then refuses new requests, and
  // the buffers lent before still come back once each. Takes no lock of the
  // source's frame path. Under the queue's control lock.
  virtual ZQResult present() { return ZQ_OK; }
  // Streaming on or off; 0 or an error code with the last error set.
  virtual ZQResult start() = 0;
  virtual ZQResult stop() = 0;
  // The source owns the buffer of request `nr` until it hands it back. It
  // may grow the buffer (CaptureBuffer::reserve) before writing.
  virtual void lend(int32_t nr, CaptureBuffer& buffer) = 0;
  // Returns once the source holds no lent buffer and no frameDone of its is
  // running; buffers not completed by then come back unfilled.
  virtual void reclaim() = 0;
};

}  // namespace zq

#endif
