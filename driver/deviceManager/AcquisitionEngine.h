// The acquisition of one open virtual camera: the request cycle behind the
// request operations, a producer thread that fills queued requests as the
// camera would (at its frame rate, or as fast as requests come), the frame
// values of the request entries and the live statistics.
#ifndef ZQ_DEVICE_MANAGER_ACQUISITION_ENGINE_H
#define ZQ_DEVICE_MANAGER_ACQUISITION_ENGINE_H

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "AcquisitionStatistics.h"
#include "CaptureBuffer.h"
#include "DeviceAcquisition.h"
#include "FrameComposer.h"
#include "FrameShaping.h"
#include "PropertyBatch.h"
#include "RequestCycle.h"
#include "RequestEntryWriter.h"
#include "RequestValues.h"

namespace zq {

class AcquisitionEngine : public DeviceAcquisition {
 public:
  // Binds the device's features and lists, applies ZQ_VIRTUAL_FRAME_RATE and
  // starts the producer thread. Throws std::system_error when the thread
  // cannot start, std::bad_alloc.
  AcquisitionEngine(const zqtest::DeviceDescription& device, ZQHandle deviceComponent,
                    const DriverLists& lists);
  // Shuts down (joins the producer).
  ~AcquisitionEngine() override;

  // DeviceAcquisition; any thread.
  ZQResult start() override;
  ZQResult stop() override;
  ZQResult requestSingle() override;
  ZQResult requestReset() override;
  ZQResult requestWaitFor(int32_t timeoutMs, int32_t queue, int32_t* requestNr) override;
  ZQResult requestUnlock(int32_t requestNr) override;
  ZQResult canRebuildRequests() override;
  void requestsRebuilt() override;
  void shutdown() override;

 private:
  // Everything a request owns: its memory and the handles of its entry.
  struct Slot {
    explicit Slot(ZQHandle entry) : writer(entry) {}
    CaptureBuffer buffer;
    RequestEntryWriter writer;
    SteadyTime queued;
  };

  // The settings the producer works with, read when a feature is written.
  struct Settings {
    CameraSettings camera;
    bool throttled = true;
    std::chrono::nanoseconds framePeriod{0};
    double exposureTime_us = 0.0;
    uint64_t payloadSize = 0;
  };

  // The producer's view of one request while it fills it.
  struct Fill {
    int32_t nr;
    std::shared_ptr<Slot> slot;
    uint64_t generation;
    Settings settings;
    uint64_t frameId;
    uint64_t frameNr;
  };

  // The camera features and driver settings the engine follows.
  enum Watched : size_t {
    Width,
    Height,
    PixelFormat,
    GenDCStreamingMode,
    AcquisitionFrameRateEnable,
    AcquisitionFrameRate,
    ExposureTime,
    GenDCParserEnable,
    WatchedCount
  };

  // Lets write handlers outlive the engine safely.
  struct Link {
    std::mutex mutex;
    AcquisitionEngine* engine;
  };

  void applyFrameRateDefault();
  void watchSettings();
  void settingsChanged();
  Settings readSettings();
  void buildSlots();
  void startRunning();
  // Start or stop by the application; refused under the driver's control.
  ZQResult setRunning(bool running);
  ZQResult closed() const;
  void produce();
  // True when a queued request is to be filled now; otherwise waits (or
  // counts a frame the camera sent without a request) and returns false.
  bool frameDue(std::unique_lock<std::mutex>& lock, PropertyBatch& batch);
  // Fills the request and writes its entry and the statistics, without the lock.
  void deliver(const Fill& fill, PropertyBatch& batch);
  // Hands the filled request to the result queue (lock held).
  void finish(const Fill& fill);
  void writeStates(PropertyBatch& batch, RequestEntryState state,
                   RequestState whereCycleState) const;

  const zqtest::DeviceDescription description_;
  const ZQHandle device_;
  const DriverLists lists_;
  const SteadyTime origin_ = std::chrono::steady_clock::now();
  std::shared_ptr<Link> link_;
  std::shared_ptr<FrameShaping> shaping_;
  bool driverControlled_ = true;
  uint32_t alignment_ = 64;
  ZQHandle watched_[WatchedCount];
  ZQHandle payloadSize_ = ZQ_INVALID_HANDLE;
  ZQHandle genDCStatus_ = ZQ_INVALID_HANDLE;
  std::optional<RequestEntryWriter> layoutWriter_;  // "CurrentRequestLayout"

  std::mutex settingsMutex_;  // settingsChanged; before mutex_
  FrameComposer sizer_;       // payload sizes, under settingsMutex_

  std::mutex mutex_;
  std::condition_variable producerWake_;
  std::condition_variable readyWake_;
  std::condition_variable fillEnded_;
  RequestCycle cycle_{0};
  std::vector<std::shared_ptr<Slot>> slots_;
  uint64_t generation_ = 0;  // moves when the request list is rebuilt
  Settings settings_;
  AcquisitionStatistics statistics_;
  bool running_ = false;
  bool stalled_ = false;
  bool shutdown_ = false;
  SteadyTime nextFrame_;
  uint64_t frameId_ = 0;
  uint64_t frameNr_ = 0;
  PropertyBatch lockedBatch_;  // values written under mutex_

  FrameComposer composer_;  // producer only
  std::thread producer_;
};

}  // namespace zq

#endif
