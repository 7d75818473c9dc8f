// DeviceModel: the driver's model of one device, whatever its camera: its
// component below the manager, the settings it keeps between processes, the
// exclusive per-serial lock while it is open, the driver lists built at
// open, the request list that follows RequestCount and the request queue fed
// by the camera's frame source.
#ifndef ZQ_DEVICE_MANAGER_DEVICE_MODEL_H
#define ZQ_DEVICE_MANAGER_DEVICE_MODEL_H

#include <atomic>
#include <memory>
#include <mutex>
#include <string>

#include "acquisition/RequestQueue.h"
#include "core/DeviceRegistry.h"
#include "core/PropertyValue.h"
#include "device/Camera.h"
#include "device/DeviceLock.h"
#include "device/DriverLists.h"

namespace zq {

class DeviceModel : public DeviceBackend, public std::enable_shared_from_this<DeviceModel> {
 public:
  // Builds the device's component below `manager`. Throws like
  // ComponentStore's building calls.
  DeviceModel(ZQHandle manager, std::unique_ptr<Camera> camera);
  // Closes the device if it is still open.
  ~DeviceModel() override;

  ZQHandle deviceHandle() const override { return device_; }
  std::string serial() const override { return description().serial; }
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
  // Closes the device: acquisition stopped, driver lists removed, camera
  // released, lock released.
  void shutdown() override;

  // Reports the device as opened by another process. Any thread.
  void setInUseElsewhere(bool inUse) { use_->elsewhere = inUse; }
  const DeviceDescription& description() const { return camera_->description(); }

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
  void keepSettings();
  int32_t startRequestCount() const;
  bool driverControlled() const;
  ZQResult openCamera();
  void closeCamera();
  ZQResult rebuildRequests(const PropertyValue& count);
  void setGrantedAccess(bool open);
  ZQResult findNamedList(ZQHandle parent, const char* name, int32_t listType, ZQHandle* list) const;
  // The request queue or, while closed, a failure naming the operation.
  template <typename Call>
  ZQResult withQueue(const char* operation, Call call);

  const std::unique_ptr<Camera> camera_;
  const ZQHandle device_;
  const std::shared_ptr<UseState> use_;
  std::mutex mutex_;  // open, close, list lookup and rebuild
  DriverLists lists_;
  bool connected_ = false;
  std::shared_ptr<RequestQueue> queue_;
};

}  // namespace zq

#endif
