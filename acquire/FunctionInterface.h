// The capture side of an open device: one Request per entry of the driver's
// request list, indexed by request number, and the request-queue and
// acquisition operations of the driver. Built on the main thread; while the
// capture thread runs, only that thread uses it.
#ifndef VARNHOLT_ACQUIRE_FUNCTION_INTERFACE_H
#define VARNHOLT_ACQUIRE_FUNCTION_INTERFACE_H

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "acquire/Component.h"
#include "acquire/Device.h"
#include "acquire/Property.h"
#include "acquire/Request.h"

namespace zqPALVIX {
namespace acquire {

// Produces the Request objects of a FunctionInterface, so that a derived
// Request type can be used.
class RequestFactory {
 public:
  virtual ~RequestFactory() = default;
  // A new request for requestNr (-1: the current request layout). Throws
  // what the Request constructor throws. Thread of the FunctionInterface.
  virtual std::unique_ptr<Request> createRequest(Device* device, int32_t requestNr) = 0;
};

// Reference-counted inner data of a FunctionInterface.
struct FunctionInterfaceData {
  ComponentList requestList;
  ComponentList auxiliaryList;
  // Position = request number.
  std::vector<std::unique_ptr<Request>> requests;
  // Request -1, present when the info list has "CurrentRequestLayout".
  std::unique_ptr<Request> requestLayout;
  Device* device = nullptr;
  // The request provider's handles may keep the interface past the device.
  std::optional<DeviceLifetime> deviceLifetime;
  RequestFactory* factory = nullptr;
  EnumPropertyI<int> RequestCount;
  EnumPropertyI<int> CaptureBufferAlignment;
  ComponentList settingList;
  int32_t referenceCount = 1;
};

class FunctionInterface {
 public:
  // Opens device on demand, binds its setting, request and auxiliary lists
  // and builds one Request per request entry. device must outlive the
  // interface; factory (optional) must too. Throws std::invalid_argument for
  // a null device and PalvixAcquireException when opening, a lookup or a
  // Request fails. Main thread.
  explicit FunctionInterface(Device* device, RequestFactory* factory = nullptr);
  // Destroys the Request objects; makes no request or acquisition call (the
  // owner resets the queue first).
  virtual ~FunctionInterface();
  FunctionInterface(const FunctionInterface&) = delete;
  FunctionInterface& operator=(const FunctionInterface&) = delete;

  // Follows the driver's request count: appends Request objects for new
  // entries, destroys those beyond the end. Throws PalvixAcquireException
  // when a list query or a new Request fails, std::logic_error when the
  // factory hands back no Request.
  void updateRequests();
  // Number of Request objects held; asks the driver nothing. Never throws.
  int32_t requestCount() const noexcept;
  // The Request for requestNr, owned by the interface and rebuilt first when
  // its bindings went stale. Throws std::out_of_range for a number outside
  // the request list, else like updateRequests.
  Request* getRequest(int32_t requestNr);
  // The current request layout (number -1), null when the driver has none.
  // Never throws.
  Request* requestLayout() const noexcept;

  // Driver forwarding; each returns the library's code and never throws.
  // Once the device has gone, the driver is closed: each calls nothing and
  // returns ZQ_ERR_NOT_INITIALIZED.
  // 0: a request was queued; non-zero: the driver refused.
  int32_t queueRequest() noexcept;
  // The number of a finished request, or the library's non-zero result (the
  // time-out among them).
  int32_t waitForRequest(int32_t timeoutMs, int32_t queueNr) noexcept;
  int32_t resetRequestQueue() noexcept;
  int32_t acquisitionStart() noexcept;
  int32_t acquisitionStop() noexcept;

 private:
  std::unique_ptr<Request> createRequest(int32_t requestNr) const;
  template <typename DriverCall>
  int32_t forward(DriverCall call) const noexcept;

  struct ReleaseData {
    void operator()(FunctionInterfaceData* data) const noexcept;
  };
  std::unique_ptr<FunctionInterfaceData, ReleaseData> data_;
};

}  // namespace acquire
}  // namespace zqPALVIX

#endif  // VARNHOLT_ACQUIRE_FUNCTION_INTERFACE_H
