// DeviceModel: the driver's model of one device, built from a description:
// its component below the manager, the exclusive per-serial lock while it is
// open, the driver lists built at open and the request list that follows
// RequestCount. Device sources (virtual cameras now, recorded containers or
// real cameras later) describe a device and register a DeviceModel for it.
#ifndef ZQ_DEVICE_MANAGER_DEVICE_MODEL_H
#define ZQ_DEVICE_MANAGER_DEVICE_MODEL_H

#include <atomic>
#include <memory>
#include <mutex>
#include <string>

#include "DeviceAcquisition.h"
#include "DeviceLock.h"
#include "DeviceRegistry.h"
#include "DeviceTrees.h"
#include "PropertyValue.h"
#include "zqDeviceManagerTestControl.h"

namespace zq {

class DeviceModel : public DeviceBackend, public std::enable_shared_from_this<DeviceModel> {
 public:
  // Builds the device's component below `manager` and applies the
  // description's overrides. Throws like ComponentStore's building calls.
  DeviceModel(ZQHandle manager, zqtest::DeviceDescription description);
  // Closes the device if it is still open.
  ~DeviceModel() override;

  ZQHandle deviceHandle() const override { return device_; }
  std::string serial() const override { return description_.serial; }
  ZQHandle driverHandle() const override { return use_->driver.load(); }

  ZQResult open(ZQHandle* driver) override;
  ZQResult getInfo(int32_t selector, void* value, uint64_t* size) override;
  ZQResult findList(const char* name, int32_t listType, ZQHandle* list) override;
  ZQResult acquisitionStart() override;
  ZQResult acquisitionStop() override;
  ZQResult requestSingle() override;
  ZQResult requestReset() override;
  ZQResult requestWaitFor(int32_t timeoutMs, int32_t queue, int32_t* requestNr) override;
  ZQResult requestUnlock(int32_t requestNr) override;
  // Closes the device: acquisition stopped, driver lists removed, lock released.
  void shutdown() override;

  // Reports the device as opened by another process. Any thread.
  void setInUseElsewhere(bool inUse) { use_->elsewhere = inUse; }
  const zqtest::DeviceDescription& description() const { return description_; }

 private:
  // What the flags filters of the device properties need; shared with them
  // because the components may outlive this object.
  struct UseState {
    explicit UseState(const std::string& serial) : lock(serial) {}
    bool inUse() const { return driver.load() != ZQ_INVALID_HANDLE || elsewhere || lock.isHeld(); }
    std::atomic<ZQHandle> driver{ZQ_INVALID_HANDLE};
    std::atomic<bool> elsewhere{false};
    DeviceLock lock;
  };

  void guardFixedProperties();
  int32_t startRequestCount() const;
  ZQResult buildLists();
  ZQResult rebuildRequests(const PropertyValue& count);
  void setGrantedAccess(bool open);
  ZQResult findNamedList(ZQHandle parent, const char* name, int32_t listType, ZQHandle* list) const;
  // The acquisition or, without one, an unsupported-operation failure.
  template <typename Call>
  ZQResult withAcquisition(const char* operation, Call call);

  const zqtest::DeviceDescription description_;
  const ZQHandle device_;
  const std::shared_ptr<UseState> use_;
  std::mutex mutex_;  // open, close, list lookup and rebuild
  DriverLists lists_;
  std::shared_ptr<DeviceAcquisition> acquisition_;
};

}  // namespace zq

#endif
