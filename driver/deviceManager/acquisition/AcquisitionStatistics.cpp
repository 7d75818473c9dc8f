#include "acquisition/AcquisitionStatistics.h"

#include <algorithm>
#include <limits>

#include "core/ComponentStore.h"

namespace zq {
namespace {

// Rates are measured over windows of this length.
constexpr std::chrono::milliseconds kRateWindow{250};
// Weight of the newest request in the average times.
constexpr double kNewestWeight = 0.1;

constexpr const char* kNames[] = {"FrameCount",        "ErrorCount",      "FramesPerSecond",
                                  "BandwidthConsumed", "CaptureTime_s",   "QueueTime_s",
                                  "ImageProcTime_s",   "LostImagesCount", "AbortedRequestsCount"};

double seconds(SteadyTime from, SteadyTime to) {
  return std::chrono::duration<double>(to - from).count();
}

void average(double& mean, double sample, int32_t samples) {
  mean = samples <= 1 ? sample : mean + kNewestWeight * (sample - mean);
}

}  // namespace

AcquisitionStatistics::AcquisitionStatistics(ZQHandle statisticsList) {
  for (size_t value = 0; value < ValueCount; ++value) {
    handles_[value] = ZQ_INVALID_HANDLE;
    ComponentStore::instance().find(statisticsList, kNames[value], 0, 1, &handles_[value]);
  }
}

void AcquisitionStatistics::delivered(PropertyBatch& batch, const RequestTiming& timing,
                                      uint64_t bytes, bool failed) {
  ++frames_;
  if (failed) ++errors_;
  average(captureTime_s_, seconds(timing.fillStarted, timing.done), frames_);
  average(queueTime_s_, seconds(timing.queued, timing.fillStarted), frames_);
  average(processingTime_s_, timing.processing_s, frames_);
  batch.set(handles_[FrameCount], frames_);
  batch.set(handles_[ErrorCount], errors_);
  batch.set(handles_[CaptureTime_s], captureTime_s_);
  batch.set(handles_[QueueTime_s], queueTime_s_);
  batch.set(handles_[ImageProcTime_s], processingTime_s_);

  // A window runs from one delivery to the first one a window length later.
  if (!windowOpen_) {
    windowOpen_ = true;
    windowStart_ = timing.done;
    return;
  }
  ++windowFrames_;
  windowBytes_ += bytes;
  if (timing.done - windowStart_ < kRateWindow) return;
  const double elapsed = seconds(windowStart_, timing.done);
  batch.set(handles_[FramesPerSecond], windowFrames_ / elapsed);
  batch.set(handles_[BandwidthConsumed], static_cast<double>(windowBytes_) / 1024.0 / elapsed);
  windowStart_ = timing.done;
  windowFrames_ = 0;
  windowBytes_ = 0;
}

// GCC 12 at -O3 takes the string alternative of the integer PropertyValue passed here for
// maybe uninitialised once PropertyBatch::set is inlined: a false positive.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
void AcquisitionStatistics::lost(PropertyBatch& batch, uint64_t frames) {
  lost_ = static_cast<int32_t>(
      std::min<uint64_t>(uint64_t(lost_) + frames, std::numeric_limits<int32_t>::max()));
  batch.set(handles_[LostImagesCount], lost_);
}

void AcquisitionStatistics::aborted(PropertyBatch& batch, int32_t requests) {
  aborted_ += requests;
  batch.set(handles_[AbortedRequestsCount], aborted_);
}
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

}  // namespace zq
