/*
 * Takes one virtual device from creation through opening, use and closing. Opening claims the
 * in-use lock, builds the driver's lists and, when a factory is installed, hands those lists to an
 * acquisition. From then on a write to the request count comes back through a handler and rebuilds
 * the request entries. The driver root in the shared use state marks the device as open, and the
 * model's mutex guards it together with the lists and the acquisition pointer. Request and
 * acquisition calls hold that mutex just long enough to copy the pointer, so a blocking wait
 * cannot hold up a close.
 */
#include "DeviceModel.h"

#include <cstring>
#include <stdexcept>
#include <vector>

#include "ComponentStore.h"
#include "FeatureBuilder.h"
#include "LastError.h"
#include "RequestEntry.h"

namespace zq {
namespace {

constexpr int32_t kInUseSelector = 1;

// The values are the list type numbers callers pass to findList. A new one needs a case there and
// a wider range in its error text.
enum ListType : int32_t {
  Setting = 0,
  Request = 1,
  Auxiliary = 2,
  Info = 3,
  Statistics = 4,
  SystemSettings = 5,
};

ComponentStore& store() { return ComponentStore::instance(); }

// Handle of the property `name` directly in `list`, or -1.
ZQHandle propertyIn(ZQHandle list, const char* name) {
  // Starts out invalid because the result of find is dropped: a lookup that writes nothing then
  // reads as a miss.
  ZQHandle found = ZQ_INVALID_HANDLE;
  store().find(list, name, 0, 1, &found);
  return found;
}

// Swallows just the std::invalid_argument of a component that no longer exists; other exceptions
// reach the caller.
void removeIfLive(ZQHandle component) {
  try {
    store().remove(component);
  } catch (const std::invalid_argument&) {
    // Already gone, e.g. removed by a test.
  }
}

// Created on first use, so a static initialiser in another source file can install a factory
// whatever the initialisation order. It is never deleted and therefore stays usable during program
// exit.
AcquisitionFactory& factorySlot() {
  static AcquisitionFactory* factory = new AcquisitionFactory;
  return *factory;
}

}  // namespace

void setAcquisitionFactory(AcquisitionFactory factory) { factorySlot() = std::move(factory); }

const AcquisitionFactory& acquisitionFactory() { return factorySlot(); }

// The initialisers read description_ after the parameter was moved into it, so the class must
// declare description_ before device_ and use_.
DeviceModel::DeviceModel(ZQHandle manager, zqtest::DeviceDescription description)
    : description_(std::move(description)),
      device_(buildDeviceComponent(manager, description_)),
      use_(std::make_shared<UseState>(description_.serial)) {
  use_->elsewhere = description_.inUseElsewhere;
  applyOverrides(device_, description_.overrides);
  guardFixedProperties();
  // Runs last, so the hook sees the component with its overrides and write guards in place.
  if (description_.onCreated) description_.onCreated(device_);
}

DeviceModel::~DeviceModel() { shutdown(); }

void DeviceModel::guardFixedProperties() {
  for (ZQHandle property : children(device_)) {
    std::string name;
    if (store().name(property, &name) != ZQ_OK || !isFixedWhileOpen(name)) continue;
    // The filter holds the shared use state instead of the model, so it stays valid however long
    // the store keeps it. The writable flag is masked on each query, not stored, and returns by
    // itself once the device is free.
    store().setFlagsFilter(property, [use = use_](int32_t flags) {
      return use->inUse() ? flags & ~zqtest::FlagWritable : flags;
    });
  }
}

ZQResult DeviceModel::open(ZQHandle* driver) {
  std::lock_guard lock(mutex_);
  // Opening an open device succeeds again and yields the same driver root; there is no open count,
  // so one shutdown closes it for all callers.
  if (use_->driver != ZQ_INVALID_HANDLE) {
    *driver = use_->driver;
    return ZQ_OK;
  }
  if (use_->elsewhere) {
    return fail(ZQ_ERR_DEVICE_BUSY,
                "The device " + description_.serial + " is in use by another process");
  }
  // Taken before anything is built, and given back below if building fails, so a failed open
  // leaves the device free for the next attempt.
  if (ZQResult result = use_->lock.acquire(); result != ZQ_OK) return result;
  if (ZQResult result = buildLists(); result != ZQ_OK) {
    use_->lock.release();
    return result;
  }
  use_->driver = lists_.root;
  setGrantedAccess(true);
  *driver = lists_.root;
  return ZQ_OK;
}

// A DefaultRequestCount property on the device wins over the description's count. A value of
// another type makes std::get throw, which buildLists turns into a failed open.
int32_t DeviceModel::startRequestCount() const {
  const ZQHandle property = propertyIn(device_, "DefaultRequestCount");
  if (property == ZQ_INVALID_HANDLE) return description_.requestCount;
  return std::get<int32_t>(store().value(property));
}

ZQResult DeviceModel::buildLists() {
  try {
    lists_ = buildDriverLists(description_, startRequestCount());
    applyOverrides(lists_.root, description_.overrides);
    if (lists_.requestCount != ZQ_INVALID_HANDLE) {
      // The handler keeps a weak pointer, so the stored callback does not keep the model alive.
      // This requires the model to be owned by a shared_ptr.
      store().setWriteHandler(lists_.requestCount,
                              [weak = weak_from_this()](int32_t, const PropertyValue& value) {
                                const auto self = weak.lock();
                                if (!self) return fail(ZQ_ERR_INVALID_HANDLE, "The device is gone");
                                return self->rebuildRequests(value);
                              });
    }
    if (description_.onOpened) description_.onOpened(lists_.root);
    // Comes after the overrides and the onOpened hook, so the acquisition binds to lists that
    // already carry their changes. With no factory the pointer stays empty and request calls
    // report an unsupported operation.
    if (const AcquisitionFactory& factory = acquisitionFactory()) {
      acquisition_ = factory(description_, device_, lists_);
    }
    return ZQ_OK;
  } catch (const std::exception& error) {
    if (lists_.root != ZQ_INVALID_HANDLE) removeIfLive(lists_.root);
    lists_ = DriverLists();
    return fail(ZQ_ERR_DEVICE_OPEN_FAILED,
                "The driver of " + description_.serial + " could not be set up: " + error.what());
  }
}

// Opening copies DesiredAccess into GrantedAccess; closing, or a device without DesiredAccess,
// writes 0.
void DeviceModel::setGrantedAccess(bool open) {
  const ZQHandle granted = propertyIn(device_, "GrantedAccess");
  if (granted == ZQ_INVALID_HANDLE) return;
  const ZQHandle desired = propertyIn(device_, "DesiredAccess");
  const PropertyValue access =
      open && desired != ZQ_INVALID_HANDLE ? store().value(desired) : PropertyValue(int32_t{0});
  store().setValue(granted, access);
}

void DeviceModel::shutdown() {
  std::lock_guard lock(mutex_);
  // The acquisition stops before the lists are removed, because it may use their handles until its
  // shutdown. A second call finds no acquisition and no driver and returns early.
  if (acquisition_) acquisition_->shutdown();
  acquisition_.reset();
  if (use_->driver == ZQ_INVALID_HANDLE) return;
  use_->driver = ZQ_INVALID_HANDLE;
  removeIfLive(lists_.root);
  lists_ = DriverLists();
  use_->lock.release();
  try {
    setGrantedAccess(false);
  } catch (const std::exception&) {
    // The device component went first (manager closing).
  }
}

ZQResult DeviceModel::getInfo(int32_t selector, void* value, uint64_t* size) {
  if (value == nullptr || size == nullptr) {
    return fail(ZQ_ERR_INVALID_INPUT_PARAMETER, "deviceGetInfo needs a value and a size");
  }
  if (selector != kInUseSelector) {
    return fail(ZQ_ERR_UNSUPPORTED_PARAMETER,
                "Device info selector " + std::to_string(selector) + " is not supported");
  }
  const uint64_t needed = sizeof(int32_t);
  // `size` is capacity on entry and bytes needed or written on return: 2 fails and becomes 4,
  // while 8 succeeds and also becomes 4.
  if (*size < needed) {
    *size = needed;
    return fail(ZQ_ERR_BUFFER_TOO_SMALL, "The in-use flag needs 4 bytes");
  }
  const int32_t inUse = use_->inUse() ? 1 : 0;
  std::memcpy(value, &inUse, sizeof inUse);
  *size = needed;
  return ZQ_OK;
}

ZQResult DeviceModel::findList(const char* name, int32_t listType, ZQHandle* list) {
  std::lock_guard lock(mutex_);
  switch (listType) {
    case Setting:
      // Settings are the one type where a missing name selects a default, "Base", rather than the
      // parent list itself.
      return findNamedList(lists_.settings, name != nullptr ? name : "Base", listType, list);
    case Request:
      return findNamedList(lists_.requests, name, listType, list);
    case Auxiliary:
      return findNamedList(lists_.auxiliary, name, listType, list);
    case Info:
      return findNamedList(lists_.info, name, listType, list);
    case Statistics:
      return findNamedList(lists_.statistics, name, listType, list);
    case SystemSettings:
      return findNamedList(lists_.systemSettings, name, listType, list);
    default:
      return fail(ZQ_ERR_INVALID_LIST_ID, "The device " + description_.serial +
                                              " has no list type " + std::to_string(listType) +
                                              " (driver list types are 0..5)");
  }
}

// Without a name the list itself; with one, the list of that name directly in it.
ZQResult DeviceModel::findNamedList(ZQHandle parent, const char* name, int32_t listType,
                                    ZQHandle* list) const {
  ZQHandle found = name == nullptr ? parent : ZQ_INVALID_HANDLE;
  if (name != nullptr) store().find(parent, name, 0, 1, &found);
  int32_t type = 0;
  // The type check rejects a property that happens to have the requested name.
  if (found != ZQ_INVALID_HANDLE && store().type(found, &type) == ZQ_OK && type == zqtest::List) {
    *list = found;
    return ZQ_OK;
  }
  return fail(ZQ_ERR_LIST_NOT_FOUND, "The device " + description_.serial + " has no list " +
                                         (name != nullptr ? "\"" + std::string(name) + "\" " : "") +
                                         "of type " + std::to_string(listType));
}

ZQResult DeviceModel::rebuildRequests(const PropertyValue& count) {
  std::lock_guard lock(mutex_);
  if (use_->driver == ZQ_INVALID_HANDLE) return fail(ZQ_ERR_INVALID_DRIVER_HANDLE, "Not open");
  if (acquisition_) {
    // Asked before anything changes, so a refusal leaves both the count and the entries as they
    // were.
    if (ZQResult refused = acquisition_->canRebuildRequests(); refused != ZQ_OK) return refused;
  }
  try {
    store().setValue(lists_.requestCount, count);
    for (ZQHandle entry : children(lists_.requests)) removeIfLive(entry);
    // Numbers start at 0: a count of 3 builds entries 0, 1 and 2, and a count of 0 leaves the list
    // empty.
    for (int32_t number = 0; number < std::get<int32_t>(count); ++number) {
      buildRequestEntry(lists_.requests, requestEntryName(number), description_);
    }
  } catch (const std::exception& error) {
    return fail(ZQ_ERR_CANT_ALLOCATE_LIST,
                std::string("The request list could not be rebuilt: ") + error.what());
  }
  store().bumpChangedCounter(lists_.requests);
  // Told last, when the fresh entries exist and can be bound.
  if (acquisition_) acquisition_->requestsRebuilt();
  return ZQ_OK;
}

template <typename Call>
ZQResult DeviceModel::withAcquisition(const char* operation, Call call) {
  std::shared_ptr<DeviceAcquisition> acquisition;
  {
    std::lock_guard lock(mutex_);
    // The copy keeps the acquisition alive through the call even if shutdown drops the model's own
    // reference meanwhile.
    acquisition = acquisition_;
  }
  if (!acquisition) {
    return fail(ZQ_ERR_UNSUPPORTED_OPERATION,
                std::string(operation) + " is not supported by the device " + description_.serial);
  }
  return call(*acquisition);
}

ZQResult DeviceModel::acquisitionStart() {
  return withAcquisition("driverAcquisitionStart", [](auto& a) { return a.start(); });
}

ZQResult DeviceModel::acquisitionStop() {
  return withAcquisition("driverAcquisitionStop", [](auto& a) { return a.stop(); });
}

ZQResult DeviceModel::requestSingle() {
  return withAcquisition("requestSingle", [](auto& a) { return a.requestSingle(); });
}

ZQResult DeviceModel::requestReset() {
  return withAcquisition("requestReset", [](auto& a) { return a.requestReset(); });
}

ZQResult DeviceModel::requestWaitFor(int32_t timeoutMs, int32_t queue, int32_t* requestNr) {
  return withAcquisition("requestWaitFor",
                         [&](auto& a) { return a.requestWaitFor(timeoutMs, queue, requestNr); });
}

ZQResult DeviceModel::requestUnlock(int32_t requestNr) {
  return withAcquisition("requestUnlock", [&](auto& a) { return a.requestUnlock(requestNr); });
}

}  // namespace zq
