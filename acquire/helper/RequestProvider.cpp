/*
 * Fills the driver's request queue, starts acquisition where the device leaves that to the
 * application, and then passes finished requests to the callback until told to stop. The owner's
 * side and the capture thread meet in threadRunning_, which the loop reads between waits.
 * Releasing a handle queues the next request on whichever thread lets go, so a lost device may be
 * found anywhere; it is noted in DeviceLoss and raised on the capture thread before its next wait.
 * On success or error, the thread leaves through the same queue reset.
 */
#include "acquire/helper/RequestProvider.h"

#include <zqDeviceManager.h>

#include <iostream>
#include <mutex>
#include <new>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>

#include "acquire/Exceptions.h"

namespace zqPALVIX {
namespace acquire {
namespace helper {

namespace {

// Also bounds how late the loop looks at threadRunning_ and the noted loss when no request
// arrives, and so how long acquisitionStop may block.
constexpr int32_t kWaitTimeoutMs = 200;
constexpr int32_t kResultQueue = 0;

void reportUnexpectedResult(const char* operation, int32_t result) {
  if (result == 0) return;
  const char* text = errorCodeToText(result);
  std::cout << "'FunctionInterface." << operation
            << "' returned with an unexpected result: " << result << "("
            << (text != nullptr ? text : "") << ")" << std::endl;
}

// Call inside a catch block only: describes the exception being handled.
std::string describeCurrentException() {
  try {
    // Rethrows the exception being handled so that the handlers below can sort it by type; with
    // none active, this would call std::terminate.
    throw;
  } catch (const PalvixAcquireException& error) {
    return std::string(error.what()) + " (error code: " + error.errorCodeText() +
           ", origin: " + error.errorOrigin() + ")";
  } catch (const std::exception& error) {
    return error.what();
  } catch (...) {
    return "an exception of unknown type";
  }
}

bool isApplicationControlled(const Device& device) {
  return device.AcquisitionStartStopBehaviour.read() ==
         TAcquisitionStartStopBehaviour::ApplicationControlled;
}

}  // namespace

bool startAcquisitionIfNeeded(Device& device, FunctionInterface& functionInterface) {
  if (!isApplicationControlled(device)) return false;
  reportUnexpectedResult("acquisitionStart", functionInterface.acquisitionStart());
  // True even if the driver answered with an error, so requestLoop still asks for a stop when it
  // fails later.
  return true;
}

void stopAcquisitionIfNeeded(Device& device, FunctionInterface& functionInterface) {
  if (!isApplicationControlled(device)) return;
  reportUnexpectedResult("acquisitionStop", functionInterface.acquisitionStop());
}

void RequestProvider::DeviceLoss::note(int32_t queueResult) noexcept {
  if (queueResult != ZQ_ERR_DEVICE_NOT_FOUND) return;
  std::lock_guard<std::mutex> lock(mutex_);
  if (seen_) return;
  try {
    // Must run on the thread that queued, before it makes another driver call, as the text is that
    // thread's last error.
    text_ = lastErrorText();
  } catch (const std::bad_alloc&) {
    // The loss still ends the thread, without the driver's words.
  }
  // Set after the text, so whoever sees the flag finds the text complete, or empty if memory ran
  // out.
  seen_ = true;
}

std::string RequestProvider::DeviceLoss::text() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return text_;
}

void RequestProvider::RequestUnlocker::operator()(Request* request) const noexcept {
  request->unlock();
  const int32_t result = functionInterface->queueRequest();
  if (loss) loss->note(result);
}

RequestProvider::RequestProvider(Device* device)
    : device_(device), functionInterface_(std::make_shared<FunctionInterface>(device)) {}

RequestProvider::~RequestProvider() { acquisitionStop(); }

void RequestProvider::acquisitionStart(RequestCallback callback, void* callbackData) {
  if (threadRunning_) {
    raiseDeviceManagerError("zqPALVIX::acquire::helper::RequestProvider::acquisitionStart", 618,
                            ZQ_ERR_THREAD_RUNNING, "This object already has its thread running!");
  }
  if (callback == nullptr) throw std::invalid_argument("The capture thread needs a callback");
  refuseOnCaptureThread();
  // A thread whose own callback stopped it has ended or is ending without having been joined.
  joinCaptureThread();
  // Set before the thread exists: deliverRequests would otherwise find it false and return at
  // once.
  threadRunning_ = true;
  endedOnError_ = false;
  try {
    // A fresh object per run, so a handle kept from an earlier run and released late cannot end
    // this one.
    deviceLoss_ = std::make_shared<DeviceLoss>();
    captureThread_ =
        std::make_unique<std::thread>(&RequestProvider::requestLoop, this, callback, callbackData);
  } catch (...) {
    threadRunning_ = false;
    throw;
  }
}

void RequestProvider::acquisitionStop() {
  // Cleared before the refusal: a callback that calls this gets the exception, yet the loop still
  // ends after that callback.
  threadRunning_ = false;
  refuseOnCaptureThread();
  joinCaptureThread();
}

// The join would refuse it too, but the capture thread must not even look at captureThread_:
// it may run before acquisitionStart has stored it.
void RequestProvider::refuseOnCaptureThread() const {
  if (std::this_thread::get_id() == captureThreadId_.load()) {
    throw std::system_error(std::make_error_code(std::errc::resource_deadlock_would_occur));
  }
}

void RequestProvider::joinCaptureThread() {
  if (!captureThread_) return;
  captureThread_->join();
  captureThread_.reset();
  // The system may reuse the id of a joined thread; left here, it could make refuseOnCaptureThread
  // turn away an unrelated thread.
  captureThreadId_ = std::thread::id();
}

// An exception must not leave the thread (that would end the process with the
// device still acquiring): it is reported, and the thread ends in order.
void RequestProvider::requestLoop(RequestCallback callback, void* callbackData) noexcept {
  captureThreadId_ = std::this_thread::get_id();
  FunctionInterface& functionInterface = *functionInterface_;
  bool acquisitionStarted = false;
  try {
    int32_t queued = 0;
    // Queues until the first non-zero result, which is either an ordinary refusal or the lost
    // device that note looks for.
    while ((queued = functionInterface.queueRequest()) == 0) {
    }
    deviceLoss_->note(queued);
    endIfDeviceGone();
    acquisitionStarted = startAcquisitionIfNeeded(*device_, functionInterface);
    deliverRequests(callback, callbackData);
    stopAcquisitionIfNeeded(*device_, functionInterface);
  } catch (...) {
    endedOnError_ = true;
    try {
      std::cout << "An error ended the capture thread: " << describeCurrentException() << std::endl;
      if (acquisitionStarted) {
        // Calls the driver directly instead of stopAcquisitionIfNeeded, whose read of the
        // behaviour can throw and may be what led here.
        reportUnexpectedResult("acquisitionStop", functionInterface.acquisitionStop());
      }
    } catch (...) {
      // Nothing more can be reported; the queue is still reset below.
    }
  }
  functionInterface.resetRequestQueue();
}

void RequestProvider::deliverRequests(RequestCallback callback, void* callbackData) {
  FunctionInterface& functionInterface = *functionInterface_;
  while (threadRunning_) {
    endIfDeviceGone();
    const int32_t requestNr = functionInterface.waitForRequest(kWaitTimeoutMs, kResultQueue);
    if (requestNr < 0) continue;
    // A number past the known list asks for a refresh: with 4 known requests, number 5 is
    // delivered if the refresh brings the count to 6, and skipped if it stays at 4.
    if (requestNr >= functionInterface.requestCount()) functionInterface.updateRequests();
    if (requestNr >= functionInterface.requestCount()) continue;
    // If the callback keeps no copy, this handle is the last one and the request is requeued here
    // at the end of the pass, also when the callback throws.
    const std::shared_ptr<Request> request(functionInterface.getRequest(requestNr),
                                           RequestUnlocker{functionInterface_, deviceLoss_});
    callback(request, callbackData);
  }
}

void RequestProvider::endIfDeviceGone() const {
  if (!deviceLoss_->seen()) return;
  raiseDeviceManagerError("zqPALVIX::acquire::helper::RequestProvider::requestLoop", __LINE__,
                          ZQ_ERR_DEVICE_NOT_FOUND, deviceLoss_->text());
}

}  // namespace helper
}  // namespace acquire
}  // namespace zqPALVIX
