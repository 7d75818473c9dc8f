// The devices test control describes: zqtest descriptions turned into the
// driver's cameras, and the device functions of the test-control interface.
#ifndef ZQ_DEVICE_MANAGER_TEST_DEVICES_H
#define ZQ_DEVICE_MANAGER_TEST_DEVICES_H

#include "core/DeviceRegistry.h"
#include "device/Camera.h"

namespace zq {

// Registers a camera of any kind as a device, shapeable by test control.
void registerCamera(DeviceRegistry& registry, ZQHandle manager, std::unique_ptr<Camera> camera);

// Registers the devices test control configured instead of the built-in
// virtual cameras; false when it configured none (the built-in set then).
bool registerConfiguredCameras(DeviceRegistry& registry, ZQHandle manager);

// Back to the built-in set, with device locks in a directory private to this
// process; part of zqtest::reset(). Any thread.
void resetTestDevices();

}  // namespace zq

#endif
