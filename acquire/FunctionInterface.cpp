#include "acquire/FunctionInterface.h"

#include <zqDeviceManager.h>

#include <stdexcept>
#include <string>

#include "acquire/Device.h"
#include "acquire/DeviceComponentLocator.h"

namespace zqPALVIX {
namespace acquire {

namespace {

// False once the driver has rebuilt the request's entry: the bound handles
// are gone or now belong to another entry.
bool isBoundToItsEntry(const Request& request) {
  // A valid handle is not proof enough, since it may now lead to another entry; the names are
  // therefore compared with the list name kept in the request.
  const std::string& listName = request.data().listName;
  if (!request.Result.isValid()) return false;
  if (request.Result.name() != "Result") return false;
  if (request.Result.parent().name() != listName) return false;
  if (!request.Width.isValid()) return false;
  // Width lies one level deeper than Result, so its grandparent is the entry.
  return request.Width.parent().parent().name() == listName;
}

}  // namespace

void FunctionInterface::ReleaseData::operator()(FunctionInterfaceData* data) const noexcept {
  // The count starts at 1, so the first release of an unshared block goes on to delete it.
  if (--data->referenceCount > 0) return;
  // Requests go first, while the lists, properties and device pointer in the block still exist.
  for (std::unique_ptr<Request>& request : data->requests) request.reset();
  data->requestLayout.reset();
  delete data;
}

FunctionInterface::FunctionInterface(Device* device, RequestFactory* factory) {
  if (device == nullptr) throw std::invalid_argument("A function interface needs a device");
  openOnDemand(*device);
  data_.reset(new FunctionInterfaceData);
  data_->device = device;
  data_->deviceLifetime.emplace(*device);
  data_->factory = factory;

  DeviceComponentLocator locator;
  data_->settingList = ComponentList(locator.bindSearchBaseList(device, TDriverListType::Setting));
  data_->requestList = ComponentList(locator.bindSearchBaseList(device, TDriverListType::Request));
  data_->auxiliaryList =
      ComponentList(locator.bindSearchBaseList(device, TDriverListType::Auxiliary));
  locator.bindSearchBaseList(device, TDriverListType::SystemSettings);
  locator.bindByName(data_->RequestCount, "RequestCount");
  locator.bindSearchBaseList(device, TDriverListType::Info);
  locator.bindByName(data_->CaptureBufferAlignment, "CaptureBufferAlignment");

  updateRequests();

  locator.bindSearchBaseList(device, TDriverListType::Info);
  if (locator.findComponent("CurrentRequestLayout") != -1) {
    data_->requestLayout = createRequest(-1);
  }
}

FunctionInterface::~FunctionInterface() = default;

void FunctionInterface::updateRequests() {
  std::vector<std::unique_ptr<Request>>& requests = data_->requests;
  const size_t entryCount = data_->requestList.size();
  const size_t held = requests.size();
  // With 5 held and 3 entries, positions 3 and 4 are destroyed; pointers to those requests end
  // here.
  if (entryCount < held) {
    for (size_t position = entryCount; position < held; ++position) requests[position].reset();
    requests.resize(entryCount);
    return;
  }
  // Equal counts do not prove that the entries are unchanged; getRequest checks that for its own
  // position.
  if (entryCount == held) return;

  // The entries are only counted here; each Request finds its entry by name.
  Component entry = data_->requestList.firstChild();
  // With 3 held and 5 entries, this passes three entries and the next loop builds requests 3 and
  // 4.
  for (size_t skipped = 0; skipped < held && entry.isValid(); ++skipped) ++entry;
  for (; entry.isValid(); ++entry) {
    // The size before the append is the new number, which keeps position and request number equal.
    // If a build throws, those already appended stay and a later call continues after them.
    requests.push_back(createRequest(static_cast<int32_t>(requests.size())));
  }
}

int32_t FunctionInterface::requestCount() const noexcept {
  return static_cast<int32_t>(data_->requests.size());
}

Request* FunctionInterface::getRequest(int32_t requestNr) {
  updateRequests();
  std::vector<std::unique_ptr<Request>>& requests = data_->requests;
  // As unsigned, -1 becomes 4294967295, so one comparison rejects negative and too large numbers
  // alike. The layout request is thus reachable only through requestLayout().
  const auto position = static_cast<uint32_t>(requestNr);
  if (position >= requests.size()) {
    throw std::out_of_range("Request number " + std::to_string(requestNr) +
                            " lies outside the request list of " + std::to_string(requests.size()) +
                            " entries");
  }
  // The replacement is built before the stale object goes, so that a failing
  // build leaves the list whole.
  if (!isBoundToItsEntry(*requests[position])) requests[position] = createRequest(requestNr);
  // Growth of the vector moves only the owning pointers, so this address holds until the request
  // is rebuilt or dropped.
  return requests[position].get();
}

Request* FunctionInterface::requestLayout() const noexcept { return data_->requestLayout.get(); }

// The driver call with the device's driver handle, unless the device has gone.
template <typename DriverCall>
int32_t FunctionInterface::forward(DriverCall call) const noexcept {
  if (data_->deviceLifetime->deviceGone()) return ZQ_ERR_NOT_INITIALIZED;
  return call(data_->device->driverHandle());
}

int32_t FunctionInterface::queueRequest() noexcept {
  return forward([](int32_t driver) { return requestSingle(driver, 0, 0); });
}

int32_t FunctionInterface::waitForRequest(int32_t timeoutMs, int32_t queueNr) noexcept {
  return forward([&](int32_t driver) {
    int32_t requestNr = -1;
    const int32_t result = requestWaitFor(driver, timeoutMs, queueNr, &requestNr);
    return result != 0 ? result : requestNr;
  });
}

int32_t FunctionInterface::resetRequestQueue() noexcept {
  return forward([](int32_t driver) { return requestReset(driver, 0, 0); });
}

int32_t FunctionInterface::acquisitionStart() noexcept { return forward(driverAcquisitionStart); }

int32_t FunctionInterface::acquisitionStop() noexcept { return forward(driverAcquisitionStop); }

std::unique_ptr<Request> FunctionInterface::createRequest(int32_t requestNr) const {
  if (data_->factory == nullptr) return std::make_unique<Request>(data_->device, requestNr);
  std::unique_ptr<Request> request = data_->factory->createRequest(data_->device, requestNr);
  // Refusing null here keeps empty slots out of the vector, whose elements getRequest dereferences
  // unchecked.
  if (!request) throw std::logic_error("The request factory returned no request");
  return request;
}

}  // namespace acquire
}  // namespace zqPALVIX
