// Test control's hold on the devices managerInit creates. A release driver
// has none: it registers each camera of the kinds built in as it is.
#ifndef ZQ_DEVICE_MANAGER_DEVICE_SOURCES_H
#define ZQ_DEVICE_MANAGER_DEVICE_SOURCES_H

#include <memory>

#include "core/DeviceRegistry.h"
#include "device/Camera.h"

namespace zq {

class DeviceWiring {
 public:
  virtual ~DeviceWiring() = default;
  // Registers the devices configured instead of the built-in virtual
  // cameras; false when none are (the built-in set then).
  virtual bool registerConfigured(DeviceRegistry& registry, ZQHandle manager) = 0;
  // A built-in virtual camera as it is to be registered.
  virtual std::unique_ptr<Camera> builtIn(std::unique_ptr<Camera> camera) = 0;
  // Runs after the built-in camera kinds.
  virtual void registerAdded(DeviceRegistry& registry, ZQHandle manager) = 0;
};

// The wiring every later managerInit follows; null: none. It must live as
// long as the process. Any thread.
void setDeviceWiring(DeviceWiring* wiring);

}  // namespace zq

#endif
