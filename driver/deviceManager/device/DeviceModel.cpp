/*
 * Runs one camera device through its life: it builds the device component, opens the camera under
 * the per-serial lock, serves the driver's lists and acquisition calls, and takes everything down
 * again. open() is what brings the request queue and the lists into being, and shutdown(), which
 * the destructor also calls, removes them. mutex_ guards that open state, while use_ is shared
 * with the property filters, which can outlive this object. Acquisition calls take the queue out
 * under mutex_ and then run without it.
 */
#include "device/DeviceModel.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <stdexcept>
#include <vector>

#include "acquisition/RequestEntry.h"
#include "core/ComponentStore.h"
#include "core/FeatureBuilder.h"
#include "core/LastError.h"
#include "core/PropertyLookup.h"
#include "device/DeviceProperties.h"
#include "device/KeptSettings.h"

namespace zq {
namespace {

ComponentStore& store() { return ComponentStore::instance(); }

// Handle of the property `name` directly in `list`, or -1.
ZQHandle propertyIn(ZQHandle list, const char* name) {
  // The result code of the search is dropped and callers test the handle alone, so it has to start
  // out invalid.
  ZQHandle found = ZQ_INVALID_HANDLE;
  store().find(list, name, ZQ_SEARCH_BY_NAME, 1, &found);
  return found;
}

// Lets teardown go on when a component has already been removed: only std::invalid_argument is
// swallowed, any other exception reaches the caller.
void removeIfLive(ZQHandle component) {
  try {
    store().remove(component);
  } catch (const std::invalid_argument&) {
    // Already gone, e.g. removed by a test.
  }
}

constexpr int32_t kApplicationControlled = 1;

// Stores what a client writes to the property and keeps it for later
// processes; a value that cannot be kept (one line on standard error) is
// still in effect.
ComponentStore::WriteHandler keepingWrites(std::shared_ptr<KeptSettings> kept, std::string name,
                                           ZQHandle property) {
  // The handler shares ownership of `kept`, because it runs long after keepSettings() has
  // returned; both properties' handlers write through the same object.
  return [kept = std::move(kept), name = std::move(name), property](
             int32_t index, const PropertyValue& value) -> ZQResult {
    try {
      store().setValue(property, value, index);
      // Reads the value back, so that what is kept for later processes is what the store now
      // holds.
      kept->keep(name, std::get<int32_t>(store().value(property, index)));
    } catch (const std::exception& error) {
      return fail(ZQ_ERR_INVALID_VALUE, std::string("The value cannot be stored: ") + error.what());
    }
    return ZQ_OK;
  };
}

}  // namespace

// Members are initialised in their order of declaration, so camera_ must be declared before
// device_ and use_, which read the description through it; the parameter is already empty by then.
DeviceModel::DeviceModel(ZQHandle manager, std::unique_ptr<Camera> camera)
    : camera_(std::move(camera)),
      device_(buildDeviceComponent(manager, camera_->description())),
      use_(std::make_shared<UseState>(camera_->description().serial)) {
  camera_->created(device_);
  keepSettings();
  guardFixedProperties();
}

DeviceModel::~DeviceModel() { shutdown(); }

void DeviceModel::guardFixedProperties() {
  for (ZQHandle property : children(device_)) {
    std::string name;
    if (store().name(property, &name) != ZQ_OK || !isFixedWhileOpen(name)) continue;
    // The filter holds use_ and not `this`, so it stays valid if the component outlives the model.
    // It clears only the writable bit and works that out on each call, so the property becomes
    // writable again once the device is no longer in use.
    store().setFlagsFilter(property, [use = use_](int32_t flags) {
      return use->inUse() ? flags & ~FlagWritable : flags;
    });
  }
}

void DeviceModel::keepSettings() {
  if (!description().keepsSettings) return;
  std::map<std::string, ZQHandle> properties;
  for (const char* name : KeptSettings::kNames) {
    const ZQHandle property = propertyIn(device_, name);
    if (property != ZQ_INVALID_HANDLE) properties.emplace(name, property);
  }
  const auto kept = std::make_shared<KeptSettings>(serial());
  // A kept value is accepted only if this device has the property and its dictionary still lists
  // the number. With interfaceLayouts of {1}, for example, a kept InterfaceLayout of 2 is turned
  // down.
  const KeptSettings::Values values = kept->load([&](const std::string& name, int32_t value) {
    const auto property = properties.find(name);
    Dictionary dictionary;
    return property != properties.end() &&
           store().dictionary(property->second, &dictionary) == ZQ_OK &&
           std::any_of(dictionary.begin(), dictionary.end(),
                       [value](const auto& entry) { return entry.first == value; });
  });
  for (const auto& [name, value] : values) store().setValue(properties.at(name), value);
  for (const auto& [name, property] : properties) {
    store().setWriteHandler(property, keepingWrites(kept, name, property));
  }
}

// Opening again returns the same driver handle and counts nothing, so a single shutdown() closes
// the device for every caller. The lock is taken before the camera is touched and given back if
// the camera cannot be opened.
ZQResult DeviceModel::open(ZQHandle* driver) {
  std::lock_guard lock(mutex_);
  if (use_->driver != ZQ_INVALID_HANDLE) {
    *driver = use_->driver;
    return ZQ_OK;
  }
  if (use_->elsewhere) {
    return fail(ZQ_ERR_DEVICE_BUSY, "The device " + serial() + " is in use by another process");
  }
  if (ZQResult result = use_->lock.acquire(); result != ZQ_OK) return result;
  if (ZQResult result = openCamera(); result != ZQ_OK) {
    use_->lock.release();
    return result;
  }
  // Set only once the camera, lists and queue all exist: a valid driver handle is what marks the
  // device as open for the other methods.
  use_->driver = lists_.root;
  setGrantedAccess(true);
  *driver = lists_.root;
  return ZQ_OK;
}

// Read at each open, so a changed DefaultRequestCount takes effect at the next open; the
// description's count is the fallback.
int32_t DeviceModel::startRequestCount() const {
  return numberOf<int32_t>(findBelow(device_, "DefaultRequestCount", 1),
                           description().requestCount);
}

// Only the value 1 hands control to the application; any other value, and the fallback 0, means
// the driver controls the stream.
bool DeviceModel::driverControlled() const {
  const ZQHandle behaviour = findBelow(device_, "AcquisitionStartStopBehaviour", 1);
  return numberOf<int32_t>(behaviour, 0) != kApplicationControlled;
}

// Expects mutex_ to be held by open(). A refused connect() returns with nothing to undo; from then
// on an exception from any step ends in closeCamera(), which copes with a half-built state.
ZQResult DeviceModel::openCamera() {
  if (ZQResult result = camera_->connect(); result != ZQ_OK) return result;
  // Set before anything can throw, so that closeCamera() knows it has to disconnect.
  connected_ = true;
  try {
    lists_ = buildDriverLists(description(), startRequestCount(),
                              [this](ZQHandle base) { camera_->buildFeatures(base); });
    camera_->opened(lists_.root);
    if (store().check(lists_.requestCount) == ZQ_OK) {
      store().setWriteHandler(lists_.requestCount,
                              [weak = weak_from_this()](int32_t, const PropertyValue& value) {
                                const auto self = weak.lock();
                                if (!self) return fail(ZQ_ERR_INVALID_HANDLE, "The device is gone");
                                return self->rebuildRequests(value);
                              });
    }
    RequestQueue::Setup setup;
    setup.serial = serial();
    setup.driverControlled = driverControlled();
    setup.requests = lists_.requests;
    setup.info = lists_.info;
    setup.statistics = lists_.statistics;
    setup.systemSettings = lists_.systemSettings;
    // Comes last because openSource() needs the features that buildDriverLists() had built below
    // lists_.base.
    queue_ = std::make_shared<RequestQueue>(camera_->openSource(device_, lists_.base), setup);
    return ZQ_OK;
  } catch (const std::exception& error) {
    closeCamera();
    return fail(ZQ_ERR_DEVICE_OPEN_FAILED,
                "The driver of " + serial() + " could not be set up: " + error.what());
  }
}

// Undoes openCamera() in reverse, with mutex_ held, and skips what was never set up. The queue is
// shut down explicitly because a call inside withQueue() may still own a reference, so reset()
// alone need not destroy it. The camera is disconnected last.
void DeviceModel::closeCamera() {
  if (queue_) queue_->shutdown();
  queue_.reset();
  if (lists_.root != ZQ_INVALID_HANDLE) removeIfLive(lists_.root);
  lists_ = DriverLists();
  if (connected_) camera_->disconnect();
  connected_ = false;
}

// GrantedAccess mirrors DesiredAccess while the device is open, and is 0 when it is closed or has
// no DesiredAccess.
void DeviceModel::setGrantedAccess(bool open) {
  const ZQHandle granted = propertyIn(device_, "GrantedAccess");
  if (granted == ZQ_INVALID_HANDLE) return;
  const ZQHandle desired = propertyIn(device_, "DesiredAccess");
  const PropertyValue access =
      open && desired != ZQ_INVALID_HANDLE ? store().value(desired) : PropertyValue(int32_t{0});
  store().setValue(granted, access);
}

// May be called repeatedly, and on a device that was never opened. The lock is released only after
// the camera is disconnected, so another process that gets the lock does not meet a camera still
// held here.
void DeviceModel::shutdown() {
  std::lock_guard lock(mutex_);
  const bool open = use_->driver != ZQ_INVALID_HANDLE;
  use_->driver = ZQ_INVALID_HANDLE;
  closeCamera();
  if (!open) return;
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
  if (selector != ZQ_INFO_IN_USE) {
    return fail(ZQ_ERR_UNSUPPORTED_PARAMETER,
                "Device info selector " + std::to_string(selector) + " is not supported");
  }
  const uint64_t needed = sizeof(int32_t);
  // `size` is the capacity on entry and the bytes needed on return, also on this failure: a caller
  // passing 2 gets ZQ_ERR_BUFFER_TOO_SMALL and reads back 4.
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
    case ZQ_LIST_SETTING:
      // Settings differ from the other types: without a name the caller gets the "Base" list, not
      // the parent of all setting lists.
      return findNamedList(lists_.settings, name != nullptr ? name : "Base", listType, list);
    case ZQ_LIST_REQUEST:
      return findNamedList(lists_.requests, name, listType, list);
    case ZQ_LIST_AUXILIARY:
      return findNamedList(lists_.auxiliary, name, listType, list);
    case ZQ_LIST_INFO:
      return findNamedList(lists_.info, name, listType, list);
    case ZQ_LIST_STATISTICS:
      return findNamedList(lists_.statistics, name, listType, list);
    case ZQ_LIST_SYSTEM_SETTINGS:
      return findNamedList(lists_.systemSettings, name, listType, list);
    default:
      return fail(ZQ_ERR_INVALID_LIST_ID, "The device " + serial() + " has no list type " +
                                              std::to_string(listType) +
                                              " (driver list types are 0..5)");
  }
}

// Without a name the list itself; with one, the list of that name directly in it.
ZQResult DeviceModel::findNamedList(ZQHandle parent, const char* name, int32_t listType,
                                    ZQHandle* list) const {
  ZQHandle found = name == nullptr ? parent : ZQ_INVALID_HANDLE;
  if (name != nullptr) store().find(parent, name, ZQ_SEARCH_BY_NAME, 1, &found);
  int32_t type = 0;
  // A component of the right name that is not a list counts as not found, and `list` is then left
  // untouched.
  if (found != ZQ_INVALID_HANDLE && store().type(found, &type) == ZQ_OK && type == TypeList) {
    *list = found;
    return ZQ_OK;
  }
  return fail(ZQ_ERR_LIST_NOT_FOUND, "The device " + serial() + " has no list " +
                                         (name != nullptr ? "\"" + std::string(name) + "\" " : "") +
                                         "of type " + std::to_string(listType));
}

// Write handler of the request count. It locks mutex_ first and then enters the queue, which runs
// the rebuild as a callback.
ZQResult DeviceModel::rebuildRequests(const PropertyValue& count) {
  std::lock_guard lock(mutex_);
  if (use_->driver == ZQ_INVALID_HANDLE || !queue_) {
    return fail(ZQ_ERR_INVALID_DRIVER_HANDLE, "Not open");
  }
  return queue_->rebuildRequests([&]() -> ZQResult {
    try {
      store().setValue(lists_.requestCount, count);
      // The old entries go first, since the new ones reuse their names: a count of 3 builds
      // numbers 0, 1 and 2, a count of 0 leaves the list empty.
      for (ZQHandle entry : children(lists_.requests)) removeIfLive(entry);
      for (int32_t number = 0; number < std::get<int32_t>(count); ++number) {
        buildRequestEntry(lists_.requests, requestEntryName(number), description().requestEntries);
      }
    } catch (const std::exception& error) {
      return fail(ZQ_ERR_CANT_ALLOCATE_LIST,
                  std::string("The request list could not be rebuilt: ") + error.what());
    }
    // Bumped once, after the whole list is in place, and not when the rebuild failed.
    store().bumpChangedCounter(lists_.requests);
    return ZQ_OK;
  });
}

// Copies the shared pointer under mutex_ and calls without the mutex, so a long requestWaitFor()
// does not keep shutdown() or other calls waiting for it. The copy keeps the queue alive until the
// call returns, even if closeCamera() drops queue_ meanwhile.
template <typename Call>
ZQResult DeviceModel::withQueue(const char* operation, Call call) {
  std::shared_ptr<RequestQueue> queue;
  {
    std::lock_guard lock(mutex_);
    queue = queue_;
  }
  if (!queue) {
    return fail(ZQ_ERR_INVALID_DRIVER_HANDLE,
                std::string(operation) + ": the device " + serial() + " is not open");
  }
  return call(*queue);
}

ZQResult DeviceModel::acquisitionStart() {
  return withQueue("driverAcquisitionStart", [](auto& a) { return a.start(); });
}

ZQResult DeviceModel::acquisitionStop() {
  return withQueue("driverAcquisitionStop", [](auto& a) { return a.stop(); });
}

ZQResult DeviceModel::requestSingle() {
  return withQueue("requestSingle", [](auto& a) { return a.requestSingle(); });
}

ZQResult DeviceModel::requestReset() {
  return withQueue("requestReset", [](auto& a) { return a.requestReset(); });
}

ZQResult DeviceModel::requestWaitFor(int32_t timeoutMs, int32_t queue, int32_t* requestNr) {
  return withQueue("requestWaitFor",
                   [&](auto& a) { return a.requestWaitFor(timeoutMs, queue, requestNr); });
}

ZQResult DeviceModel::requestUnlock(int32_t requestNr) {
  return withQueue("requestUnlock", [&](auto& a) { return a.requestUnlock(requestNr); });
}

}  // namespace zq
