// The request queue of one open device, whatever camera it has: the request
// operations of the public interface, the capture buffers it lends to the
// camera's frame source, the request entries and the live statistics.
#ifndef ZQ_DEVICE_MANAGER_REQUEST_QUEUE_H
#define ZQ_DEVICE_MANAGER_REQUEST_QUEUE_H

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "acquisition/AcquisitionStatistics.h"
#include "acquisition/CaptureBuffer.h"
#include "acquisition/FrameSource.h"
#include "acquisition/RequestCycle.h"
#include "acquisition/RequestEntryWriter.h"
#include "acquisition/RequestValues.h"
#include "core/PropertyBatch.h"
#include "core/PropertyWatch.h"
#include "zqDeviceManager.h"

namespace zq {

class RequestQueue final : private FrameSink {
 public:
  struct Setup {
    std::string serial;
    // AcquisitionStartStopBehaviour: the driver starts the camera with the
    // first request and stops it on reset; the application may not.
    bool driverControlled = true;
    ZQHandle requests = ZQ_INVALID_HANDLE;  // holds "Entry 0" ...
    ZQHandle info = ZQ_INVALID_HANDLE;
    ZQHandle statistics = ZQ_INVALID_HANDLE;
    ZQHandle systemSettings = ZQ_INVALID_HANDLE;
  };

  // Binds the lists and takes the source. Throws std::bad_alloc.
  RequestQueue(std::unique_ptr<FrameSource> source, Setup setup);
  ~RequestQueue();

  // The public operations; any thread. Each returns 0 or an error code with
  // the last error recorded.
  ZQResult start();
  ZQResult stop();
  ZQResult requestSingle();
  ZQResult requestReset();
  ZQResult requestWaitFor(int32_t timeoutMs, int32_t queue, int32_t* requestNr);
  ZQResult requestUnlock(int32_t requestNr);
  // RequestCount was written: while no request is queued, ready or held,
  // runs `rebuildEntries` (which replaces the request list's entries) and
  // takes the new entries, all under one lock; refuses otherwise.
  ZQResult rebuildRequests(const std::function<ZQResult()>& rebuildEntries);
  // The device closes: waiters wake, the camera stops and the source goes.
  void shutdown();

 private:
  // Everything a request owns: its memory and the handles of its entry.
  struct Slot {
    explicit Slot(ZQHandle entry) : writer(entry) {}
    CaptureBuffer buffer;
    RequestEntryWriter writer;
    SteadyTime queued;
  };

  // FrameSink, from the source's threads.
  void frameFilling(int32_t nr) override;
  void frameDone(int32_t nr, SourceFrame& frame) override;
  void frameMissed(uint64_t frames) override;
  void layoutChanged() override;

  void buildSlots();
  ZQResult closed() const;
  ZQResult setRunning(bool running);
  void failFrame(int32_t nr, int32_t result);
  void writeStates(PropertyBatch& batch, RequestEntryState state,
                   RequestState whereCycleState) const;

  const Setup setup_;
  uint32_t alignment_ = 64;
  ZQHandle parserEnable_ = ZQ_INVALID_HANDLE;
  std::atomic<bool> parse_{true};
  std::optional<RequestEntryWriter> layoutWriter_;  // "CurrentRequestLayout"
  PropertyWatch watch_;

  std::mutex layoutMutex_;  // layout writes; before the source's locks
  bool sourceGone_ = false;

  // Serialises what lends or reclaims buffers (request, reset, rebuild,
  // start, stop, shutdown); taken before mutex_, never by the source.
  std::mutex controlMutex_;
  std::unique_ptr<FrameSource> source_;
  bool running_ = false;
  PropertyBatch controlBatch_;  // under controlMutex_

  std::mutex mutex_;  // the cycle, the slots and the entry states
  std::condition_variable readyWake_;
  RequestCycle cycle_{0};
  std::vector<std::shared_ptr<Slot>> slots_;
  bool shutdown_ = false;
  PropertyBatch lockedBatch_;  // values written under mutex_

  std::mutex statisticsMutex_;
  AcquisitionStatistics statistics_;
  PropertyBatch statisticsBatch_;  // under statisticsMutex_

  std::mutex frameMutex_;     // completions: the source's, and failures before lending
  PropertyBatch frameBatch_;  // under frameMutex_
  uint64_t frameNr_ = 0;      // under frameMutex_
};

}  // namespace zq

#endif
