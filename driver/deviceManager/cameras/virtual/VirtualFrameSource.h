// The frame source of an open virtual camera: a thread that fills the lent
// buffers in turn as the camera would, at its frame rate (or as fast as
// buffers come), following the camera's features as they are written.
#ifndef ZQ_DEVICE_MANAGER_VIRTUAL_FRAME_SOURCE_H
#define ZQ_DEVICE_MANAGER_VIRTUAL_FRAME_SOURCE_H

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "acquisition/FrameSource.h"
#include "cameras/virtual/VirtualCameraSpec.h"
#include "cameras/virtual/VirtualFrameWriter.h"
#include "core/PropertyWatch.h"

namespace zq {

class VirtualFrameSource final : public FrameSource {
 public:
  using WriterFactory = std::function<std::unique_ptr<VirtualFrameWriter>()>;

  // Follows the camera features below `base` (the open device's setting),
  // whose image format starts as `image`; applies ZQ_VIRTUAL_FRAME_RATE and
  // starts the camera's thread. Throws std::system_error, std::bad_alloc.
  VirtualFrameSource(const WriterFactory& makeWriter, ImageFormat image, ZQHandle base);
  ~VirtualFrameSource() override;

  void attach(FrameSink& sink) override;
  uint64_t payloadSize() override;
  FrameReport requestLayout() override;
  ZQResult start() override;
  ZQResult stop() override;
  void lend(int32_t nr, CaptureBuffer& buffer) override;
  void reclaim() override;

 private:
  using Clock = std::chrono::steady_clock;

  struct Settings {
    CameraSettings camera;
    bool throttled = true;
    std::chrono::nanoseconds framePeriod{0};
    double exposureTime_us = 0.0;
    uint64_t payloadSize = 0;
  };

  struct Lent {
    int32_t nr;
    CaptureBuffer* buffer;
  };

  // The camera features the source follows.
  enum Watched : size_t {
    Width,
    Height,
    PixelFormat,
    GenDCStreamingMode,
    AcquisitionFrameRateEnable,
    AcquisitionFrameRate,
    ExposureTime,
    WatchedCount
  };

  void applyFrameRateDefault();
  Settings readSettings() const;
  void settingsChanged();
  void produce();
  // True when a lent buffer is to be filled now; otherwise waits (or tells
  // the sink of a frame sent without a buffer) and returns false.
  bool frameDue(std::unique_lock<std::mutex>& lock);
  void deliver(const Lent& lent, const Settings& settings, uint64_t frameId);

  const ImageFormat image_;
  const Clock::time_point origin_ = Clock::now();
  ZQHandle watched_[WatchedCount];
  ZQHandle payloadSize_ = ZQ_INVALID_HANDLE;
  ZQHandle genDCStatus_ = ZQ_INVALID_HANDLE;
  FrameSink* sink_ = nullptr;

  std::mutex settingsMutex_;                   // before mutex_
  std::unique_ptr<VirtualFrameWriter> sizer_;  // sizes and layouts, under settingsMutex_

  std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable fillEnded_;
  std::deque<Lent> lent_;
  Settings settings_;
  bool running_ = false;
  bool filling_ = false;
  bool shutdown_ = false;
  Clock::time_point nextFrame_;
  uint64_t frameId_ = 0;

  std::unique_ptr<VirtualFrameWriter> writer_;  // the camera's thread only
  SourceFrame frame_;                           // the camera's thread only
  PropertyWatch watch_;
  std::thread thread_;
};

}  // namespace zq

#endif
