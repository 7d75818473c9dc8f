// Frame shapes and camera stalls that tests order through the test-control
// interface. The test build wraps the virtual cameras so that their frame
// sources can be shaped: the wrapper passes frames through unchanged until a
// test queues shapes for the device or stalls its camera. Real cameras and
// every camera of a release driver are not wrapped.
#ifndef ZQ_DEVICE_MANAGER_SHAPING_SOURCE_H
#define ZQ_DEVICE_MANAGER_SHAPING_SOURCE_H

#include <atomic>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>

#include "acquisition/FrameSource.h"
#include "device/Camera.h"
#include "zqDeviceManagerTestControl.h"

namespace zq {

// `camera` with a frame source that test control can shape.
std::unique_ptr<Camera> shapeable(std::unique_ptr<Camera> camera);

class FrameShaping;

class ShapingSource final : public FrameSource, private FrameSink {
 public:
  ShapingSource(std::unique_ptr<FrameSource> inner, ZQHandle device);
  ~ShapingSource() override;

  void attach(FrameSink& sink) override;
  uint64_t payloadSize() override { return inner_->payloadSize(); }
  FrameReport requestLayout() override { return inner_->requestLayout(); }
  ZQResult present() override { return inner_->present(); }
  ZQResult start() override { return inner_->start(); }
  ZQResult stop() override { return inner_->stop(); }
  void lend(int32_t nr, CaptureBuffer& buffer) override;
  void reclaim() override;

  // Test control stalls or resumes the camera; under the gate's lock.
  void applyStall(bool stalled);

  // Serialises lending, reclaiming and stalls; outlives the source for a
  // stall racing with its end.
  struct Gate {
    std::mutex mutex;
    ShapingSource* source = nullptr;
  };

 private:
  struct Lent {
    int32_t nr;
    CaptureBuffer* buffer;
  };

  void frameFilling(int32_t nr) override { sink_->frameFilling(nr); }
  void frameDone(int32_t nr, SourceFrame& frame) override;
  void frameMissed(uint64_t frames) override;
  void layoutChanged() override { sink_->layoutChanged(); }

  const std::unique_ptr<FrameSource> inner_;
  const ZQHandle device_;
  const std::shared_ptr<FrameShaping> shaping_;
  const std::shared_ptr<Gate> gate_;
  FrameSink* sink_ = nullptr;
  std::atomic<bool> stalled_{false};
  std::deque<Lent> held_;  // lent while stalled; under the gate's lock

  std::mutex mutex_;
  std::deque<Lent> withInner_;  // lent to the inner source, in order
};

}  // namespace zq

#endif
