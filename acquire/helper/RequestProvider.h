// Turns an open device into a stream of finished capture requests: a capture
// thread keeps the driver's request queue full, waits for finished requests
// in 200 ms slices and hands each to a callback under shared ownership. When
// the last holder lets go of a request, it is unlocked and a new request is
// queued at once. A device that is gone (the driver refuses a request with
// ZQ_ERR_DEVICE_NOT_FOUND) ends the capture thread on that error; any other
// refusal only leaves the queue a request short.
#ifndef VARNHOLT_ACQUIRE_HELPER_REQUEST_PROVIDER_H
#define VARNHOLT_ACQUIRE_HELPER_REQUEST_PROVIDER_H

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "acquire/Device.h"
#include "acquire/FunctionInterface.h"
#include "acquire/Request.h"

namespace zqPALVIX {
namespace acquire {
namespace helper {

// Called on the capture thread for every finished request, one at a time.
// The request stays locked in the driver as long as a copy of the handle
// exists; the handle may be released on any thread, at any time.
using RequestCallback = void (*)(std::shared_ptr<Request> request, void* callbackData);

class RequestProvider {
 public:
  // What refused queueing tells the capture thread, from whichever thread
  // queued: the driver's text once the device is gone. Thread-safe.
  class DeviceLoss {
   public:
    // Keeps the calling thread's last driver error when `queueResult` says
    // the device is gone; other results change nothing. Never throws.
    void note(int32_t queueResult) noexcept;
    bool seen() const noexcept { return seen_; }
    // The driver's text of the first loss noted. Throws std::bad_alloc.
    std::string text() const;

   private:
    std::atomic<bool> seen_{false};
    mutable std::mutex mutex_;
    std::string text_;
  };

  // Release action of the request handles: unlocks the request and queues a
  // new one, noting in `loss` (when given) a device that is gone. Its share
  // keeps the FunctionInterface alive while a handle exists. Never throws;
  // runs where the last handle is released.
  struct RequestUnlocker {
    std::shared_ptr<FunctionInterface> functionInterface;
    std::shared_ptr<DeviceLoss> loss;
    void operator()(Request* request) const noexcept;
  };

  // Builds the device's FunctionInterface; device must outlive the provider.
  // Throws std::invalid_argument for a null device and PalvixAcquireException
  // when the FunctionInterface cannot be built. Main thread.
  explicit RequestProvider(Device* device);
  // Stops the capture thread first. Not on the capture thread.
  ~RequestProvider();
  RequestProvider(const RequestProvider&) = delete;
  RequestProvider& operator=(const RequestProvider&) = delete;

  // Starts the capture thread, which calls callback with callbackData for
  // every finished request, until it is stopped or ends on an error (the
  // device gone among them); a previous thread that was told to stop but not
  // joined (its callback stopped the provider) is joined first. Throws
  // EDeviceManager (-2146) while a thread is running (also one that ended on
  // an error and was not stopped yet), std::invalid_argument for a null
  // callback and std::system_error when no thread can be created or when
  // called on the capture thread. Main thread.
  void acquisitionStart(RequestCallback callback, void* callbackData);
  // Ends the capture thread and waits for it; it stops acquisition (when it
  // started it) and resets the request queue before it ends. Without a thread
  // it only clears the run flag. Throws std::system_error when called on the
  // capture thread. Main thread.
  void acquisitionStop();
  // Whether the last capture thread ended on an error (reported on the
  // console when it happened); cleared by acquisitionStart. Never throws; any
  // thread.
  bool endedOnError() const noexcept { return endedOnError_; }

 private:
  // Throws std::system_error (resource_deadlock_would_occur) on the capture thread.
  void refuseOnCaptureThread() const;
  void joinCaptureThread();
  void requestLoop(RequestCallback callback, void* callbackData) noexcept;
  void deliverRequests(RequestCallback callback, void* callbackData);
  // Throws EDeviceManager with the driver's text once a queueing found the device gone.
  void endIfDeviceGone() const;

  Device* device_;
  std::shared_ptr<FunctionInterface> functionInterface_;
  std::atomic<bool> threadRunning_{false};
  std::unique_ptr<std::thread> captureThread_;
  // Set by the capture thread itself, so that it is known there before captureThread_ is.
  std::atomic<std::thread::id> captureThreadId_{};
  std::atomic<bool> endedOnError_{false};
  // One per capture thread, shared with the unlockers of its requests.
  std::shared_ptr<DeviceLoss> deviceLoss_;
};

// Start and stop for devices whose AcquisitionStartStopBehaviour asks the
// application to do it; a non-zero driver result is reported in one console
// line. startAcquisitionIfNeeded returns whether it asked the driver to
// start. Both throw PalvixAcquireException when the behaviour cannot be read.
// Capture thread.
bool startAcquisitionIfNeeded(Device& device, FunctionInterface& functionInterface);
void stopAcquisitionIfNeeded(Device& device, FunctionInterface& functionInterface);

}  // namespace helper
}  // namespace acquire
}  // namespace zqPALVIX

#endif  // VARNHOLT_ACQUIRE_HELPER_REQUEST_PROVIDER_H
