// The live values of a device's "Statistics" list: counts, frame rate,
// bandwidth and the average times of the requests it delivered.
#ifndef ZQ_DEVICE_MANAGER_ACQUISITION_STATISTICS_H
#define ZQ_DEVICE_MANAGER_ACQUISITION_STATISTICS_H

#include <chrono>
#include <cstdint>

#include "core/PropertyBatch.h"
#include "zqDeviceManager.h"

namespace zq {

using SteadyTime = std::chrono::steady_clock::time_point;

// When one request went through the camera.
struct RequestTiming {
  SteadyTime queued;
  SteadyTime fillStarted;
  SteadyTime done;
  double processing_s = 0.0;  // the driver's own parsing
};

class AcquisitionStatistics {
 public:
  // Binds the values of the statistics list (missing ones are skipped).
  // Throws std::bad_alloc only.
  explicit AcquisitionStatistics(ZQHandle statisticsList);

  // Each collects the changed values into `batch`. The owner serialises the
  // calls (the producer, or anyone under the owner's lock).
  void delivered(PropertyBatch& batch, const RequestTiming& timing, uint64_t bytes, bool failed);
  void lost(PropertyBatch& batch, uint64_t frames);
  void aborted(PropertyBatch& batch, int32_t requests);

 private:
  enum Value : size_t {
    FrameCount,
    ErrorCount,
    FramesPerSecond,
    BandwidthConsumed,
    CaptureTime_s,
    QueueTime_s,
    ImageProcTime_s,
    LostImagesCount,
    AbortedRequestsCount,
    ValueCount
  };

  ZQHandle handles_[ValueCount];
  int32_t frames_ = 0;
  int32_t errors_ = 0;
  int32_t lost_ = 0;
  int32_t aborted_ = 0;
  double captureTime_s_ = 0.0;
  double queueTime_s_ = 0.0;
  double processingTime_s_ = 0.0;
  bool windowOpen_ = false;
  SteadyTime windowStart_{};
  int32_t windowFrames_ = 0;
  uint64_t windowBytes_ = 0;
};

}  // namespace zq

#endif
